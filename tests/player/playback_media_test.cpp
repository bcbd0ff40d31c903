// A controller playing clips that the ffmpeg tool makes, through FrameReader "default" on the system's
// FFmpeg: every picture in order at rate 1 on a simulated sound card, where Fast and accurate seeks land,
// the wall clock when the only audio back-end is "null" (which never blocks) and how far ahead the reader
// reads then, a clip whose audio ends 2 s before its pictures, and the controller driven from two
// application threads while frames flow. The playbacks are real time: each lasts as long as its clip.
#if __has_include(<libavformat/avformat.h>)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "player/media_control_push.h"
#include "player/pacing/playback_clock.h"
#include "support/log_capture.h"
#include "support/media_tool.h"
#include "support/wait_until.h"
#include "support/watchdog.h"
#include "tests/audio/audio_test_support.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"
#include "tests/player/media_control_probe.h"
#include "tests/player/playback_clip.h"
#include "zel/global_option.h"

namespace zel {
namespace {

using abi::SeekFlag;
using abi::State;
using Probe = MediaControlPushProbe;
using SteadyClock = std::chrono::steady_clock;

// A playback's waits: the clip's length plus a margin for a loaded machine; they only end a hang.
constexpr auto kPlaybackDeadline = std::chrono::seconds(90);
constexpr double kFrameSeconds = 1.0 / 25;

template <typename Pred>
bool waitLong(Pred pred) {
  return test::waitUntil(pred, kPlaybackDeadline);
}

// One call of the presentation callback.
struct Presented {
  int64_t ns = 0;  // steady clock
  double time = 0;
  bool valid = false;
};

bool isEnd(const Presented& p) { return !p.valid && p.time == DBL_MAX; }

// What the presentation callback saw, in order.
class PresentRecord {
 public:
  MediaControl::PresentCallback callback() {
    return [this](const abi::VideoFrame& frame, abi::RenderStatistics*) {
      const int64_t ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
      std::lock_guard lock(mutex_);
      entries_.push_back({ns, frame.timestamp(), frame.isValid()});
      return 0.0;
    };
  }
  std::vector<Presented> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }
  bool ended() const {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(), isEnd);
  }
  // The pictures from entry `from` on.
  std::vector<Presented> pictures(size_t from = 0) const {
    std::lock_guard lock(mutex_);
    std::vector<Presented> out;
    for (size_t i = from; i < entries_.size(); ++i)
      if (entries_[i].valid) out.push_back(entries_[i]);
    return out;
  }
  // The first picture after the first flush marker (an invalid frame at a time other than the end) from
  // entry `from` on: the picture a seek landed on. NAN while there is none.
  double landedAfter(size_t from) const {
    std::lock_guard lock(mutex_);
    bool flushed = false;
    for (size_t i = from; i < entries_.size(); ++i) {
      const Presented& p = entries_[i];
      if (!p.valid && p.time < 0) flushed = true;
      else if (flushed && p.valid) return p.time;
    }
    return NAN;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Presented> entries_;
};

// The seek answer, or INT64_MIN while none came.
class SeekAnswer {
 public:
  MediaControl::SeekCallback callback() {
    return [this](int64_t result) {
      std::lock_guard lock(mutex_);
      result_ = result;
    };
  }
  int64_t result() const {
    std::lock_guard lock(mutex_);
    return result_;
  }
  bool answered() const { return result() != INT64_MIN; }

