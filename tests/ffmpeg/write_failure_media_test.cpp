// Writes that lose bytes are failures: VideoFrame::save and the default writer on FFmpeg's byte IO and
// muxer, into /dev/full and under a file-size limit (set in a child process, with SIGXFSZ ignored so the
// system call fails instead of ending the program), with the writes that fit as neighbours. Linux only.
#if __has_include(<libavformat/avformat.h>)
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "tests/ffmpeg/media_fixture.h"
#include "zel/encoder.h"
#include "zel/frame_writer.h"
#include "zel/log.h"
#include "zel/video_frame.h"

namespace ffmpeg::test {
namespace {

using namespace zel::abi;

// Bytes no encoder can shrink much, so a file's size follows its picture's.
void fillNoise(VideoFrame& frame, uint32_t seed) {
  for (int p = 0; p < frame.format().planeCount(); ++p) {
    const auto plane = frame.buffer(p);
    for (size_t i = 0; i < plane->size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      plane->data()[i] = static_cast<uint8_t>(seed >> 24);
    }
  }
}

// 256x224 nv12: 86016 bytes of planes.
VideoFrame noiseFrame(uint32_t seed = 1) {
  VideoFrame frame(256, 224, VideoFormat(PixelFormat::nv12));
  frame.setBuffers(nullptr);
  fillNoise(frame, seed);
  return frame;
}

std::string outDirectory() {
  const char* dir = std::getenv("ZEL_TEST_OUT");
  return dir ? dir : fixtureDirectory().string();
}

// The child's file-size limit from ZEL_TEST_FSIZE; none when it is not set.
void limitFileSize() {
  const char* limit = std::getenv("ZEL_TEST_FSIZE");
  if (!limit) return;
  signal(SIGXFSZ, SIG_IGN);
  rlimit r{};
  getrlimit(RLIMIT_FSIZE, &r);
  r.rlim_cur = static_cast<rlim_t>(std::strtoull(limit, nullptr, 10));
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &r), 0);
}

int64_t fileSize(const std::string& path) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(n);
}

std::vector<zel::test::EnvSetting> childEnv(const std::string& limit) {
  std::vector<zel::test::EnvSetting> env{{"ZEL_TEST_OUT", outDirectory()}};
  if (!limit.empty()) env.push_back({"ZEL_TEST_FSIZE", limit});
  return env;
}

bool haveEncoders() { return static_cast<bool>(VideoEncoder::create("FFmpeg")); }

