// The controller's frame paths: video frames presented on the decode thread or the video thread, the
// stream markers, audio to the current renderer (opening it, switching audio off, flushing after a seek),
// the events it raises from frames, subtitles, and what follows each presented frame (decoder drop,
// audio speed, the status line). Readers are scripted; pacing runs on a clock that moves when it sleeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/format_string.h"
#include "player/media_control_push.h"
#include "render/subtitle_renderer.h"
#include "subtitle/libass_subtitle_renderer.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "tests/audio/audio_test_support.h"
#include "tests/player/counting_audio_backend.h"
#include "tests/player/frame_hold.h"
#include "tests/player/media_control_probe.h"
#include "tests/player/scripted_frame_reader.h"
#include "zel/audio_renderer.h"
#include "zel/global_option.h"
#include "zel/log.h"

namespace zel {
namespace {

using abi::AudioFrame;
using abi::AudioRenderer;
using abi::LogLevel;
using abi::MediaEvent;
using abi::MediaType;
using abi::State;
using abi::VideoFrame;
using test::ScriptedFrameReader;
using test::waitUntil;
using Probe = MediaControlPushProbe;

constexpr double kTolerance = 1.0 / 240;

// Pacing time that moves only when pacing sleeps, from any thread.
struct SteppingClock {
  std::atomic<int64_t> now{1'000'000'000};
  PacingTime time() {
    return {[this] { return now.load(); },
            [this](int64_t deadlineNs) {
              int64_t current = now.load();
              while (deadlineNs > current && !now.compare_exchange_weak(current, deadlineNs)) {
              }
            }};
  }
};

// Sets a global option for one test and puts the old value back.
class OptionScope {
 public:
  OptionScope(const char* key, abi::GlobalOptionValue value)
      : key_(key), old_(abi::GetGlobalOptionOr(key, int32_t{0})) {
    abi::SetGlobalOption(key, std::move(value));
  }
  ~OptionScope() { abi::SetGlobalOption(key_, old_); }

 private:
  const char* key_;
  abi::GlobalOptionValue old_;
};

// A scripted reader that notes, when its audio tracks are switched off, whether the controller's reader
// lock was free at that moment.
class AudioSwitchReader : public ScriptedFrameReader {
 public:
  MediaControlPush* controller = nullptr;
  std::atomic<int> deactivations{0};
  std::atomic<bool> lockFreeWhenSwitched{true};

 protected:
  void deactivate(MediaType type, int track) override {
    if (type == MediaType::Audio) {
      if (controller && !Probe::readerMutexFree(*controller)) lockFreeWhenSwitched = false;
      ++deactivations;
    }
    ScriptedFrameReader::deactivate(type, track);
  }
};

struct Shown {
  double t = 0;
  bool valid = false;
  bool withStatistics = false;
  int width = 0;
  int64_t atNs = 0;
  std::thread::id thread;
  bool withFormat = false;
};

// The presentation callback: records what it is given; with hold set, the first valid frame waits there
// until release().
class PresentLog {
 public:
  void install(MediaControlPush& c, SteppingClock& clock) {
    c.onPresent([this, &clock](const VideoFrame& f, abi::RenderStatistics* s) {
      std::unique_lock lock(mutex_);
      shown_.push_back({f.timestamp(), f.isValid(), s != nullptr, f.width(), clock.now.load(), std::this_thread::get_id(),
                        f.format().layout() != nullptr});
      if (s) s->dropped = reportDropped_;
      changed_.notify_all();
      if (hold_ && f.isValid()) {
        holding_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !hold_; });
        holding_ = false;
      }
      return 0.0;
    });
  }
  void holdFirst() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  bool waitHolding() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return holding_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      hold_ = false;
    }
    changed_.notify_all();
  }
  bool waitCount(size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return shown_.size() >= n; });
  }
  std::vector<Shown> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  void reportDropped(int32_t n) {
    std::lock_guard lock(mutex_);
    reportDropped_ = n;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Shown> shown_;
  bool hold_ = false;
  bool holding_ = false;
  int32_t reportDropped_ = 0;
};

// The events the controller dispatches, by category.
class EventLog {
 public:
  explicit EventLog(MediaControlPush& c) : controller_(c) {
    c.onEvent(
        [this](const MediaEvent& e) {
          std::lock_guard lock(mutex_);
          events_.push_back(e);
          return false;
        },
        &token_);
  }
  ~EventLog() { controller_.onEvent({}, &token_); }
  std::vector<MediaEvent> of(const std::string& category) {
    std::lock_guard lock(mutex_);
    std::vector<MediaEvent> out;
    for (const MediaEvent& e : events_)
      if (e.category == category) out.push_back(e);
    return out;
  }

