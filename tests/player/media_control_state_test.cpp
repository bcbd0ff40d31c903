// The controller's playback state: prepare, setState, seek, position, the playback rate, and the audio
// reader's buffering and decode-thread reports, on scripted readers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "player/media_control_push.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "support/watchdog.h"
#include "tests/player/media_control_probe.h"
#include "tests/player/scripted_frame_reader.h"
#include "zel/audio_renderer.h"
#include "zel/global_option.h"

namespace zel {
namespace {

using abi::MediaEvent;
using abi::MediaStatus;
using abi::MediaType;
using abi::SeekFlag;
using abi::State;
using test::ScriptedFrameReader;
using test::waitUntil;

using Probe = MediaControlPushProbe;

// A scripted reader whose read thread opens the media in the state asked for (a reader paused before
// its media opened stays paused, as a real read thread keeps the requested state), and that counts the
// pause requests.
class PreparedReader : public ScriptedFrameReader {
 public:
  using ScriptedFrameReader::ScriptedFrameReader;

  bool pause(bool p) override {
    ++(p ? pauses : resumes);
    return ScriptedFrameReader::pause(p);
  }
  void postOpenAsRequested(const abi::MediaInfo& info) {
    post([info](ScriptedFrameReader& r) {
      const State wanted = r.priv().requestedState_ == State::Paused ? State::Paused : State::Running;
      if (r.state() != wanted) r.update(wanted, true);
      r.changed(info);
      r.update((r.mediaStatus() & ~MediaStatus::Loading) | MediaStatus::Loaded);
    });
  }
  // The media does not open: the start callback hears of it without media information.
  void postOpenFailure() {
    post([](ScriptedFrameReader& r) { r.changed(abi::MediaInfo()); });
  }

  std::atomic<int> pauses{0};
  std::atomic<int> resumes{0};
};

// Named "default" and on urls no registered reader claims: media loading keeps such a reader in its slot.
std::shared_ptr<PreparedReader> readerOn(const char* url) {
  auto r = std::make_shared<PreparedReader>("default");
  r->setMedia(url);
  return r;
}

// Media of 10 s that starts at startMs.
abi::MediaInfo mediaFrom(int64_t startMs, int video = 1, int audio = 1) {
  abi::MediaInfo info = test::makeMediaInfo(video, audio, 0);
  info.startTime = startMs;
  return info;
}

// Counts the pictures presented (not the empty frames that clear the picture).
void countPresented(MediaControlPush& controller, std::atomic<int>& presented) {
  controller.onPresent([&presented](const abi::VideoFrame& f, abi::RenderStatistics*) {
    if (f.isValid()) ++presented;
    return 0.0;
  });
}

// A controller whose main reader and (when asked) separate audio and subtitle readers have been prepared
// at startMs and have opened their media.
struct Prepared {
  std::shared_ptr<PreparedReader> main = readerOn("main.scripted");
  std::shared_ptr<PreparedReader> audio;
  std::shared_ptr<PreparedReader> subtitle;
  MediaControlPush controller{main};
  std::atomic<int> callbacks{0};