TEST(WriteFailureMedia, SaveToAFullDeviceFails) {
  struct Case {
    const char* file;
    bool encoded;
  };
  for (const Case& c : {Case{"full.nv12", false}, Case{"full.png", true}}) {
    SCOPED_TRACE(c.file);
    if (c.encoded && !haveEncoders()) continue;
    const std::string full = (fixtureDirectory() / c.file).string();
    std::error_code ec;
    std::filesystem::create_symlink("/dev/full", full, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_FALSE(noiseFrame().save(full.c_str()));
    // The same frame to a plain file of that name is written whole.
    const std::string plain = (fixtureDirectory() / (std::string("plain-") + c.file)).string();
    EXPECT_TRUE(noiseFrame().save(plain.c_str()));
    if (!c.encoded) {
      EXPECT_EQ(fileSize(plain), 256 * 224 * 3 / 2);
    }
  }
}

TEST(WriteFailureMediaChild, DISABLED_SaveUnderTheLimit) {
  limitFileSize();
  const std::string dir = outDirectory() + "/";
  const std::string raw = dir + "limited.nv12";
  const std::string png = dir + "limited.png";
  zel::test::printChildValue("raw", noiseFrame().save(raw.c_str()) ? "1" : "0");
  zel::test::printChildValue("rawSize", std::to_string(fileSize(raw)));
  zel::test::printChildValue("png", haveEncoders() ? (noiseFrame().save(png.c_str()) ? "1" : "0") : "skip");
}

TEST(WriteFailureMedia, SaveCutByAFileSizeLimitFails) {
  struct Case {
    const char* limit;  // bytes; empty: none
    const char* saved;  // "1" written whole, "0" failed
  };
  for (const Case& c : {Case{"4096", "0"}, Case{"86015", "0"}, Case{"86016", "1"}, Case{"", "1"}}) {
    SCOPED_TRACE(c.limit);
    const zel::test::ChildResult r =
        zel::test::runTestInChild("WriteFailureMediaChild.DISABLED_SaveUnderTheLimit", childEnv(c.limit));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(zel::test::childValue(r.output, "raw"), c.saved) << r.output;
    const std::string png = zel::test::childValue(r.output, "png");
    // The picture's PNG is larger than the raw planes' limits above, and fits without one.
    if (png != "skip") {
      EXPECT_EQ(png, *c.limit ? "0" : "1") << r.output;
    }
  }
}

// 320x240 noise at 25 fps in Matroska: about 100 KiB a frame.
MediaInfo noiseClipInfo() {
  MediaInfo info;
  info.video.resize(1);
  info.video[0].codec.codec = "mpeg4";
  info.video[0].codec.width = 320;
  info.video[0].codec.height = 240;
  info.video[0].codec.format = PixelFormat::yuv420p;
  info.video[0].codec.frameRate = 25;
  return info;
}

TEST(WriteFailureMediaChild, DISABLED_WriteUnderTheLimit) {
  limitFileSize();
  const std::string path = outDirectory() + "/limited.mkv";
  FrameWriter::Ptr writer = FrameWriter::create();
  writer->setMedia(path);
  const MediaInfo info = noiseClipInfo();
  writer->setMediaInfo(&info);
  const bool ran = writer->set(State::Running);
  int firstFailed = -1;
  int writtenAfter = 0;
  for (int i = 0; ran && i < 12; ++i) {
    VideoFrame frame(320, 240, VideoFormat(PixelFormat::yuv420p));
    frame.setBuffers(nullptr);
    fillNoise(frame, static_cast<uint32_t>(i + 1));
    frame.setTimestamp(i / 25.0).setDuration(1 / 25.0);
    const bool ok = writer->write(frame, 0);
    if (!ok && firstFailed < 0) firstFailed = i;
    if (ok && firstFailed >= 0) ++writtenAfter;
  }
  const bool stopped = writer->set(State::Stopped);
  zel::test::printChildValue("run", ran ? "1" : "0");
  zel::test::printChildValue("firstFailed", std::to_string(firstFailed));
  zel::test::printChildValue("writtenAfter", std::to_string(writtenAfter));
  zel::test::printChildValue("stop", stopped ? "1" : "0");
  zel::test::printChildValue("size", std::to_string(fileSize(path)));
}

TEST(WriteFailureMedia, TheFirstLostWriteFailsEveryLaterOneAndTheStop) {
  if (!haveEncoders()) GTEST_SKIP() << "no FFmpeg encoders in this build";
  auto run = [](const std::string& limit) {
    return zel::test::runTestInChild("WriteFailureMediaChild.DISABLED_WriteUnderTheLimit", childEnv(limit));
  };
  const zel::test::ChildResult whole = run("");
  ASSERT_EQ(whole.exitCode, 0) << whole.output;
  ASSERT_EQ(zel::test::childValue(whole.output, "run"), "1") << whole.output;
  EXPECT_EQ(zel::test::childValue(whole.output, "firstFailed"), "-1");
  EXPECT_EQ(zel::test::childValue(whole.output, "stop"), "1");
  const int64_t size = std::atoll(zel::test::childValue(whole.output, "size").c_str());
  ASSERT_GT(size, 300000);

  struct Case {
    const char* what;
    int64_t limit;
    bool someWriteFails;  // else only the stop
  };
  const Case cases[] = {
      {"at the header", 0, true},
      {"mid-file", size / 2, true},
      {"at the trailer", size - 1, false},
      {"exactly the file", size, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const zel::test::ChildResult r = run(std::to_string(c.limit));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const bool fits = c.limit >= size;
    const int first = std::atoi(zel::test::childValue(r.output, "firstFailed").c_str());
    if (zel::test::childValue(r.output, "run") == "1") {
      EXPECT_EQ(first >= 0, c.someWriteFails) << r.output;
      EXPECT_EQ(zel::test::childValue(r.output, "writtenAfter"), "0") << r.output;
    } else {
      EXPECT_EQ(c.limit, 0) << r.output;  // only a header that cannot be written fails the start
    }
    EXPECT_EQ(zel::test::childValue(r.output, "stop"), fits ? "1" : "0") << r.output;
  }
}

}  // namespace
}  // namespace ffmpeg::test
#endif