 private:
  MediaControlPush& controller_;
  std::mutex mutex_;
  std::vector<MediaEvent> events_;
  uint64_t token_ = 0;
};

void postSizedVideo(ScriptedFrameReader& r, double t, int track, int width, int height) {
  r.post([=](ScriptedFrameReader& s) {
    VideoFrame f = test::makeVideoFrame(t, 0.04, width, height);
    s.frameAvailable(f, track);
  });
}

void postCaptionedVideo(ScriptedFrameReader& r, double t) {
  r.post([t](ScriptedFrameReader& s) {
    VideoFrame f = test::makeVideoFrame(t);
    f.setMetadata(".a53cc", std::string("\xfc\x94\x20", 3));
    s.frameAvailable(f, 0);
  });
}

// An audio marker: DBL_MAX ends the stream, a time >= 0 ends a seek.
void postAudioMarker(ScriptedFrameReader& r, double t) {
  r.post([t](ScriptedFrameReader& s) {
    AudioFrame f;
    f.setTimestamp(t);
    s.frameAvailable(f, 0);
  });
}

// A running controller over one scripted reader (all three slots) with a recording presentation callback.
template <typename Reader = ScriptedFrameReader>
struct Playing {
  SteppingClock clock;
  std::shared_ptr<Reader> reader = std::make_shared<Reader>();
  std::unique_ptr<MediaControlPush> controller;
  PresentLog presented;

  explicit Playing(int videoStreams = 1) {
    reader->postStart(test::makeMediaInfo(videoStreams, 1, 1));
    EXPECT_TRUE(reader->waitIdle());
    controller = std::make_unique<MediaControlPush>(reader);
    controller->setPacingTime(clock.time());
    Probe::setTracks(*controller, 0, 0);
    fields().state_ = State::Running;
    presented.install(*controller, clock);
  }
  ~Playing() {
    presented.release();
    controller.reset();
  }
  MediaControlPushProbe::ClockFields fields() { return Probe::clockFields(*controller); }
  std::thread::id scriptThread() {
    std::thread::id id;
    reader->post([&id](ScriptedFrameReader&) { id = std::this_thread::get_id(); });
    EXPECT_TRUE(reader->waitIdle());
    return id;
  }
};

TEST(MediaControlFrames, EveryFrameIsPresentedInOrderOnTheDecodeOrTheVideoThread) {
  for (const int queue : {0, 3}) {
    OptionScope option("video.frame_queue", int32_t{queue});
    Playing<> p;
    Probe::restartVideoThread(*p.controller);
    EXPECT_EQ(Probe::videoLoopRunning(*p.controller), queue > 0) << queue;
    const std::thread::id script = p.scriptThread();
    constexpr int kFrames = 20;
    for (int i = 0; i < kFrames; ++i) p.reader->postVideo(i * 0.04);
    ASSERT_TRUE(p.presented.waitCount(kFrames)) << queue;
    const std::vector<Shown> shown = p.presented.shown();
    ASSERT_EQ(shown.size(), size_t{kFrames}) << queue;
    for (int i = 0; i < kFrames; ++i) {
      EXPECT_DOUBLE_EQ(shown[i].t, i * 0.04) << queue;
      EXPECT_TRUE(shown[i].valid && shown[i].withStatistics) << queue;
      EXPECT_EQ(shown[i].thread == script, queue == 0) << queue << " frame " << i;
    }
    // Paced by the wall clock from the first frame: 40 ms apart on the pacing time (within the tolerance).
    EXPECT_NEAR((shown.back().atNs - shown.front().atNs) / 1e9, (kFrames - 1) * 0.04, 2 * kTolerance) << queue;
    if (queue > 0) {
      EXPECT_GE(Probe::queuedAtPop(*p.controller), 1);
      EXPECT_LE(Probe::queuedAtPop(*p.controller), queue);
    }
  }
}