 private:
  mutable std::mutex mutex_;
  int64_t result_ = INT64_MIN;
};

// How early a picture may be shown: within the pacing tolerance of its time, on a wall clock that counts
// whole milliseconds. Later than its time is no fault here.
constexpr double kAllowedEarlyMs = kDefaultPacingTolerance * 1000 + 2;

// The picture shown earliest against the wall clock, with time running from picture `from` on: how many
// ms before its time it came (negative when none was early). The clock's start is the median of the
// pictures' offsets (shown minus due), so one picture shown late on a loaded machine (the first one, say)
// does not make the punctual ones after it look early.
struct Earliest {
  double earlyMs = -DBL_MAX;
  double time = NAN;
};
Earliest earliest(const std::vector<Presented>& pictures, size_t from) {
  Earliest e;
  if (from >= pictures.size()) return e;
  std::vector<double> offsets;
  for (size_t i = from; i < pictures.size(); ++i) {
    const double shownAt = static_cast<double>(pictures[i].ns - pictures[from].ns) / 1e9;
    offsets.push_back(shownAt - (pictures[i].time - pictures[from].time));
  }
  std::vector<double> sorted = offsets;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
  const double start = sorted[sorted.size() / 2];
  for (size_t k = 0; k < offsets.size(); ++k) {
    const double early = (start - offsets[k]) * 1000;
    if (early > e.earlyMs) e = {early, pictures[from + k].time};
  }
  return e;
}

class PlaybackMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::mediaToolsAvailable() || !ffmpeg::test::ffmpegInstalled())
      GTEST_SKIP() << "needs the ffmpeg tool and FFmpeg";
    // "sim" finishes device buffers at the format's rate; the built-in processors convert to its formats.
    sim_ = test::registerTestBackends(false);
  }

  // A controller on the clip with a renderer on the back-end (no renderer for a null name), presenting into
  // record_, prepared at 0 and running; newController false keeps the controller the test made.
  void play(const std::string& clip, const char* backend, bool newController = true) {
    if (newController) controller_ = std::make_unique<MediaControlPush>();
    if (backend) controller_->addAudioRenderer(test::openRenderer(backend));
    controller_->onPresent(record_.callback());
    controller_->setWaitAtEnd(waitAtEnd_);
    controller_->setMedia(clip);
    // A reader decodes only the tracks it is given (the player gives the first of each type).
    controller_->setActiveTracks(abi::MediaType::Video, {0});
    controller_->setActiveTracks(abi::MediaType::Audio, {0});
    if (!externalAudio_.empty()) {
      // As the player does: the audio file's reader plays its first audio track.
      controller_->setMedia(abi::MediaType::Audio, externalAudio_);
      controller_->setActiveTracks(abi::MediaType::Audio, {0});
    }
    controller_->prepare(
        0,
        [this](int64_t, bool*) {
          ++prepared_;
          return true;
        },
        SeekFlag::Default);
    ASSERT_TRUE(waitLong([&] { return prepared_ > 0; })) << "prepare(0) never called back";
    // The reader commits its pause after the prepare callback; a resume before that would be lost.
    ASSERT_TRUE(controller_->waitFor(State::Paused, 90000)) << "the reader never paused";
    controller_->setState(State::Running);
  }

  std::shared_ptr<test::SimState> sim_;
  bool waitAtEnd_ = false;  // the readers stay alive at the end of the input
  std::string externalAudio_;  // an audio file played beside the clip (setMedia(audio, url))
  // Both outlive the controller, which calls into them.
  PresentRecord record_;
  std::atomic<int> prepared_{0};
  std::unique_ptr<MediaControlPush> controller_;
};

std::string clipOf(const test::PlaybackClipSpec& spec) {
  const std::string path = test::playbackClip(spec);
  if (path.empty()) ADD_FAILURE() << "the ffmpeg tool could not make the clip";
  return path;
}

TEST_F(PlaybackMedia, EveryPictureInOrderAtRateOneOnTheSimulatedDevice) {
  const std::string clip = clipOf({});
  if (clip.empty()) return;
  ASSERT_NO_FATAL_FAILURE(play(clip, "sim"));
  ASSERT_TRUE(waitLong([&] { return record_.ended(); })) << record_.pictures().size() << " pictures, no end";

  const std::vector<Presented> pictures = record_.pictures();
  ASSERT_EQ(pictures.size(), 250u);
  for (size_t i = 0; i < pictures.size(); ++i)
    ASSERT_NEAR(pictures[i].time, static_cast<double>(i) * kFrameSeconds, 1e-3) << "picture " << i;
  EXPECT_EQ(Probe::decoderDrops(*controller_), 0);
  // The audio went to the sound card meanwhile.
  std::lock_guard lock(sim_->mutex);
  EXPECT_GT(sim_->finished, 0u);
}

