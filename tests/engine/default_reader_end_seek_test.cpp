// Seeks that reach FrameReader "default" just as its read thread hits the end of a real clip (made by the
// ffmpeg tool, decoded by the system's FFmpeg): each is answered with the picture at its target, and the
// reader plays on from there. The video sink holds a picture near the end until the seek is issued:
// decoding on one thread, the third from last, so that the last two packets are still queued and the read
// thread waits to hand the full video queue its end marker when the seek runs; with the decoder's own
// threads the next to last, which comes out while the decoder drains its end, so that the video loop has
// decoded its end when the seek comes. The cases run in a child process: other tests of this program put
// their own factories under the FFmpeg names.
#if __has_include(<libavformat/avformat.h>)
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/media_tool.h"
#include "support/wait_until.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"
#include "tests/player/playback_clip.h"
#include "zel/frame_reader.h"

namespace zel::test {
namespace {

using abi::FrameReader;
using abi::MediaStatus;
using abi::MediaType;
using abi::SeekFlag;
using abi::State;

constexpr int64_t kNoAnswer = INT64_MIN;
constexpr double kFrame = 0.04;  // 25 fps
// Only a hang ends these waits: decoding is slow under the sanitizers on a loaded machine.
constexpr auto kDeadline = std::chrono::seconds(60);

// A running reader on the clip whose video sink records the pictures since the last flush and holds each
// picture at holdAt until the next release; its status callback tells when the input ended.
class EndOfInput {
 public:
  EndOfInput(const std::string& clip, const char* videoDecoder) : reader_(FrameReader::create("default")) {
    reader_->setMedia(clip);
    if (*videoDecoder) reader_->set("video.decoder", videoDecoder);
    reader_->setActiveTracks(MediaType::Video, {0});
    reader_->setActiveTracks(MediaType::Audio, {0});
    // A queue is full with one picture in it: the end marker waits for room behind the held picture.
    reader_->setBufferRange(0, 1);
    reader_->onRead<abi::AudioFrame>([](const abi::AudioFrame&, int) { return true; });
    reader_->onRead<abi::VideoFrame>([this](const abi::VideoFrame& f, int) {
      std::unique_lock lock(mutex_);
      if (!f.isValid()) {
        if (f.timestamp() < 0) sinceFlush_.clear();
        return true;
      }
      sinceFlush_.push_back(f.timestamp());
      if (holding_ && std::fabs(f.timestamp() - holdAt_) < 1e-3) {
        held_ = true;
        changed_.notify_all();
        const int released = releases_;
        changed_.wait(lock, [&] { return releases_ != released; });
        held_ = false;
      }
      return true;
    });
    reader_->onMediaStatusChanged([this](MediaStatus, MediaStatus now) {
      std::lock_guard lock(mutex_);
      if (abi::test(now, MediaStatus::End)) ended_ = true;
      changed_.notify_all();
      return true;
    });
  }
  ~EndOfInput() {
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
    }
    next();
    reader_->stop();
    reader_->waitFor(State::Stopped, 60000);
  }

  FrameReader& reader() { return *reader_; }

  // Holds the picture at t (s) whenever it comes.
  void holdAt(double t) {
    std::lock_guard lock(mutex_);
    holding_ = true;
    holdAt_ = t;
  }
  // Lets the held picture go; the next end of the input is looked for from now on.
  void next() {
    std::lock_guard lock(mutex_);
    ended_ = false;
    ++releases_;
    changed_.notify_all();
  }
  // The picture is held and the read thread has reached the end of the input.
  bool heldAtTheEnd() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return held_ && ended_; });
  }
  void clearPictures() {
    std::lock_guard lock(mutex_);
    sinceFlush_.clear();
  }
  // The first picture since the last flush, NAN while none came.
  double landed() {
    std::lock_guard lock(mutex_);
    return sinceFlush_.empty() ? NAN : sinceFlush_.front();
  }

 private:
  FrameReader::Ptr reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<double> sinceFlush_;
  bool holding_ = false;
  int releases_ = 0;
  bool held_ = false;
  bool ended_ = false;
  double holdAt_ = 0;
};

// The seek's answer, kNoAnswer while none came.
class Answer {
 public:
  FrameReader::SeekCallback callback() {
    return [this](int64_t r) {
      std::lock_guard lock(mutex_);
      result_ = r;
    };
  }
  int64_t result() {
    std::lock_guard lock(mutex_);
    return result_;
  }

 private:
  std::mutex mutex_;
  int64_t result_ = kNoAnswer;
};

struct EndSeekCase {
  const char* label;
  const char* videoDecoder;  // the reader's "video.decoder" text
  int heldFromEnd;           // the picture held: 1 the last
};
const EndSeekCase kEndSeekCases[] = {
    {"EndMarkerWaitingForRoom", "threads=1", 3},
    {"VideoLoopDrainingItsEnd", "", 2},
};

TEST(DefaultReaderEndSeek, CasesRunInAChild) {
  if (!mediaToolsAvailable() || !ffmpeg::test::ffmpegInstalled()) GTEST_SKIP() << "needs the ffmpeg tool and FFmpeg";
  const ChildResult r = runTestInChild("Cases/DefaultReaderEndSeekChild.DISABLED_*", {});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ] 2 tests"), std::string::npos) << r.output;
}

class DefaultReaderEndSeekChild : public ::testing::TestWithParam<EndSeekCase> {};

TEST_P(DefaultReaderEndSeekChild, DISABLED_ASeekAsTheInputEndsIsAnsweredWithThePictureAtItsTarget) {
  // Key frames every 10 pictures: a seek decodes at most that many.
  const std::string clip = playbackClip({.videoSeconds = 2, .audioSeconds = 2, .gop = 10});
  ASSERT_FALSE(clip.empty()) << "the ffmpeg tool could not make the clip";
  EndOfInput input(clip, GetParam().videoDecoder);
  input.holdAt(2.0 - GetParam().heldFromEnd * kFrame);
  ASSERT_TRUE(input.reader().start(int64_t{0}));
  std::mt19937 random(64);
  std::uniform_int_distribution<int> picture(5, 40);  // 0.2 s to 1.6 s
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE("seek " + std::to_string(i));
    ASSERT_TRUE(input.heldAtTheEnd()) << "the reader never came to the end of its input";
    const int64_t target = picture(random) * 40;
    input.clearPictures();
    Answer answer;
    ASSERT_TRUE(input.reader().seek(target, SeekFlag::Default, answer.callback()));
    input.next();
    ASSERT_TRUE(waitUntil([&] { return answer.result() != kNoAnswer; }, kDeadline)) << "the seek to " << target
                                                                                      << " was never answered";
    EXPECT_EQ(answer.result(), target);
    ASSERT_TRUE(waitUntil([&] { return !std::isnan(input.landed()); }, kDeadline)) << "no picture after the seek";
    EXPECT_NEAR(input.landed(), static_cast<double>(target) / 1000, 1e-3);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DefaultReaderEndSeekChild, ::testing::ValuesIn(kEndSeekCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zel::test
#endif