TEST(MediaControlFrames, EndOfStreamReachesThePresenterAndTheVideoThreadGoesOn) {
  struct Case {
    int queue;
    State state;
  };
  for (const Case c : {Case{0, State::Running}, Case{0, State::Stopped}, Case{3, State::Running},
                       Case{3, State::Stopped}}) {
    const std::string label = formatString("queue %d, state %d", c.queue, static_cast<int>(c.state));
    OptionScope option("video.frame_queue", int32_t{c.queue});
    Playing<> p;
    Probe::restartVideoThread(*p.controller);
    p.fields().state_ = c.state;
    p.reader->postVideo(0.0);
    p.reader->postVideoMarker(DBL_MAX);
    const size_t expected = c.state == State::Stopped ? 3 : 2;
    ASSERT_TRUE(p.presented.waitCount(expected)) << label;
    EXPECT_TRUE(p.reader->waitIdle());
    std::vector<Shown> shown = p.presented.shown();
    ASSERT_EQ(shown.size(), expected) << label;
    EXPECT_TRUE(shown[0].valid) << label;
    EXPECT_FALSE(shown[1].valid || shown[1].withStatistics) << label;
    EXPECT_EQ(shown[1].t, DBL_MAX) << label;
    if (c.state == State::Stopped) {
      EXPECT_FALSE(shown[2].valid || shown[2].t == DBL_MAX) << label;
    }
    if (c.queue == 0) continue;
    // The thread is still there: what comes after the end (a seek back) is presented.
    EXPECT_TRUE(Probe::videoLoopRunning(*p.controller)) << label;
    p.fields().state_ = State::Running;
    for (int i = 1; i <= 2 * c.queue; ++i) p.reader->postVideo(i * 0.04);
    ASSERT_TRUE(p.presented.waitCount(expected + 2 * c.queue)) << label;
    EXPECT_DOUBLE_EQ(p.presented.shown().back().t, 2 * c.queue * 0.04) << label;
  }
}

TEST(MediaControlFrames, ASeekEndDropsTheFramesQueuedBeforeIt) {
  OptionScope option("video.frame_queue", int32_t{3});
  Playing<> p;
  Probe::restartVideoThread(*p.controller);
  p.presented.holdFirst();
  p.reader->postVideo(0.0);
  ASSERT_TRUE(p.presented.waitHolding());
  // The video thread is held presenting 0.0: three frames fill the queue, then the seek ends at 5 s.
  for (double t : {0.04, 0.08, 0.12}) p.reader->postVideo(t);
  p.reader->postVideoMarker(5.0);
  p.reader->postVideo(5.0);
  ASSERT_TRUE(p.reader->waitIdle());
  EXPECT_EQ(Probe::frameQueueLength(*p.controller), 2);  // the marker and the frame after it
  p.presented.release();
  ASSERT_TRUE(p.presented.waitCount(3));
  ASSERT_TRUE(waitUntil([&] { return Probe::frameQueueLength(*p.controller) == 0; }));
  const std::vector<Shown> shown = p.presented.shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_TRUE(shown[0].valid);
  EXPECT_FALSE(shown[1].valid || shown[1].withStatistics);  // the marker itself, presented
  EXPECT_DOUBLE_EQ(shown[1].t, 5.0);
  EXPECT_TRUE(shown[2].valid);
  EXPECT_DOUBLE_EQ(shown[2].t, 5.0);
  // The wall clock restarted at the seek target.
  EXPECT_DOUBLE_EQ(Probe::clockBase(*p.controller), 5.0);
}

// Holds the controller's video at the frame of time t in the application's frame callback.
std::unique_ptr<test::FrameHold> holdAt(MediaControlPush& c, double t) {
  return std::make_unique<test::FrameHold>(
      [&c](test::FrameHold::Callback cb) { c.onFrame(MediaControl::VideoFrameCallback(std::move(cb))); },
      [t](const VideoFrame& f) { return f.timestamp() == t; });
}

std::vector<double> validTimes(const std::vector<Shown>& shown) {
  std::vector<double> out;
  for (const Shown& s : shown)
    if (s.valid) out.push_back(s.t);
  return out;
}

