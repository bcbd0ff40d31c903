// Damaged media read the way an application reads it (open, read to the end, three seeks, stop), each in a
// child process so that a leak, a crash or a sanitizer report is this file's own: clips made by the ffmpeg
// tool, damaged by fixed mutations that once made the reader misbehave, beside the undamaged clip.
#if __has_include(<libavformat/avformat.h>)
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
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
using zel::abi::SeekFlag;
using zel::abi::State;

// A fixed change of the tool's clip: `bytes` written at `offset` (negative: from the end), then the file
// cut to `keep` bytes when keep > 0.
struct Mutation {
  long offset = 0;
  std::string bytes;
  long keep = 0;
};

struct MutantCase {
  const char* label;
  const char* file;
  const char* encode;
  Mutation mutation;
};

const char kFlac[] = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -c:a flac";

const MutantCase kMutantCases[] = {
    {"flac_intact", "mutant.flac", kFlac, {}},
};

std::string mutate(const MutantCase& c) {
  const std::string source = makeFixture(c.file, c.encode);
  if (source.empty()) return {};
  std::string bytes = readFile(source);
  const Mutation& m = c.mutation;
  long at = m.offset < 0 ? static_cast<long>(bytes.size()) + m.offset : m.offset;
  for (size_t i = 0; i < m.bytes.size() && at >= 0 && static_cast<size_t>(at) < bytes.size(); ++i, ++at)
    bytes[static_cast<size_t>(at)] = m.bytes[i];
  if (m.keep > 0 && static_cast<size_t>(m.keep) < bytes.size()) bytes.resize(static_cast<size_t>(m.keep));
  const std::string path = (fixtureDirectory() / (std::string(c.label) + "_" + c.file)).string();
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

class ReaderMutant : public ::testing::TestWithParam<MutantCase> {};

TEST_P(ReaderMutant, ReadsSeeksAndStopsCleanly) {
  ZEL_REQUIRE_FFMPEG();
  const std::string path = mutate(GetParam());
  if (path.empty()) GTEST_SKIP() << "the ffmpeg tool could not make the clip";
  const zel::test::ChildResult r =
      zel::test::runTestInChild("ReaderMutantChild.DISABLED_ReadSeekStop", {{"ZEL_TEST_MUTANT", path}});
  EXPECT_EQ(zel::test::childValue(r.output, "stopped"), "1") << r.output;
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderMutant, ::testing::ValuesIn(kMutantCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The child: the file of ZEL_TEST_MUTANT through FrameReader "default".
TEST(ReaderMutantChild, DISABLED_ReadSeekStop) {
  const char* path = std::getenv("ZEL_TEST_MUTANT");
  ASSERT_TRUE(path);
  std::atomic<int> ends{0};
  auto reader = FrameReader::create("default");
  ASSERT_TRUE(reader);
  reader->setMedia(path);
  reader->setOptions(FrameReader::Options::StayAtEnd, true);
  reader->setActiveTracks(MediaType::Video, {0});
  reader->setActiveTracks(MediaType::Audio, {0});
  reader->onRead<VideoFrame>([&](const VideoFrame& f, int) {
    if (!f.isValid() && f.timestamp() == DBL_MAX) ++ends;
    return true;
  });
  reader->onRead<AudioFrame>([&](const AudioFrame& f, int) {
    if (!f.isValid() && f.timestamp() == DBL_MAX) ++ends;
    return true;
  });
  std::atomic<bool> called{false};
  std::atomic<bool> opened{false};
  std::atomic<int64_t> duration{0};
  ASSERT_TRUE(reader->start(int64_t{0}, [&](const zel::abi::MediaInfo* info, int64_t, bool*) {
    opened = info != nullptr;
    if (info) duration = info->duration;
    called = true;
    return true;
  }));
  zel::test::waitUntil([&] { return called.load(); }, std::chrono::seconds(10));
  if (opened) {
    // To the end: the reader stays there for the seeks.
    zel::test::waitUntil([&] { return ends > 0; }, std::chrono::seconds(10));
    for (const int64_t target : {int64_t{0}, duration.load() / 2, duration.load()}) {
      auto answered = std::make_shared<std::atomic<bool>>(false);
      reader->seek(target, SeekFlag::FromStart, [answered](int64_t) { *answered = true; });
      zel::test::waitUntil([&] { return answered->load(); }, std::chrono::seconds(10));
    }
  }
  reader->stop();
  ASSERT_TRUE(reader->waitFor(State::Stopped, 10000));
  reader.reset();
  zel::test::printChildValue("stopped", "1");
}

}  // namespace
}  // namespace ffmpeg::test
#endif
