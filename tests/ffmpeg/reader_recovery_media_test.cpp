// FrameReader "default" resuming a stream in the middle of a long group of pictures, through the FFmpeg
// demuxer and decoder on the seek tests' 1080p clip (a key frame every 10 s): switching the video track
// off and on again, and changing the decoder of a paused reader, both continue at the picture the stream
// stood at rather than at the next key frame.
#if __has_include(<libavformat/avformat.h>)
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "support/wait_until.h"
#include "tests/ffmpeg/real_ffmpeg.h"
#include "tests/ffmpeg/seek_clip.h"
#include "zel/frame_reader.h"

namespace ffmpeg::test {
namespace {

using zel::abi::FrameReader;
using zel::abi::MediaEvent;
using zel::abi::MediaType;
using zel::abi::SeekFlag;
using zel::abi::State;

// A reader on the clip recording every picture and the ends of its video decode threads.
class RecordingReader {
 public:
  explicit RecordingReader(const std::string& path) : reader_(FrameReader::create("default")) {
    reader_->setMedia(path);
    // The whole clip is read long before the track comes back: staying at the end keeps the load.
    reader_->setOptions(FrameReader::Options::StayAtEnd);
    reader_->setDecoders(MediaType::Video, {"FFmpeg"});
    reader_->setActiveTracks(MediaType::Video, {0});
    reader_->onRead<zel::abi::VideoFrame>([this](const zel::abi::VideoFrame& f, int) {
      std::lock_guard lock(mutex_);
      if (f.isValid()) pictures_.push_back(f.timestamp());
      return true;
    });
    reader_->onEvent([this](const MediaEvent& e) {
      std::lock_guard lock(mutex_);
      if (e.category == "thread.video" && e.error == 0) ++threadEnds_;
      return false;
    });
  }
  ~RecordingReader() {
    reader_->stop();
    reader_->waitFor(State::Stopped, 60000);
  }
  std::vector<double> pictures() {
    std::lock_guard lock(mutex_);
    return pictures_;
  }
  size_t count() { return pictures().size(); }
  double newest() {
    const std::vector<double> p = pictures();
    return p.empty() ? NAN : p.back();
  }
  int threadEnds() {
    std::lock_guard lock(mutex_);
    return threadEnds_;
  }
  FrameReader& operator*() { return *reader_; }
  FrameReader* operator->() { return reader_.get(); }

 private:
  FrameReader::Ptr reader_;
  std::mutex mutex_;
  std::vector<double> pictures_;
  int threadEnds_ = 0;
};

class ReaderRecoveryMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEL_REQUIRE_FFMPEG();
    if (seekClip().path.empty()) GTEST_SKIP() << "the ffmpeg tool could not make the seek clip";
  }
  const SeekClip& clip = seekClip();
};

TEST_F(ReaderRecoveryMedia, TrackSwitchedOffAndOnResumesAtItsPicture) {
  const struct {
    const char* label;
    bool paused;
  } cases[] = {{"while reading", false}, {"while paused", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingReader reader(clip.path);
    ASSERT_TRUE(reader->start(int64_t{0}));
    if (c.paused) {
      ASSERT_TRUE(reader->pause(true));
      ASSERT_TRUE(reader->waitFor(State::Paused, 60000));
      // Ten pictures into the group that starts at 10 s, the clip's last.
      ASSERT_TRUE(reader->seek(10400, SeekFlag::Default));
      ASSERT_TRUE(waitForClip([&] { return std::fabs(reader.newest() - 10.4) < 1e-3; }));
    } else {
      ASSERT_TRUE(waitForClip([&] { return reader.newest() >= 0.5; }));
    }
    reader->setActiveTracks(MediaType::Video, {});
    ASSERT_TRUE(waitForClip([&] { return reader.threadEnds() == 1; }));
    const double left = reader.newest();
    // Not on a key frame: resuming at the next one instead would show.
    ASSERT_TRUE(std::none_of(clip.keys.begin(), clip.keys.end(), [&](double k) { return std::fabs(k - left) < 1e-3; }));
    const size_t before = reader.count();
    reader->setActiveTracks(MediaType::Video, {0});
    ASSERT_TRUE(waitForClip([&] { return reader.count() > before; }));
    EXPECT_NEAR(reader.pictures()[before], left, 1e-3) << "switched off at " << left;
  }
}

TEST_F(ReaderRecoveryMedia, DecoderChangeOnAPausedReaderShowsTheCurrentPictureOnce) {
  // One reader through the table: each change starts from the picture the one before left.
  const struct {
    const char* label;
    int64_t seekTo;  // -1: no seek before the change
    std::vector<std::string> decoders;
  } cases[] = {
      {"at the start", -1, {"AVCodec"}},
      {"after a seek into the group", 3000, {"FFmpeg"}},
      {"to a list whose first entry does not open", 10400, {"NVDEC", "AVCodec"}},
  };
  RecordingReader reader(clip.path);
  ASSERT_TRUE(reader->start(int64_t{0}));
  ASSERT_TRUE(reader->pause(true));
  ASSERT_TRUE(reader->waitFor(State::Paused, 60000));
  ASSERT_TRUE(waitForClip([&] { return reader.count() > 0; }));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.seekTo >= 0) {
      ASSERT_TRUE(reader->seek(c.seekTo, SeekFlag::Default));
      ASSERT_TRUE(waitForClip([&] { return std::fabs(reader.newest() - c.seekTo / 1000.0) < 1e-3; }));
    }
    const double current = reader.newest();
    const size_t before = reader.count();
    reader->setDecoders(MediaType::Video, c.decoders);
    ASSERT_TRUE(waitForClip([&] { return reader.count() > before; }));
    EXPECT_NEAR(reader.pictures()[before], current, 1e-3);
    // Still paused: nothing follows the picture.
    EXPECT_FALSE(zel::test::waitUntil([&] { return reader.count() > before + 1; }, std::chrono::milliseconds(300)));
    EXPECT_EQ(reader->state(), State::Paused);
  }
}

}  // namespace
}  // namespace ffmpeg::test
#endif