TEST(MediaControlFrames, NothingDecodedBeforeAStopOrASeekIsPresentedAfterIt) {
  struct Case {
    int queue;
    bool seek;  // else a stop
  };
  for (const Case c : {Case{0, false}, Case{3, false}, Case{0, true}, Case{3, true}}) {
    const std::string label = formatString("queue %d, %s", c.queue, c.seek ? "seek" : "stop");
    OptionScope option("video.frame_queue", int32_t{c.queue});
    Playing<> p;
    Probe::restartVideoThread(*p.controller);
    p.reader->completeAtOnce = false;  // a seek completes when its first frame is decoded, as in a reader
    p.reader->postVideo(6.96);
    ASSERT_TRUE(p.presented.waitCount(1)) << label;
    // Decoded before the request: 7.0 on its way to the presenter, then (with a queue) three queued and
    // one waiting for room, or (without) still coming from the decoder.
    const std::unique_ptr<test::FrameHold> hold = holdAt(*p.controller, 7.0);
    p.reader->postVideo(7.0);
    ASSERT_TRUE(hold->waitHolding()) << label;
    for (double t : {7.04, 7.08, 7.12, 7.16}) p.reader->postVideo(t);
    if (c.queue > 0) {
      ASSERT_TRUE(waitUntil([&] { return Probe::frameQueueLength(*p.controller) == 3; })) << label;
    }
    const int64_t before = p.controller->position();
    EXPECT_EQ(before, 6960) << label;
    if (c.seek) {
      ASSERT_TRUE(p.controller->seek(5000, abi::SeekFlag::FromStart, {})) << label;
      // The decoder takes the seek's marker, the seek completes, its end marker (with the format) and
      // first picture follow.
      p.reader->postVideoMarker(-1.0);
      p.reader->post([](ScriptedFrameReader& r) { r.seekComplete(5000, r.lastSeek().id); });
      p.reader->post([](ScriptedFrameReader& r) {
        VideoFrame marker(test::makeVideoFrame(5.0).format());
        marker.setTimestamp(5.0);
        r.frameAvailable(marker, 0);
      });
      p.reader->postVideo(5.0);
      p.reader->postVideo(5.04);
    } else {
      p.controller->setState(State::Stopped);
    }
    hold->release();
    ASSERT_TRUE(p.reader->waitIdle()) << label;
    if (c.seek) {
      ASSERT_TRUE(waitUntil([&] {
        const std::vector<double> valid = validTimes(p.presented.shown());
        return !valid.empty() && valid.back() == 5.04;
      })) << label;
    } else {
      ASSERT_TRUE(waitUntil([&] { return Probe::frameQueueLength(*p.controller) == 0; })) << label;
    }
    const std::vector<Shown> shown = p.presented.shown();
    ASSERT_GE(shown.size(), 2u) << label;
    // Right after the last picture from before: the presenter lets go of what it queued (a seek keeps
    // the picture on screen, a stop clears it).
    EXPECT_FALSE(shown[1].valid || shown[1].withStatistics) << label;
    if (c.seek) {
      EXPECT_DOUBLE_EQ(shown[1].t, 5.0) << label;
      EXPECT_TRUE(shown[1].withFormat) << label;
      EXPECT_EQ(validTimes(shown), (std::vector<double>{6.96, 5.0, 5.04})) << label;
      EXPECT_EQ(p.controller->position(), 5040) << label;
    } else {
      EXPECT_FALSE(shown[1].withFormat) << label;
      EXPECT_EQ(validTimes(shown), std::vector<double>{6.96}) << label;
      EXPECT_EQ(p.controller->position(), before) << label;
    }
  }
}

TEST(MediaControlFrames, ARendererRefusingEveryFormatSwitchesAudioOffAndVideoGoesOnByTheWallClock) {
  test::registerTestBackends(false);
  test::RestrictedBackend::next = test::Restriction{};  // no sample format at all
  Playing<AudioSwitchReader> p;
  p.reader->controller = p.controller.get();
  p.reader->setActiveTracks(MediaType::Audio, {0});
  auto* renderer = new AudioRenderer;
  renderer->setBackends({"restricted"});
  p.controller->addAudioRenderer(renderer);
  test::LogCapture log(LogLevel::Debug);
  p.reader->postAudio(0.0);
  ASSERT_TRUE(p.reader->waitIdle());
  EXPECT_TRUE(Probe::badAudio(*p.controller));
  EXPECT_FALSE(Probe::audioMaster(*p.controller));
  EXPECT_TRUE(p.reader->activeTracks(MediaType::Audio).empty());
  EXPECT_EQ(p.reader->deactivations, 1);
  EXPECT_TRUE(p.reader->lockFreeWhenSwitched) << "readers are called outside the reader lock";
  EXPECT_EQ(log.containing("bad ao: 1. valid: 1").size(), 1u);
  // Later audio is dropped before it reaches the renderer again, and never takes the clock.
  for (int i = 1; i <= 5; ++i) p.reader->postAudio(i * 0.02);
  for (int i = 0; i < 5; ++i) p.reader->postVideo(i * 0.04);
  ASSERT_TRUE(p.presented.waitCount(5));
  ASSERT_TRUE(p.reader->waitIdle());
  EXPECT_EQ(log.containing("ao opened").size(), 1u);
  EXPECT_LT(Probe::audioTime(*p.controller), 0);
  EXPECT_FALSE(Probe::audioMaster(*p.controller));
  const std::vector<Shown> shown = p.presented.shown();
  EXPECT_NEAR((shown.back().atNs - shown.front().atNs) / 1e9, 0.16, 2 * kTolerance);
}