  explicit Prepared(bool separateReaders = false, int64_t mediaStartMs = 0, int64_t prepareAtMs = 0) {
    if (separateReaders) {
      audio = readerOn("audio.scripted");
      subtitle = readerOn("subtitle.scripted");
      Probe::setSlot(controller, MediaType::Audio, audio);
      Probe::setSlot(controller, MediaType::Subtitle, subtitle);
    }
    controller.prepare(
        prepareAtMs, [this](int64_t, bool*) { return ++callbacks, true; }, SeekFlag::Default);
    for (const auto& r : readers()) r->postOpenAsRequested(mediaFrom(mediaStartMs));
    for (const auto& r : readers()) EXPECT_TRUE(r->waitIdle());
  }
  std::vector<std::shared_ptr<PreparedReader>> readers() const {
    std::vector<std::shared_ptr<PreparedReader>> all{main};
    if (audio) all.push_back(audio);
    if (subtitle) all.push_back(subtitle);
    return all;
  }
  State controllerState() { return Probe::clockFields(controller).state_; }
  int64_t seekTarget() { return Probe::clockFields(controller).seek_pos_; }
};

TEST(MediaControlPushPrepare, StartsEveryReaderPausedAndCallsTheApplicationOnce) {
  struct Case {
    const char* label;
    bool mainFails;  // the main reader reports first, without media information
    int64_t reported;
  };
  const Case cases[] = {
      {"every reader opens", false, 1500},
      {"the first report has no media", true, -1},
  };
  for (const Case& c : cases) {
    auto main = readerOn("main.scripted");
    auto audio = readerOn("audio.scripted");
    auto subtitle = readerOn("subtitle.scripted");
    MediaControlPush controller(main);
    Probe::setSlot(controller, MediaType::Audio, audio);
    Probe::setSlot(controller, MediaType::Subtitle, subtitle);
    std::atomic<int> calls{0};
    std::atomic<int64_t> reported{-100};
    controller.prepare(
        1500,
        [&](int64_t position, bool*) {
          ++calls;
          reported = position;
          return true;
        },
        SeekFlag::Default);
    // The target stands until a reader reports.
    EXPECT_EQ(Probe::clockFields(controller).seek_pos_, 1500) << c.label;
    EXPECT_EQ(Probe::clockFields(controller).state_, State::Paused) << c.label;
    if (c.mainFails) {
      main->postOpenFailure();
      ASSERT_TRUE(main->waitIdle());
    }
    // One after the other: the first to report is the one whose position the application hears.
    for (const auto& r : {main, audio, subtitle}) {
      if (!c.mainFails || r != main) r->postOpenAsRequested(mediaFrom(0));
      ASSERT_TRUE(r->waitIdle());
    }

    EXPECT_EQ(calls, 1) << c.label;
    EXPECT_EQ(reported, c.reported) << c.label;
    EXPECT_EQ(Probe::clockFields(controller).seek_pos_, -1) << c.label;
    // Main and audio start at the position, paused; the external subtitles are read from the start, unpaused.
    EXPECT_EQ(audio->state(), State::Paused) << c.label;
    EXPECT_EQ(audio->lastSeek().position, 1500) << c.label;
    EXPECT_EQ(subtitle->state(), State::Running) << c.label;
    EXPECT_TRUE(subtitle->seeks().empty()) << c.label;
    EXPECT_EQ(subtitle->pauses, 0) << c.label;
    EXPECT_EQ(main->pauses, 1) << c.label;
    if (!c.mainFails) {
      EXPECT_EQ(main->state(), State::Paused) << c.label;
      EXPECT_EQ(main->lastSeek().position, 1500) << c.label;
    }
    EXPECT_TRUE(Probe::paused(controller)) << c.label;
  }
}

TEST(MediaControlPushState, PauseBlocksTheVideoQueueAndResumeKeepsThePlayback) {
  auto main = readerOn("main.scripted");
  MediaControlPush controller(main);
  controller.prepare(0, {}, SeekFlag::Default);
  // Running before the media opened resumes the prepared reader: it is not started again.
  controller.setState(State::Running);
  EXPECT_EQ(main->loads, 1);
  main->postOpenAsRequested(mediaFrom(0));
  main->postVideo(0.4);
  ASSERT_TRUE(main->waitIdle());
  EXPECT_EQ(main->state(), State::Running);
  EXPECT_FALSE(Probe::frameQueueBlocked(controller));

  controller.setState(State::Paused);
  EXPECT_TRUE(Probe::frameQueueBlocked(controller));
  EXPECT_EQ(Probe::frameQueueRoom(controller, 2), 0);  // a push waits
  EXPECT_EQ(main->state(), State::Paused);
  EXPECT_EQ(Probe::clockFields(controller).state_, State::Paused);
  EXPECT_TRUE(Probe::paused(controller));

  controller.setState(State::Running);
  EXPECT_FALSE(Probe::frameQueueBlocked(controller));
  EXPECT_EQ(main->state(), State::Running);
  EXPECT_EQ(Probe::clockFields(controller).state_, State::Running);
  EXPECT_FALSE(Probe::paused(controller));
  // Resumed, not restarted: the reader was not started again and the last frame time stays.
  EXPECT_EQ(main->loads, 1);
  EXPECT_DOUBLE_EQ(Probe::videoTime(controller), 0.4);

  // A value that is no state changes nothing.
  const int pausesBefore = main->pauses;
  controller.setState(static_cast<State>(7));
  EXPECT_EQ(Probe::clockFields(controller).state_, State::Running);
  EXPECT_EQ(main->state(), State::Running);
  EXPECT_EQ(main->pauses, pausesBefore);
  EXPECT_FALSE(Probe::frameQueueBlocked(controller));

  // Stopped, a start resets the playback and starts the readers from the beginning.
  controller.setState(State::Paused);
  controller.setState(State::Stopped);
  EXPECT_FALSE(Probe::frameQueueBlocked(controller));
  EXPECT_EQ(main->state(), State::Stopped);
  EXPECT_EQ(Probe::clockFields(controller).state_, State::Stopped);
  controller.setState(State::Running);
  EXPECT_EQ(main->loads, 2);
  EXPECT_DOUBLE_EQ(Probe::videoTime(controller), -1.0);
  main->postOpenAsRequested(mediaFrom(0));
  ASSERT_TRUE(main->waitIdle());
  EXPECT_EQ(main->state(), State::Running);
  EXPECT_EQ(Probe::clockFields(controller).state_, State::Running);
}

TEST(MediaControlPushState, WithAVideoThreadPauseHoldsTheFramesUntilResumed) {
  abi::SetGlobalOption("video.frame_queue", int32_t{3});
  {
    Prepared p;
    std::atomic<int> presented{0};
    countPresented(p.controller, presented);
    p.controller.setState(State::Running);
    p.main->postVideo(0.001);
    ASSERT_TRUE(waitUntil([&] { return presented == 1; }));
    p.controller.setState(State::Paused);
    p.main->postVideo(0.002);
    p.main->postVideo(0.003);
    EXPECT_FALSE(waitUntil([&] { return presented > 1; }, std::chrono::milliseconds(50)));
    p.controller.setState(State::Running);
    EXPECT_TRUE(waitUntil([&] { return presented == 3; }));
    EXPECT_TRUE(p.main->waitIdle());
  }
  abi::SetGlobalOption("video.frame_queue", abi::GlobalOptionValue());
}

TEST(MediaControlPushSeek, TargetsFlagsAndFollowersOnMediaStartingAt2s) {
  struct Case {
    const char* label;
    int64_t pos;
    SeekFlag flags;
    double videoTime;     // s on the media's clock (the start included)
    int64_t target;       // the pending target (-1: none), what position gives meanwhile
    int64_t readerPos;    // what the main reader is asked for
    SeekFlag readerFlags;
    bool othersAtOnce;    // the audio reader is sought with the main one; else it follows the result
  };
  const SeekFlag step = SeekFlag::FromNow | SeekFlag::NoRangeCheck;
  const Case cases[] = {
      {"from the start", 5000, SeekFlag::FromStart, 2.5, 5000, 5000, SeekFlag::FromStart, true},
      {"from 0", 5000, SeekFlag::From0, 2.5, 3000, 5000, SeekFlag::From0, true},
      {"no origin", 5000, SeekFlag::Default, 2.5, 3000, 5000, SeekFlag::Default, true},
      {"from now", 1000, SeekFlag::FromNow, 3.0, 2000, 2000, SeekFlag::FromStart, true},
      {"frame step", 1, step, 3.0, -1, 1, step, false},
      {"fast, back", 1000, SeekFlag::Fast | SeekFlag::FromStart, 4.0, 1000, 1000,
       SeekFlag::Fast | SeekFlag::FromStart | SeekFlag::Backward, true},
      {"fast, forward", 5000, SeekFlag::Fast | SeekFlag::FromStart, 4.0, 5000, 5000,
       SeekFlag::Fast | SeekFlag::FromStart, true},
  };
  Prepared p(true, 2000);
  p.main->completeAtOnce = false;
  test::LogCapture log;
  for (const Case& c : cases) {
    Probe::setVideoTime(p.controller, c.videoTime);
    const size_t audioSeeks = p.audio->seeks().size();
    std::atomic<int64_t> result{-100};
    ASSERT_TRUE(p.controller.seek(c.pos, c.flags, [&](int64_t r) { result = r; })) << c.label;
    EXPECT_EQ(p.seekTarget(), c.target) << c.label;
    EXPECT_EQ(Probe::pendingSeeks(p.controller), 1) << c.label;
    const int64_t timePosition = static_cast<int64_t>(c.videoTime * 1000) - 2000;
    EXPECT_EQ(p.controller.position(), c.target == -1 ? timePosition : c.target) << c.label;
    const test::SeekCall asked = p.main->lastSeek();
    EXPECT_EQ(asked.position, c.readerPos) << c.label;
    EXPECT_EQ(asked.flags, c.readerFlags) << c.label;
    // The video queue is open and holds one frame until the next setState.
    EXPECT_FALSE(Probe::frameQueueBlocked(p.controller)) << c.label;
    EXPECT_EQ(Probe::frameQueueRoom(p.controller, 3), 1) << c.label;
    EXPECT_EQ(p.audio->seeks().size(), audioSeeks + (c.othersAtOnce ? 1 : 0)) << c.label;
    if (c.othersAtOnce) {
      EXPECT_EQ(p.audio->lastSeek().position, c.readerPos) << c.label;
      EXPECT_EQ(p.audio->lastSeek().flags, c.readerFlags) << c.label;
    }
    EXPECT_EQ(result, -100) << c.label;

    p.main->seekComplete(3040, asked.id);
    EXPECT_EQ(result, 3040) << c.label;
    EXPECT_EQ(p.seekTarget(), -1) << c.label;
    EXPECT_EQ(Probe::pendingSeeks(p.controller), 0) << c.label;
    if (!c.othersAtOnce) {
      // The others follow to where the main reader arrived.
      ASSERT_EQ(p.audio->seeks().size(), audioSeeks + 1) << c.label;
      EXPECT_EQ(p.audio->lastSeek().position, 3040) << c.label;
      EXPECT_EQ(p.audio->lastSeek().flags, SeekFlag::FromStart) << c.label;
    }
  }
  EXPECT_TRUE(waitUntil([&] { return !log.containing("seeking media's position is 5000=====").empty(); }));
  EXPECT_TRUE(waitUntil([&] { return !log.containing("seeking media's position is 3000=====").empty(); }));
}

TEST(MediaControlPushSeek, UnloadedMediaAndRefusals) {
  test::LogCapture log;
  {
    auto main = readerOn("main.scripted");
    MediaControlPush controller(main);
    std::atomic<int64_t> result{0};
    EXPECT_FALSE(controller.seek(1000, SeekFlag::FromStart, [&](int64_t r) { result = r; }));
    EXPECT_EQ(result, -6);
    EXPECT_FALSE(controller.seek(1000, SeekFlag::FromStart, {}));  // no callback: nothing to call
    EXPECT_EQ(Probe::pendingSeeks(controller), 0);
    EXPECT_EQ(Probe::clockFields(controller).seek_pos_, -1);
    EXPECT_EQ(controller.position(), 0);
    EXPECT_TRUE(waitUntil([&] { return !log.containing("ERROR! Unable to seek unloaded media").empty(); }));
    EXPECT_TRUE(waitUntil([&] { return !log.containing("unloaded media's position 0").empty(); }));
  }
  // A main reader refusing: false, its answer reaches the callback, the target is dropped and the other
  // readers stay where they are.
  Prepared p(true);
  p.main->seekToResult = false;
  const size_t audioSeeks = p.audio->seeks().size();
  std::atomic<int64_t> result{0};
  EXPECT_FALSE(p.controller.seek(2000, SeekFlag::FromStart, [&](int64_t r) { result = r; }));
  EXPECT_EQ(result, -1);
  EXPECT_EQ(p.seekTarget(), -1);
  EXPECT_EQ(Probe::pendingSeeks(p.controller), 0);
  EXPECT_EQ(p.audio->seeks().size(), audioSeeks);
  EXPECT_FALSE(p.controller.seek(1, SeekFlag::FromNow | SeekFlag::NoRangeCheck, {}));
  EXPECT_EQ(Probe::pendingSeeks(p.controller), 0);
}

TEST(MediaControlPushPosition, FrameTimesMinusTheStart) {
  struct Case {
    const char* label;
    double videoTime;
    int64_t position;
  };
  const Case cases[] = {
      {"no frame yet", -1.0, 0},
      {"at the start", 2.0, 0},
      {"after the start", 3.5, 1500},
      {"a frame before the start", 1.5, 0},
      {"end of stream time", std::numeric_limits<double>::max(), INT64_MAX},
      {"not a number", std::nan(""), 0},
  };
  Prepared p(false, 2000);
  for (const Case& c : cases) {
    Probe::setVideoTime(p.controller, c.videoTime);
    EXPECT_EQ(p.controller.position(), c.position) << c.label;
  }
}

TEST(MediaControlPushRate, NegativeOrNotANumberKeepsTheRate) {
  MediaControlPush controller(readerOn("main.scripted"));
  auto* renderer = new abi::AudioRenderer();
  controller.addAudioRenderer(renderer);  // the controller's from now on
  Probe::setVideoTime(controller, 1.25);
  ASSERT_FLOAT_EQ(controller.setPlaybackRate(2.0f), 2.0f);
  EXPECT_FLOAT_EQ(renderer->speed(), 2.0f);
  EXPECT_DOUBLE_EQ(Probe::clockBase(controller), 1.25);
  struct Case {
    float rate;
    float result;
  };
  const Case cases[] = {
      {-1.0f, 2.0f},
      {-0.0001f, 2.0f},
      {std::nanf(""), 2.0f},
      {std::numeric_limits<float>::infinity(), 2.0f},
      {0.5f, 0.5f},
      {0.0f, 0.0f},
      {1.0f, 1.0f},
  };
  float current = 2.0f;
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(controller.setPlaybackRate(c.rate), c.result) << c.rate;
    EXPECT_FLOAT_EQ(Probe::clockFields(controller).rate_, c.result) << c.rate;
    // (The renderer takes positive speeds only.)
    if (c.result != current && c.result > 0) {
      EXPECT_FLOAT_EQ(renderer->speed(), c.result) << c.rate;
    }
    current = c.result;
  }
}

TEST(MediaControlPushAudioReader, BufferingPausesTheRendererAndUnloadingLeavesTheLoop) {
  Prepared p(true);
  auto* renderer = new abi::AudioRenderer();
  p.controller.addAudioRenderer(renderer);
  p.controller.setState(State::Running);
  ASSERT_FALSE(renderer->isPaused());
  Probe::setVideoTime(p.controller, 3.0);
  auto progress = [&](int percent) {
    p.audio->post([percent](ScriptedFrameReader& r) { r.updateBufferingProgress(percent); });
  };
  progress(40);
  ASSERT_TRUE(p.audio->waitIdle());
  EXPECT_TRUE(renderer->isPaused());
  progress(100);
  ASSERT_TRUE(p.audio->waitIdle());
  EXPECT_FALSE(renderer->isPaused());  // as the controller is
  EXPECT_DOUBLE_EQ(Probe::clockBase(p.controller), 3.0);
  // Paused meanwhile: the end of buffering leaves the renderer paused.
  p.controller.setState(State::Paused);
  progress(10);
  progress(100);
  ASSERT_TRUE(p.audio->waitIdle());
  EXPECT_TRUE(renderer->isPaused());

  // Loaded, then not: the audio reader leaves the loop barrier; the main reader stays.
  ASSERT_TRUE(Probe::inLoopBarrier(p.controller, p.audio.get()));
  p.audio->postStatus(MediaStatus::Loaded | MediaStatus::Buffered);
  ASSERT_TRUE(p.audio->waitIdle());
  EXPECT_TRUE(Probe::inLoopBarrier(p.controller, p.audio.get()));
  p.audio->postStatus(MediaStatus::NoMedia);
  ASSERT_TRUE(p.audio->waitIdle());
  EXPECT_FALSE(Probe::inLoopBarrier(p.controller, p.audio.get()));
  EXPECT_TRUE(Probe::inLoopBarrier(p.controller, p.main.get()));
}

TEST(MediaControlPushAudioReader, DecodeThreadEventsCountAndHandTheClockOver) {
  auto shared = readerOn("main.scripted");
  shared->postStart(mediaFrom(0));
  ASSERT_TRUE(shared->waitIdle());
  MediaControlPush controller(shared);
  std::atomic<int> seenByApplication{0};
  uint64_t token = 0;
  controller.onEvent([&](const MediaEvent&) { return ++seenByApplication, false; }, &token);
  struct Step {
    const char* label;
    const char* category;
    int64_t error;
    bool audioShort;
    int threads;
    bool audioClock;
  };
  const Step steps[] = {
      {"a decode thread starts", "thread.audio", 1, false, 1, true},
      {"a second one", "thread.audio", 1, false, 2, true},
      {"one ends", "thread.audio", 0, false, 1, true},
      {"the last ends", "thread.audio", 0, false, 0, false},
      {"an end without a start", "thread.audio", 0, false, 0, false},
      {"another category", "thread.video", 1, false, 0, false},
      {"another code", "thread.audio", 7, false, 0, false},
      {"short audio never leads", "thread.audio", 1, true, 1, false},
      {"and ends", "thread.audio", 0, true, 0, false},
  };
  int events = 0;
  for (const Step& s : steps) {
    Probe::clockFields(controller).audio_short_ = s.audioShort;
    shared->postEvent({s.error, s.category, ""});
    ASSERT_TRUE(shared->waitIdle());
    ++events;
    EXPECT_EQ(Probe::audioThreads(controller), s.threads) << s.label;
    EXPECT_EQ(Probe::audioMaster(controller), s.audioClock) << s.label;
    // Never consumed: the application's callbacks see every event.
    EXPECT_EQ(seenByApplication, events) << s.label;
  }
}

// Gives body until the deadline; a body still running then is a deadlock, and the program ends at once.
template <typename Body>
void withWatchdog(const char* what, std::chrono::seconds deadline, Body body) {
  const test::Watchdog watchdog(deadline, what);
  body();
}

// Runs body(queue) with frames handed on directly (0) and through a video thread's queue of 3.
template <typename Body>
void withAndWithoutVideoThread(Body body) {
  for (const int queue : {0, 3}) {
    abi::SetGlobalOption("video.frame_queue", std::to_string(queue));
    body(queue);
  }
  abi::SetGlobalOption("video.frame_queue", abi::GlobalOptionValue());
}

TEST(MediaControlPushPrepare, PrepareWhilePausedReturns) {
  withAndWithoutVideoThread([](int queue) {
    withWatchdog("prepare while paused", std::chrono::seconds(60), [&] {
      Prepared p;
      p.controller.setState(State::Running);
      p.controller.setState(State::Paused);
      // Frames keep coming while paused: with a video thread they wait at the blocked queue.
      for (int i = 0; i < 8; ++i) p.main->postVideo(i * 0.04);
      p.controller.prepare(0, {}, SeekFlag::Default);
      EXPECT_EQ(p.controllerState(), State::Paused) << queue;
      p.controller.setState(State::Stopped);
      EXPECT_TRUE(p.main->waitIdle()) << queue;
    });
  });
}

TEST(MediaControlPushState, TwoApplicationThreadsWhileFramesFlowNeverDeadlock) {
  withAndWithoutVideoThread([](int queue) {
    withWatchdog("two application threads", std::chrono::seconds(120), [&] {
      // One reader in every slot: a new url gives separate readers of the main reader's kind their slots
      // back to it, and a reader the controller let go of would stay paused.
      Prepared p;
      std::atomic<int> presented{0};
      countPresented(p.controller, presented);
      p.controller.setState(State::Running);
      std::atomic<bool> done{false};
      // The readers keep delivering (and reopen what a stop unloaded), a few steps ahead of their threads.
      std::thread feeder([&] {
        double t = 0;
        while (!done) {
          p.main->post([info = mediaFrom(0)](ScriptedFrameReader& s) {
            if (!abi::test(s.mediaStatus(), MediaStatus::Loaded)) s.open(info);
          });
          p.main->postVideo(t);
          p.main->postAudio(t);
          p.main->postVideoMarker(t);  // a seek end now and then
          p.main->postSubtitle(t, 0.5);
          t += 0.0005;  // frames due at once: pacing never holds them
          // A reader held at the paused video queue goes on once it is unblocked.
          p.main->waitIdle(std::chrono::milliseconds(200));
        }
      });
      // Both play, pause, seek and load; the first also stops.
      auto application = [&](int seed, bool loads) {
        // Until some pictures were presented in between. A deadline, not a count of calls, keeps a fault
        // from looping for ever: on a loaded machine 3,000 calls went by before the reader's thread, which
        // also holds its audio to the wall clock, delivered a picture between two seeks.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int i = 0; i < 150 || (presented < 10 && std::chrono::steady_clock::now() < deadline); ++i) {
          switch ((i + seed) % 6) {
            case 0: p.controller.setState(State::Paused); break;
            case 1: p.controller.setState(State::Running); break;
            case 2: p.controller.seek(1000 + i, SeekFlag::FromStart, {}); break;
            case 3: p.controller.seek(1, SeekFlag::FromNow | SeekFlag::NoRangeCheck, {}); break;
            case 4:
              p.controller.setMedia(std::string(i % 12 < 6 ? "one.scripted" : "two.scripted"));
              if (!loads) p.controller.seek(3000, SeekFlag::Fast, {});
              break;
            case 5:
              if (loads && i % 25 == 0) p.controller.setState(State::Stopped);
              else p.controller.seek(200, SeekFlag::FromNow, {});
              break;
          }
          p.controller.position();
        }
      };
      std::thread first(application, 0, true);
      std::thread second(application, 3, false);
      first.join();
      second.join();
      done = true;
      p.controller.setState(State::Stopped);
      feeder.join();
      EXPECT_GT(presented, 0) << queue;
    });
  });
}

}  // namespace
}  // namespace zel