TEST_F(PlaybackMedia, FastSeekShowsTheKeyFrameBeforeAndAnAccurateOneThePictureAtTheTarget) {
  // Key frames every 2 s: at 4 s and 6 s around the target.
  const std::string clip = clipOf({});
  if (clip.empty()) return;
  ASSERT_NO_FATAL_FAILURE(play(clip, "sim"));
  ASSERT_TRUE(waitLong([&] { return !record_.pictures().empty(); }));

  struct SeekCase {
    const char* label;
    int64_t position;
    SeekFlag flags;
    double shows;  // the first picture after the seek
  };
  const SeekCase cases[] = {
      // Past the target first, so that the Fast seek to 5000 goes back.
      {"accurate to 8000", 8000, SeekFlag::Default, 8.0},
      {"Fast back to 5000", 5000, SeekFlag::Fast, 4.0},
      {"accurate to 5000", 5000, SeekFlag::Default, 5.0},
  };
  for (const SeekCase& c : cases) {
    const size_t mark = record_.size();
    SeekAnswer answer;
    ASSERT_TRUE(controller_->seek(c.position, c.flags, answer.callback())) << c.label;
    ASSERT_TRUE(waitLong([&] { return !std::isnan(record_.landedAfter(mark)); })) << c.label << ": nothing shown";
    EXPECT_NEAR(record_.landedAfter(mark), c.shows, 1e-3) << c.label;
    ASSERT_TRUE(waitLong([&] { return answer.answered(); })) << c.label;
    EXPECT_EQ(answer.result(), std::llround(c.shows * 1000)) << c.label;
  }
}

TEST_F(PlaybackMedia, WithOnlyTheNullBackEndNoPictureIsShownBeforeItsWallClockTime) {
  const std::string clip = clipOf({.videoSeconds = 4, .audioSeconds = 4});
  if (clip.empty()) return;
  ASSERT_NO_FATAL_FAILURE(play(clip, "null"));
  ASSERT_TRUE(waitLong([&] { return record_.ended(); }));

  const std::vector<Presented> pictures = record_.pictures();
  ASSERT_EQ(pictures.size(), 100u);
  const Earliest e = earliest(pictures, 0);
  EXPECT_LE(e.earlyMs, kAllowedEarlyMs) << "picture @" << e.time << " shown " << e.earlyMs << " ms before its time";
}