TEST(MediaControlFrames, TheNullBackEndNeverTakesTheClock) {
  struct Case {
    const char* backend;
    bool master;
  };
  for (const Case c : {Case{"null", false}, Case{"ControllerCounting", true}}) {
    Playing<> p;
    AudioRenderer* renderer = test::countingRenderer();
    renderer->setBackends({c.backend});
    p.controller->addAudioRenderer(renderer);
    for (int i = 0; i < 10; ++i) p.reader->postAudio(i * 0.02);
    ASSERT_TRUE(p.reader->waitIdle()) << c.backend;
    EXPECT_TRUE(renderer->isReady()) << c.backend;
    EXPECT_EQ(renderer->backend(), c.backend);
    EXPECT_EQ(Probe::audioMaster(*p.controller), c.master) << c.backend;
    EXPECT_EQ(p.controller->audioClockActive(), c.master) << c.backend;
    EXPECT_DOUBLE_EQ(Probe::audioTime(*p.controller), 0.18) << c.backend;
  }
}

// Once a seek has ended, the device holds nothing of the new position until the first frame after it is
// played (it may still report the audio before the seek): until then the audio clock stands at the time the
// audio resumes from. A clock of the old position let every picture of the seek go at once as late.
TEST(MediaControlFrames, AfterASeekTheAudioClockWaitsForTheFirstFramePlayed) {
  Playing<> p;
  p.controller->addAudioRenderer(test::countingRenderer());
  for (int i = 0; i < 10; ++i) p.reader->postAudio(7.0 + i * 0.02);
  ASSERT_TRUE(p.reader->waitIdle());
  ASSERT_TRUE(p.controller->audioClockActive());
  postAudioMarker(*p.reader, 4.0);
  ASSERT_TRUE(p.reader->waitIdle());
  // The seek is complete, no frame of it played yet.
  Probe::clockFields(*p.controller).seek_pos_ = -1;
  EXPECT_DOUBLE_EQ(p.controller->readClock().time, 4.0);
  p.reader->postAudio(4.0);
  p.reader->postAudio(4.02);
  ASSERT_TRUE(p.reader->waitIdle());
  // Now the device's position is the clock: of the new audio, not of the old.
  const double played = p.controller->readClock().time;
  EXPECT_GE(played, 0.0);
  EXPECT_LT(played, 4.1);
}

TEST(MediaControlFrames, TheFirstAudioFrameAfterASeekEndFlushesUnlessTheRendererWasReopened) {
  Playing<> p;
  p.controller->addAudioRenderer(test::countingRenderer());
  struct Step {
    const char* label;
    double t;
    bool marker;
    int flushes;  // by the controller for this step
  };
  const Step steps[] = {
      {"first frame: the renderer opens", 0.0, false, 0},
      {"second frame", 0.02, false, 0},
      {"seek end: the renderer is flushed", 5.0, true, 1},
      {"first frame after the seek: queued audio goes", 5.0, false, 1},
      {"next frame", 5.02, false, 0},
  };
  for (const Step& s : steps) {
    const int before = test::deviceCounts().flushes;
    if (s.marker)
      postAudioMarker(*p.reader, s.t);
    else
      p.reader->postAudio(s.t);
    ASSERT_TRUE(p.reader->waitIdle()) << s.label;
    EXPECT_EQ(test::deviceCounts().flushes - before, s.flushes) << s.label;
    EXPECT_DOUBLE_EQ(Probe::audioTime(*p.controller), s.t) << s.label;
  }
  // The end of the stream: the audio time ends, the renderer keeps what it has.
  const int before = test::deviceCounts().flushes;
  EXPECT_TRUE(Probe::audioMaster(*p.controller));
  postAudioMarker(*p.reader, DBL_MAX);
  ASSERT_TRUE(p.reader->waitIdle());
  EXPECT_EQ(Probe::audioTime(*p.controller), DBL_MAX);
  EXPECT_EQ(test::deviceCounts().flushes, before);
  // Its position stands still from now on: the wall clock takes over.
  EXPECT_FALSE(Probe::audioMaster(*p.controller));
  EXPECT_FALSE(p.controller->audioClockActive());
}

TEST(MediaControlFrames, AudioOfAnotherTrackOrWhileStoppedIsDropped) {
  struct Case {
    const char* label;
    State state;
    int track;
    bool passes;
  };
  const Case cases[] = {
      {"the audio track", State::Running, 0, true},
      {"another track", State::Running, 1, false},
      {"stopped", State::Stopped, 0, false},
  };
  for (const Case& c : cases) {
    Playing<> p;
    std::atomic<int> handedOn{0};
    p.controller->onFrame([&](AudioFrame& f, int) { return f.isValid() ? (++handedOn, 0) : 0; });
    p.fields().state_ = c.state;
    p.reader->postAudio(1.0, c.track);
    ASSERT_TRUE(p.reader->waitIdle()) << c.label;
    EXPECT_EQ(handedOn, c.passes ? 1 : 0) << c.label;
    EXPECT_EQ(Probe::audioTime(*p.controller), c.passes ? 1.0 : -1.0) << c.label;
  }
}

