// The process exits while a reader still works on its threads: leaked, or held by a static object that
// exit destroys; decoding flat out, or blocked on a full frame queue. The library's statics must still be
// there for those threads, so the child exits with 0 and no sanitizer report.
#if __has_include(<libavformat/avformat.h>)
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "support/child_process.h"
#include "support/wait_until.h"
#include "tests/ffmpeg/media_fixture.h"
#include "zel/frame_reader.h"

namespace ffmpeg::test {
namespace {

using zel::abi::AudioFrame;
using zel::abi::VideoFrame;
using zel::abi::FrameReader;
using zel::abi::MediaType;

struct ExitCase {
  const char* label;
  const char* holder;  // "leaked" or "static"
  bool sinks;          // sinks that take every frame, else full frame queues nobody takes from
};

const ExitCase kExitCases[] = {
    {"leaked_decoding", "leaked", true},
    {"leaked_blocked", "leaked", false},
    {"static_decoding", "static", true},
    {"static_blocked", "static", false},
};

// Destroyed by exit, after the library's statics made during the test.
FrameReader::Ptr g_heldByStatic;
std::atomic<int> g_frames{0};

class ExitWithWork : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitWithWork, TheProcessExitsCleanly) {
  ZEL_REQUIRE_FFMPEG();
  const ExitCase& c = GetParam();
  const std::string path = makeFixture("exit_with_work.mkv",
                                       "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                                       "sine=frequency=440:sample_rate=48000 -t 20 -c:v libx264 -preset ultrafast "
                                       "-g 25 -c:a flac");
  if (path.empty()) GTEST_SKIP() << "the ffmpeg tool could not make the clip";
  const zel::test::ChildResult r =
      zel::test::runTestInChild("ExitWithWorkChild.DISABLED_ExitsWhileReading",
                                {{"ZEL_TEST_EXIT_CLIP", path},
                                 {"ZEL_TEST_EXIT_HOLDER", c.holder},
                                 {"ZEL_TEST_EXIT_SINKS", c.sinks ? "1" : "0"}});
  EXPECT_EQ(zel::test::childValue(r.output, "reading"), "1") << r.output;
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, ExitWithWork, ::testing::ValuesIn(kExitCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ExitWithWorkChild, DISABLED_ExitsWhileReading) {
  const char* clip = std::getenv("ZEL_TEST_EXIT_CLIP");
  const char* holder = std::getenv("ZEL_TEST_EXIT_HOLDER");
  const char* sinks = std::getenv("ZEL_TEST_EXIT_SINKS");
  ASSERT_TRUE(clip && holder && sinks);
  FrameReader::Ptr reader = FrameReader::create("default");
  ASSERT_TRUE(reader);
  reader->setMedia(clip);
  reader->setOptions(FrameReader::Options::StayAtEnd, true);  // its threads still run at exit
  reader->setActiveTracks(MediaType::Video, {0});
  reader->setActiveTracks(MediaType::Audio, {0});
  if (std::string(sinks) == "1") {
    reader->onRead<VideoFrame>([](const VideoFrame&, int) {
      ++g_frames;
      return true;
    });
    reader->onRead<AudioFrame>([](const AudioFrame&, int) { return true; });
  } else {
    reader->setBufferFrames(MediaType::Video, 2);
    reader->setBufferFrames(MediaType::Audio, 2);
  }
  ASSERT_TRUE(reader->start(int64_t{0}));
  ASSERT_TRUE(zel::test::waitUntil([&] {
    return g_frames >= 3 || reader->take(static_cast<VideoFrame*>(nullptr)) >= 2;
  }));
  if (std::string(holder) == "static")
    g_heldByStatic = std::move(reader);
  else
    (void)reader.release();
  zel::test::printChildValue("reading", "1");
  std::exit(0);
}

}  // namespace
}  // namespace ffmpeg::test
#endif