// Media without pictures on the "null" back-end (or on no renderer at all) still plays in real time: its
// end comes after about its duration, not at decoding speed.
TEST_F(PlaybackMedia, AudioWithoutPicturesOnTheNullBackEndOrNoRendererTakesItsDuration) {
  const std::string clip = clipOf({.videoSeconds = 0, .audioSeconds = 2});
  if (clip.empty()) return;
  for (const char* backend : {"null", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(backend ? backend : "no renderer");
    // The reader's End only says that the input was read; the audio's end is its end-of-stream frame.
    std::atomic<int64_t> audioEndNs{0};
    const int64_t start = nowNs();
    controller_ = std::make_unique<MediaControlPush>();
    controller_->onFrame([&](abi::AudioFrame& frame, int) {
      if (!frame.isValid() && frame.timestamp() == DBL_MAX) audioEndNs = nowNs();
      return 0;
    });
    ASSERT_NO_FATAL_FAILURE(play(clip, backend, false));
    ASSERT_TRUE(waitLong([&] { return audioEndNs != 0; }));
    const double seconds = static_cast<double>(audioEndNs - start) / 1e9;
    // The last frame may go up to the pacing's lead before its time, the first one without waiting.
    EXPECT_GE(seconds, 2.0 - 2 * AudioWallPacing::kAheadSeconds - 0.05);
    controller_.reset();
  }
}

// An external audio file beside pictures on the "null" back-end is read apart from them: it is held to the
// wall clock too, so that its end comes after about its duration.
TEST_F(PlaybackMedia, AnExternalAudioFileOnTheNullBackEndTakesItsDuration) {
  const std::string pictures = clipOf({.videoSeconds = 2, .audioSeconds = 0});
  const std::string audio = clipOf({.videoSeconds = 0, .audioSeconds = 2});
  if (pictures.empty() || audio.empty()) return;
  std::atomic<int64_t> audioEndNs{0};
  std::atomic<int> audioFrames{0};
  controller_ = std::make_unique<MediaControlPush>();
  controller_->onFrame([&](abi::AudioFrame& frame, int) {
    if (frame.isValid()) ++audioFrames;
    if (!frame.isValid() && frame.timestamp() == DBL_MAX) audioEndNs = nowNs();
    return 0;
  });
  externalAudio_ = audio;
  const int64_t start = nowNs();
  ASSERT_NO_FATAL_FAILURE(play(pictures, "null", false));
  ASSERT_TRUE(waitLong([&] { return audioEndNs != 0; }));
  EXPECT_GT(audioFrames.load(), 80);  // 2 s of 1024 samples at 48 kHz: 94
  const double seconds = static_cast<double>(audioEndNs - start) / 1e9;
  // The last frame may go up to the pacing's lead before its time, the first one without waiting.
  EXPECT_GE(seconds, 2.0 - 2 * AudioWallPacing::kAheadSeconds - 0.05);
  ASSERT_TRUE(waitLong([&] { return record_.ended(); }));
  EXPECT_EQ(record_.pictures().size(), 50u);
}

// Audio beside pictures on the "null" back-end (or on no renderer) is held to the wall clock too, so the
// reader reads no further ahead than its buffer range. Taken at decoding speed, the audio queue stayed
// short, the reader went on buffering, and all of the clip's video was queued before the first picture.
TEST_F(PlaybackMedia, BesidePicturesTheNullBackEndOrNoRendererKeepsTheReaderWithinItsBufferRange) {
  const std::string clip = clipOf({.videoSeconds = 8, .audioSeconds = 8});
  if (clip.empty()) return;
  const auto fileBytes = static_cast<int64_t>(std::filesystem::file_size(clip));
  for (const char* backend : {"null", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(backend ? backend : "no renderer");
    const size_t mark = record_.size();
    ASSERT_NO_FATAL_FAILURE(play(clip, backend));
    int64_t mostQueued = 0;
    const auto endedSinceMark = [&] {
      const std::vector<Presented> entries = record_.entries();
      return std::any_of(entries.begin() + static_cast<std::ptrdiff_t>(mark), entries.end(), isEnd);
    };
    ASSERT_TRUE(waitLong([&] {
      int64_t queued = 0;
      if (const MediaControlPush::ReaderHandle reader = controller_->reader(abi::MediaType::Video))
        reader->bufferedDuration(&queued);
      mostQueued = std::max(mostQueued, queued);
      return endedSinceMark();
    }));
    // 4 s of each track at most (the default buffer range): about half of the file, against three quarters
    // (all of its video) when the audio was taken at decoding speed.
    EXPECT_LT(mostQueued, fileBytes * 5 / 8) << mostQueued << " of the clip's " << fileBytes << " bytes queued";
    controller_.reset();
  }
}

TEST_F(PlaybackMedia, AudioTwoSecondsShortIsLoggedAndThePicturesPlayToTheEnd) {
  const std::string clip = clipOf({.videoSeconds = 4, .audioSeconds = 2});
  if (clip.empty()) return;
  test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(play(clip, "sim"));
  ASSERT_TRUE(waitLong([&] { return record_.ended(); })) << record_.pictures().size() << " pictures, no end";

  EXPECT_FALSE(log.containing("audio is short than video!").empty());
  const std::vector<Presented> pictures = record_.pictures();
  ASSERT_EQ(pictures.size(), 100u);
  EXPECT_NEAR(pictures.back().time, 99 * kFrameSeconds, 1e-3);
  // The pictures after the audio ended came on the wall clock, not all at once.
  const size_t afterAudio = static_cast<size_t>(2.5 / kFrameSeconds);
  const Earliest e = earliest(pictures, afterAudio);
  EXPECT_LE(e.earlyMs, kAllowedEarlyMs) << "picture @" << e.time << " shown " << e.earlyMs << " ms before its time";
}

// A seek after the end of the stream (the reader kept alive there, as a player keeps it) shows its picture,
// with video on the decode thread or on the controller's video thread ("video.frame_queue").
class SeekAfterTheEnd : public PlaybackMedia, public ::testing::WithParamInterface<int> {
 protected:
  void TearDown() override { abi::SetGlobalOption("video.frame_queue", abi::GlobalOptionValue()); }
};

TEST_P(SeekAfterTheEnd, ShowsThePictureAtTheTarget) {
  const std::string clip = clipOf({.videoSeconds = 4, .audioSeconds = 4});
  if (clip.empty()) return;
  abi::SetGlobalOption("video.frame_queue", std::to_string(GetParam()));
  waitAtEnd_ = true;
  ASSERT_NO_FATAL_FAILURE(play(clip, "sim"));
  // Close to the end first, so that it comes soon.
  ASSERT_TRUE(controller_->seek(3600, SeekFlag::Default, {}));
  ASSERT_TRUE(waitLong([&] { return record_.ended(); }));

  const size_t mark = record_.size();
  SeekAnswer answer;
  ASSERT_TRUE(controller_->seek(1000, SeekFlag::Default, answer.callback()));
  ASSERT_TRUE(waitLong([&] { return answer.answered(); }));
  EXPECT_EQ(answer.result(), 1000);
  EXPECT_TRUE(waitLong([&] { return !std::isnan(record_.landedAfter(mark)); })) << "nothing shown after the seek";
  EXPECT_NEAR(record_.landedAfter(mark), 1.0, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(FrameQueue, SeekAfterTheEnd, ::testing::Values(0, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param > 0 ? "OnTheVideoThread" : "OnTheDecodeThread";
                         });

using test::Watchdog;

// The two-thread run on a back-end the controller plays on, and on one that refuses every format (the
// audio thread then switches audio off while the application threads are inside the controller); video on
// the decode thread or on the controller's video thread ("video.frame_queue").
struct ThreadsCase {
  const char* name;
  const char* backend;
  int frameQueue;
};

void PrintTo(const ThreadsCase& c, std::ostream* os) { *os << c.name; }

class TwoApplicationThreads : public PlaybackMedia, public ::testing::WithParamInterface<ThreadsCase> {
 protected:
  void TearDown() override { abi::SetGlobalOption("video.frame_queue", abi::GlobalOptionValue()); }
};

TEST_P(TwoApplicationThreads, StateSeekAndMediaChangesNeverDeadlock) {
  test::RestrictedBackend::next = test::Restriction{};  // no sample format: every setFormat fails
  const std::string first = clipOf({.videoSeconds = 4, .audioSeconds = 4});
  const std::string second = clipOf({.videoSeconds = 4, .audioSeconds = 2});
  if (first.empty() || second.empty()) return;
  abi::SetGlobalOption("video.frame_queue", std::to_string(GetParam().frameQueue));
  ASSERT_NO_FATAL_FAILURE(play(first, GetParam().backend));
  ASSERT_TRUE(waitLong([&] { return !record_.pictures().empty(); }));
  if (std::string(GetParam().backend) == "restricted") {
    EXPECT_TRUE(waitLong([&] { return Probe::badAudio(*controller_); })) << "audio was not switched off";
  }

  // Each step waits (briefly) for a picture after the previous one, so that frames flow during the next.
  const auto flowing = [&] {
    const size_t mark = record_.size();
    test::waitUntil([&] { return !record_.pictures(mark).empty(); }, std::chrono::milliseconds(500));
  };
  {
    Watchdog watchdog(std::chrono::seconds(120), "setState, seek and setMedia from two threads");
    std::thread states([&] {
      const int64_t positions[] = {3000, 500, 2000, 0, 3500, 1000};
      for (int i = 0; i < 18; ++i) {
        controller_->setState(i % 3 == 0 ? State::Paused : State::Running);
        controller_->seek(positions[i % 6], i % 2 ? SeekFlag::Fast : SeekFlag::Default, {});
        flowing();
      }
    });
    std::thread media([&] {
      for (int i = 0; i < 6; ++i) {
        controller_->setMedia(i % 2 ? first : second);
        controller_->setState(State::Running);
        flowing();
      }
    });
    states.join();
    media.join();
  }
  // Still a working controller: it plays again from the start.
  controller_->setState(State::Stopped);
  const size_t mark = record_.size();
  controller_->setState(State::Running);
  EXPECT_TRUE(waitLong([&] { return !record_.pictures(mark).empty(); }));
}

const ThreadsCase kThreadsCases[] = {
    {"Playing", "sim", 0},
    {"PlayingWithVideoThread", "sim", 3},
    {"RefusingEveryFormat", "restricted", 0},
    {"RefusingEveryFormatWithVideoThread", "restricted", 3},
};
INSTANTIATE_TEST_SUITE_P(Backends, TwoApplicationThreads, ::testing::ValuesIn(kThreadsCases),
                         [](const ::testing::TestParamInfo<ThreadsCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zel
#endif