TEST(MediaControlFrames, ClosedCaptionsSendTheCcEventOnceAndReachTheSubtitleRenderer) {
  Playing<> p;
  EventLog events(*p.controller);
  p.reader->postVideo(0.0);
  ASSERT_TRUE(p.reader->waitIdle());
  EXPECT_TRUE(events.of("cc").empty());
  EXPECT_FALSE(p.controller->currentSubtitleRenderer());
  for (int i = 1; i <= 3; ++i) postCaptionedVideo(*p.reader, i * 0.04);
  ASSERT_TRUE(p.presented.waitCount(4));
  ASSERT_TRUE(p.reader->waitIdle());
  const std::vector<MediaEvent> cc = events.of("cc");
  ASSERT_EQ(cc.size(), 1u);
  EXPECT_EQ(cc[0].error, 0);
  EXPECT_EQ(cc[0].detail, "");
  EXPECT_TRUE(Probe::ccSeen(*p.controller));
  EXPECT_TRUE(p.controller->currentSubtitleRenderer()) << "captions are decoded by a subtitle renderer";
}

TEST(MediaControlFrames, VideoSizeEventsOncePerChangePerTrack) {
  struct Frame {
    int track, width, height;
    bool event;
  };
  const Frame frames[] = {
      {0, 16, 16, true},  {0, 16, 16, false}, {1, 32, 24, true}, {0, 16, 16, false},
      {1, 32, 24, false}, {0, 20, 16, true},  {1, 16, 16, true}, {0, 20, 18, true},
  };
  Playing<> p(2);
  p.reader->setActiveTracks(MediaType::Video, {0, 1});
  EventLog events(*p.controller);
  double t = 0;
  for (const Frame& f : frames) postSizedVideo(*p.reader, t += 0.04, f.track, f.width, f.height);
  ASSERT_TRUE(p.presented.waitCount(std::size(frames)));
  ASSERT_TRUE(p.reader->waitIdle());
  std::vector<MediaEvent> expected;
  for (const Frame& f : frames)
    if (f.event) expected.push_back({f.track, "video", "size", f.width, f.height});
  const std::vector<MediaEvent> seen = events.of("video");
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].error, expected[i].error) << i;
    EXPECT_EQ(seen[i].detail, "size") << i;
    EXPECT_EQ(seen[i].value1, expected[i].value1) << i;
    EXPECT_EQ(seen[i].value2, expected[i].value2) << i;
  }
}

TEST(MediaControlFrames, SubtitleFramesReachTheCallbackAndTheRenderer) {
  // The scripted frame is plain text, which the plain renderer keeps (the libass one takes ASS lines only).
  setSubtitleRendererMaker(&makePlainSubtitleRenderer);
  Playing<> p;
  std::mutex m;
  std::vector<std::pair<bool, double>> calls;  // (valid, time)
  p.controller->onFrame([&](abi::SubtitleFrame& f, int) {
    std::lock_guard lock(m);
    calls.emplace_back(f.isValid(), f.timestamp());
    return 0;
  });
  p.controller->subtitleRenderer(true);
  p.reader->postSubtitle(1.0, 2.0);
  // Markers without a format are shown to the callback; one with a format is not.
  p.reader->post([](ScriptedFrameReader& r) {
    abi::SubtitleFrame seekEnd;
    seekEnd.setTimestamp(4.0);
    r.frameAvailable(seekEnd, 0);
    abi::SubtitleFrame formatted(abi::SubtitleFrame::Text);
    formatted.setTimestamp(4.5);
    r.frameAvailable(formatted, 0);
    abi::SubtitleFrame end;
    end.setTimestamp(DBL_MAX);
    r.frameAvailable(end, 0);
  });
  ASSERT_TRUE(p.reader->waitIdle());
  std::lock_guard lock(m);
  const std::vector<std::pair<bool, double>> expected{{true, 1.0}, {false, 4.0}, {false, DBL_MAX}};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(p.controller->subtitleText(1.5, 0).text.empty(), false) << "the valid frame reached the renderer";
  installLibassSubtitleRenderer();
}

