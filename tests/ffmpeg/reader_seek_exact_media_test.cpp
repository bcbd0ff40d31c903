// Accurate seeks through FrameReader "default" land on the same pictures the ffmpeg tool decodes: the
// pictures decoded while catching up to the target are the references of the landing picture and those
// after it, so whatever the decoder skips on the way must leave them bit-exact. Clips with one group of
// pictures (every seek decodes back from the first key frame), hashed against `-f framemd5`.
#if __has_include(<libavformat/avformat.h>)
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <random>
#include <string>

#include "support/wait_until.h"
#include "tests/ffmpeg/frame_md5.h"
#include "tests/ffmpeg/media_fixture.h"
#include "zel/frame_reader.h"

namespace ffmpeg::test {
namespace {

using zel::abi::FrameReader;
using zel::abi::MediaType;
using zel::abi::SeekFlag;
using zel::abi::State;

template <typename Pred>
bool waitUntil(Pred pred) {
  return zel::test::waitUntil(pred, std::chrono::seconds(90));
}
constexpr int64_t kNoResult = INT64_MIN;

// A paused reader that hashes every picture it delivers, keyed by its time, and keeps the newest time.
class HashingReader {
 public:
  explicit HashingReader(const std::string& path) : reader_(FrameReader::create("default")) {
    reader_->setMedia(path);
    reader_->setActiveTracks(MediaType::Video, {0});
    reader_->onRead<zel::abi::VideoFrame>([this](const zel::abi::VideoFrame& f, int) {
      if (!f.isValid()) return true;
      const std::string hash = md5Of(f);
      std::lock_guard lock(mutex_);
      hashes_[f.timestamp()] = hash;
      newest_ = f.timestamp();
      ++delivered_;
      return true;
    });
  }
  ~HashingReader() {
    reader_->stop();
    reader_->waitFor(State::Stopped, 60000);
  }
  bool start() {
    if (!reader_->start(int64_t{0})) return false;
    reader_->pause(true);
    return reader_->waitFor(State::Paused, 60000) && waitUntil([&] { return delivered() > 0; });
  }
  // Seeks, waits for the answer and for a picture after it; kNoResult when either did not come.
  int64_t seek(int64_t position, SeekFlag flags) {
    const int before = delivered();
    std::mutex m;
    int64_t result = kNoResult;
    const bool accepted = reader_->seek(position, flags, [&](int64_t r) {
      std::lock_guard lock(m);
      result = r;
    });
    const auto answered = [&] {
      std::lock_guard lock(m);
      return result != kNoResult;
    };
    if (!accepted && !answered()) return kNoResult;
    if (!waitUntil(answered) || !waitUntil([&] { return delivered() > before; })) return kNoResult;
    std::lock_guard lock(m);
    return result;
  }
  double newest() {
    std::lock_guard lock(mutex_);
    return newest_;
  }
  std::string hashAt(double t) {
    std::lock_guard lock(mutex_);
    for (const auto& [time, hash] : hashes_)
      if (std::fabs(time - t) < 1e-3) return hash;
    return {};
  }

 private:
  int delivered() {
    std::lock_guard lock(mutex_);
    return delivered_;
  }

  FrameReader::Ptr reader_;
  std::mutex mutex_;
  std::map<double, std::string> hashes_;
  double newest_ = NAN;
  int delivered_ = 0;
};

struct ExactSeekCase {
  const char* label;
  const char* file;
  const char* encode;
};

// One key frame in 8 s, B-frames used as references (H.264's pyramid, HEVC's hierarchy).
const ExactSeekCase kCases[] = {
    {"h264", "seek_exact_h264.mp4",
     "-f lavfi -i testsrc2=size=480x270:rate=25 -t 8 -c:v libx264 -preset veryfast -bf 3 "
     "-x264-params b-adapt=0:b-pyramid=normal -g 250 -keyint_min 250 -sc_threshold 0 -pix_fmt yuv420p"},
    {"hevc10", "seek_exact_hevc10.mkv",
     "-f lavfi -i testsrc2=size=480x270:rate=25 -t 8 -pix_fmt yuv420p10le -c:v libx265 -preset veryfast "
     "-x265-params log-level=none:keyint=250:min-keyint=250:scenecut=0:bframes=3:b-pyramid=1"},
};

class ReaderSeekExact : public ::testing::TestWithParam<ExactSeekCase> {};

TEST_P(ReaderSeekExact, LandingPictureAndTheNextFiveMatchTheTool) {
  ZEL_REQUIRE_FFMPEG();
  const ExactSeekCase& c = GetParam();
  const std::string path = makeFixture(c.file, c.encode);
  if (path.empty()) GTEST_SKIP() << "the ffmpeg tool could not make " << c.file;
  const FrameMd5List tool = toolFrameMd5(path, "v:0", "");
  ASSERT_GE(tool.frames.size(), 190u);
  HashingReader reader(path);
  ASSERT_TRUE(reader.start());
  std::mt19937 random(36);
  std::uniform_int_distribution<int64_t> at(1000, 7500);
  for (int i = 0; i < 10; ++i) {
    const int64_t position = at(random);
    ASSERT_NE(reader.seek(position, SeekFlag::Default), kNoResult) << "seek to " << position;
    const double landed = reader.newest();
    EXPECT_NEAR(landed, static_cast<double>(position) / 1000.0, 0.041) << "seek to " << position;
    double shown = landed;
    for (int step = 0; step <= 5; ++step) {
      if (step > 0) {
        const double before = shown;
        ASSERT_NE(reader.seek(1, SeekFlag::FromNow | SeekFlag::NoRangeCheck), kNoResult);
        ASSERT_TRUE(waitUntil([&] { return reader.newest() > before + 1e-3; }));
        shown = reader.newest();
      }
      const FrameMd5* expected = tool.at(shown);
      ASSERT_NE(expected, nullptr) << "no tool frame at " << shown;
      EXPECT_EQ(reader.hashAt(shown), expected->hash)
          << "picture " << step << " after the seek to " << position << " (at " << shown << " s)";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, ReaderSeekExact, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ffmpeg::test
#endif