TEST(MediaControlFrames, DecoderDropLevelsReachTheReadersAndRestoreToAuto) {
  Playing<> p;
  p.controller->addAudioRenderer(test::openCountingRenderer());
  auto f = p.fields();
  f.video_started_ = true;
  f.audio_time_ = 1.0;
  f.seek_pos_ = -1;
  f.rate_ = 3.0f;
  const auto level = [&] { return p.reader->property("video.decoder"); };
  struct Step {
    double lead;
    const char* sent;  // the readers' value afterwards
    int level;
  };
  // Rate 3: a frame 1 s late asks for non-reference drops; three later ones in a row for non-intra ones;
  // once lateness is below 0.4 T the decoders drop nothing again.
  const Step steps[] = {{-0.5, "", 0},           {-1.0, "drop=nonref", 1}, {-1.1, "drop=nonref", 1},
                        {-1.2, "drop=noni", 2},  {-1.0, "drop=noni", 2},   {-0.05, "drop=auto", 0}};
  for (const Step& s : steps) {
    Probe::updateDecoderDrop(*p.controller, s.lead, kTolerance);
    EXPECT_EQ(level(), s.sent) << s.lead;
    EXPECT_EQ(Probe::decoderDropLevel(*p.controller), s.level) << s.lead;
  }
  // Paused: nothing moves.
  f.state_ = State::Paused;
  Probe::updateDecoderDrop(*p.controller, -1.0, kTolerance);
  EXPECT_EQ(Probe::decoderDropLevel(*p.controller), 0);
  // A level in force is taken back when playback resets or the rate changes.
  f.state_ = State::Running;
  Probe::updateDecoderDrop(*p.controller, -1.0, kTolerance);
  ASSERT_EQ(level(), "drop=nonref");
  Probe::restoreDecoderDrop(*p.controller, 2.0f);
  EXPECT_EQ(level(), "drop=auto");
  EXPECT_EQ(Probe::decoderDropLevel(*p.controller), 0);
  EXPECT_FLOAT_EQ(Probe::adaptiveSpeed(*p.controller), 2.0f);
}

// A reset or a rate change on an application thread while the video thread steps the drop level: the
// readers end with the level the controller keeps.
TEST(MediaControlFrames, RestoringTheDecoderWhileFramesAreLateKeepsReadersAndLevelTogether) {
  Playing<> p;
  p.controller->addAudioRenderer(test::openCountingRenderer());
  auto f = p.fields();
  f.video_started_ = true;
  f.audio_time_ = 1.0;
  f.rate_ = 3.0f;
  std::thread presenter([&] {
    for (int i = 0; i < 400; ++i) Probe::updateDecoderDrop(*p.controller, i % 2 ? -0.05 : -1.0, kTolerance);
  });
  for (int i = 0; i < 400; ++i) Probe::restoreDecoderDrop(*p.controller, 3.0f);
  presenter.join();
  Probe::restoreDecoderDrop(*p.controller, 1.0f);
  EXPECT_EQ(Probe::decoderDropLevel(*p.controller), 0);
  EXPECT_EQ(p.reader->property("video.decoder"), "drop=auto");
  EXPECT_FLOAT_EQ(Probe::adaptiveSpeed(*p.controller), 1.0f);
}

TEST(MediaControlFrames, AdaptiveSpeedReachesTheRenderersOnlyAtRateOne) {
  OptionScope enabled("clock.adjust", int32_t{1});
  for (const float rate : {1.0f, 2.0f}) {
    Playing<> p;
    AudioRenderer* a = test::openCountingRenderer();
    AudioRenderer* b = test::openCountingRenderer();
    p.controller->addAudioRenderer(a);
    p.controller->addAudioRenderer(b);
    auto f = p.fields();
    f.video_started_ = true;
    f.audio_time_ = 1.0;
    f.rate_ = rate;
    Probe::restoreDecoderDrop(*p.controller, rate);
    for (int i = 0; i < 5; ++i) {
      p.clock.now += 40'000'000;
      Probe::updateDecoderDrop(*p.controller, -0.28 - i * 0.01, kTolerance);
    }
    EXPECT_LT(Probe::adaptiveSpeed(*p.controller), rate) << rate;
    for (AudioRenderer* r : {a, b}) {
      if (rate == 1.0f)
        EXPECT_FLOAT_EQ(r->speed(), Probe::adaptiveSpeed(*p.controller));
      else
        EXPECT_FLOAT_EQ(r->speed(), 1.0f) << "the speed is computed, not applied";
    }
  }
}

// The status level for one test, put back afterwards.
class StatusLevel {
 public:
  explicit StatusLevel(int32_t level) : old_(globalConfig().logStatus.load()) {
    abi::SetGlobalOption("log.status", level);
  }
  ~StatusLevel() { abi::SetGlobalOption("log.status", old_); }

 private:
  int32_t old_;
};

TEST(MediaControlFrames, TheStatusLineFollowsThePresentedFrames) {
  for (const int32_t level : {0, 2}) {
    StatusLevel status(level);
    Playing<> p;
    StatusThrottle throttle;
    std::atomic<int64_t> ticks{1'000'000'000};
    std::mutex m;
    std::vector<std::string> written;
    // Every call a new 200 ms: each video frame is due a line.
    Probe::setStatusHooks(*p.controller, {[&] { return ticks += 2'000'000; },
                                          [&](const std::string& text) {
                                            std::lock_guard lock(m);
                                            written.push_back(text);
                                          },
                                          &throttle});
    test::LogCapture log(LogLevel::Debug);
    // Played audio prints a line of its own while no video plays (audio stays off the clock here).
    Probe::avsyncAudioSet(*p.controller) = true;
    Probe::avsyncAudio(*p.controller) = false;
    p.controller->addAudioRenderer(test::countingRenderer());
    p.reader->postAudio(0.0);
    ASSERT_TRUE(p.reader->waitIdle()) << level;
    {
      std::lock_guard lock(m);
      ASSERT_EQ(written.size(), level == 0 ? 0u : 1u);
      if (level != 0) {
        EXPECT_EQ(written[0].find("ms update"), std::string::npos) << written[0];
      }
      written.clear();
    }
    for (int i = 0; i < 3; ++i) p.reader->postVideo(i * 0.04);
    // While video plays (a video line less than 1 s ago), audio prints nothing.
    p.reader->postAudio(0.02);
    ASSERT_TRUE(p.presented.waitCount(3)) << level;
    ASSERT_TRUE(p.reader->waitIdle()) << level;
    {
      std::lock_guard lock(m);
      if (level == 0) {
        EXPECT_TRUE(written.empty());
        continue;
      }
      ASSERT_EQ(written.size(), 3u);
      const std::string head = formatString("%p>", static_cast<const void*>(p.controller.get()));
      for (const std::string& line : written) {
        EXPECT_EQ(line.rfind(head, 0), 0u) << line;
        EXPECT_NE(line.find("/00:00:10 cache"), std::string::npos) << line;  // the reader's 10 s duration
        EXPECT_NE(line.find("ms update"), std::string::npos) << line;
        EXPECT_EQ(line.back(), StatusLine::ending()[0]);
      }
      EXPECT_NE(written[2].find(" 00:00:00.0/"), std::string::npos) << written[2];
    }
    // The presenter reports dropped frames: that line goes to the log instead.
    p.presented.reportDropped(2);
    p.reader->postVideo(0.12);
    ASSERT_TRUE(p.presented.waitCount(4));
    ASSERT_TRUE(p.reader->waitIdle());
    std::lock_guard lock(m);
    EXPECT_EQ(written.size(), 3u);
    ASSERT_EQ(log.containing(" vo-2").size(), 1u);
  }
}

// Frames keep flowing on two readers while the video thread restarts and the renderer changes; nothing
// waits for ever, and the sanitizer builds see every shared field.
TEST(MediaControlFrames, FramesFlowWhileTheVideoThreadRestarts) {
  OptionScope option("video.frame_queue", int32_t{3});
  Playing<> p;
  auto audio = std::make_shared<ScriptedFrameReader>();
  audio->postStart(test::makeMediaInfo(0, 1, 0));
  ASSERT_TRUE(audio->waitIdle());
  Probe::setSlot(*p.controller, MediaType::Audio, audio);
  Probe::restartVideoThread(*p.controller);
  p.controller->addAudioRenderer(test::countingRenderer());
  constexpr int kFrames = 200;
  for (int i = 0; i < kFrames; ++i) {
    p.reader->postVideo(i * 0.04);
    audio->postAudio(i * 0.02);
    if (i % 50 == 25) {
      p.reader->postVideoMarker(i * 0.04);
      postAudioMarker(*audio, i * 0.02);
    }
  }
  for (int i = 0; i < 5; ++i) {
    Probe::restartVideoThread(*p.controller);
    p.controller->clockTime();
  }
  ASSERT_TRUE(p.reader->waitIdle());
  ASSERT_TRUE(audio->waitIdle());
  p.controller->addAudioRenderer(nullptr);
  p.reader->postVideo(100.0);
  ASSERT_TRUE(waitUntil([&] {
    const std::vector<Shown> shown = p.presented.shown();
    return !shown.empty() && shown.back().t == 100.0;
  }));
}

}  // namespace
}  // namespace zel
