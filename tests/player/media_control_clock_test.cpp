// The controller's playback clock and the pacing of its video frames, on a manual clock (and, where a
// stop meets a running wait, on the steady clock).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include "player/media_control_push.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "tests/audio/audio_test_support.h"
#include "tests/player/media_control_probe.h"
#include "tests/player/manual_timer.h"
#include "zel/audio_renderer.h"

namespace zel {
namespace {

using abi::AudioFormat;
using abi::AudioRenderer;
using abi::State;
using abi::VideoFrame;

constexpr int64_t kMs = 1'000'000;
constexpr double kTolerance = 1.0 / 240;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

VideoFrame frameAt(double seconds) {
  VideoFrame frame;
  frame.setTimestamp(seconds);
  return frame;
}

// A playing controller on a manual clock, its wall clock started at the first frame.
struct ControllerPacing : ::testing::Test {
  test::ManualTimer timer;
  MediaControlPush controller;
  MediaControlPushProbe::ClockFields fields = MediaControlPushProbe::clockFields(controller);
  ControllerPacing() {
    controller.setPacingTime(timer.time());
    controller.startVideoClock();
    fields.state_ = State::Running;
    fields.video_started_ = true;
  }
  // Attaches a renderer on the simulated device ("null" never leads) of the given device buffer at 48 kHz
  // as the master clock. Where no built-in audio processor can be made (no FFmpeg beside this program on
  // Windows) the tests' own one serves.
  static void registerBackends() {
    static std::once_flag once;
    std::call_once(once, [] {
      abi::FrameProcessor<abi::AudioFrame>::registerOnce("ControllerClockTest",
                                                         [] { return new test::TestAudioProcessor; });
      test::registerTestBackends(false);
    });
  }
  void audioClock(int bufferSamples, const char* backend = "sim") {
    registerBackends();
    auto* renderer = new AudioRenderer;
    renderer->setBackends({backend});
    renderer->setBufferSamples(bufferSamples);
    ASSERT_TRUE(renderer->setFormat(AudioFormat(AudioFormat::S16, 2, 48000)).isValid());
    controller.addAudioRenderer(renderer);
    controller.audioOpened(*renderer);
    fields.sync_ao_ = true;
  }
};

TEST_F(ControllerPacing, WallClockRunsInWholeMsAtTheRateFromTheFirstFrame) {
  EXPECT_EQ(controller.clockTime(), 0.0);
  timer.advanceMs(1500);
  EXPECT_DOUBLE_EQ(controller.clockTime(), 1.5);
  fields.rate_ = 2.0f;
  EXPECT_DOUBLE_EQ(controller.clockTime(), 3.0);
  // A rebase starts the clock again at the last video frame (frame times subtract the base).
  fields.video_time_ = 7.25;
  controller.rebaseClock();
  EXPECT_EQ(fields.clock_base_.get().mediaTime, 7.25);
  EXPECT_EQ(controller.clockTime(), 0.0);
}

TEST_F(ControllerPacing, AudioMasterClockIsTheLastAudioFrameWhileSeeking) {
  audioClock(256);
  fields.seek_pos_ = 5000;
  fields.audio_time_ = 4.2;
  EXPECT_DOUBLE_EQ(controller.clockTime(), 4.2);
  fields.audio_time_ = -1;
  EXPECT_DOUBLE_EQ(controller.clockTime(), 0.0);
  fields.seek_pos_ = -1;
  EXPECT_DOUBLE_EQ(controller.clockTime(), 0.0);  // the renderer before its first play
}

TEST_F(ControllerPacing, TheNullBackEndIsNeverTheClock) {
  EXPECT_TRUE(controller.audioMayLead());  // no renderer yet: the first audio frame may take the clock
  audioClock(128, "null");
  EXPECT_FALSE(controller.audioMayLead());
  EXPECT_FALSE(controller.audioClockActive()) << "the master flag alone does not make it the clock";
  // Even with the master flag set, time runs on the wall clock, with its base and tolerance.
  fields.seek_pos_ = 5000;
  fields.audio_time_ = 4.2;
  timer.advanceMs(1500);
  EXPECT_DOUBLE_EQ(controller.clockTime(), 1.5);
  fields.seek_pos_ = -1;
  fields.clock_base_.set(0.5, fields.clock_base_.get().ns);
  fields.video_started_ = false;
  const MediaControlPush::VideoPace pace = controller.paceVideoFrame(frameAt(2.0));
  EXPECT_DOUBLE_EQ(pace.target, 1.5);
  EXPECT_DOUBLE_EQ(pace.tolerance, kTolerance);
  // A renderer that can lead makes audio the clock again.
  controller.addAudioRenderer(nullptr);
  audioClock(128);
  EXPECT_TRUE(controller.audioMayLead());
  EXPECT_TRUE(controller.audioClockActive());
}

// The first audio frame arrives 30 ms after the picture at 0.2 s was shown at its time, and opens a
// renderer on the "null" back-end: the wall clock runs on untouched. Rebased on the picture on screen (at
// the first frame, or when the renderer turned out not to lead) it lost those 30 ms, and every later
// picture went 30 ms late against the ones before.
TEST_F(ControllerPacing, ARendererOpeningOnTheNullBackEndLeavesTheWallClockRunning) {
  registerBackends();
  auto* renderer = new AudioRenderer;
  renderer->setBackends({"null"});
  controller.addAudioRenderer(renderer);
  timer.advanceMs(200);
  fields.video_time_ = 0.2;
  timer.advanceMs(30);
  const ClockPoint before = fields.clock_base_.get();
  MediaControlPushProbe::setTracks(controller, 0, 0);
  ASSERT_TRUE(MediaControlPushProbe::readAudioFrame(controller,
                                                    test::makeFrame(AudioFormat(AudioFormat::S16, 2, 48000), 1024, 0.0),
                                                    0));
  ASSERT_TRUE(renderer->isReady());
  EXPECT_EQ(renderer->backend(), "null");
  EXPECT_FALSE(fields.sync_ao_);
  const ClockReading reading = controller.readClock();
  EXPECT_FALSE(reading.audio);
  EXPECT_EQ(reading.baseMoves, before.moves) << "the wall clock was not rebased";
  EXPECT_DOUBLE_EQ(reading.time + reading.base, 0.23);
  // The picture at 0.24 s is due 10 ms from now.
  timer.sleepsNs.clear();
  const MediaControlPush::VideoPace pace = controller.paceVideoFrame(frameAt(0.24));
  EXPECT_FALSE(pace.drop);
  EXPECT_NEAR(static_cast<double>(timer.sleptNs()) / 1e9, 0.01 - kTolerance, 0.0015);
}

TEST_F(ControllerPacing, ToleranceIsOneDeviceBufferOfTheMasterAtMost) {
  const struct {
    int bufferSamples;
    double expected;
  } cases[] = {{256, kTolerance}, {4096, kTolerance}, {128, 128.0 / 48000}};
  for (const auto& c : cases) {
    audioClock(c.bufferSamples);
    fields.video_started_ = false;  // not delayed: only the tolerance is of interest
    const MediaControlPush::VideoPace pace = controller.paceVideoFrame(frameAt(1.0));
    EXPECT_DOUBLE_EQ(pace.tolerance, c.expected) << c.bufferSamples;
    EXPECT_NEAR(pace.tolerance, c.bufferSamples == 128 ? 0.00267 : kTolerance, 0.000005);
    EXPECT_EQ(pace.target, 1.0) << "the audio clock has no base";
    controller.addAudioRenderer(nullptr);
  }
  fields.sync_ao_ = false;
  fields.clock_base_.set(0.5, fields.clock_base_.get().ns);
  const MediaControlPush::VideoPace pace = controller.paceVideoFrame(frameAt(1.0));
  EXPECT_DOUBLE_EQ(pace.tolerance, kTolerance);
  EXPECT_DOUBLE_EQ(pace.target, 0.5) << "the wall clock subtracts its base";
}

TEST_F(ControllerPacing, EarlyFrameWaitsInStepsOf50MsAtMost) {
  const MediaControlPush::VideoPace pace = controller.paceVideoFrame(frameAt(0.3));
  EXPECT_FALSE(pace.drop);
  EXPECT_NEAR(static_cast<double>(timer.sleptNs()) / 1e9, 0.3 - kTolerance, 0.0015);
  EXPECT_LE(timer.longestSleepNs(), 50 * kMs);
  EXPECT_NEAR(pace.syncTime, 0.3 - kTolerance, 0.0015);
}

// The fixture's timer, whose next clock read first runs a step of "another thread" (hook, once): that
// step lands exactly between two steps of the code reading the clock.
struct InterruptedTime {
  test::ManualTimer& timer;
  std::function<void()> hook;
  PacingTime time() {
    return {[this] {
              if (std::function<void()> h = std::exchange(hook, nullptr)) h();
              return timer.nowNs();
            },
            [this](int64_t deadlineNs) { timer.sleepUntil(deadlineNs); }};
  }
};

// The picture at 0.2 s is on screen at its time when the audio path rebases the wall clock on it, which
// leaves the schedule as it was: the frame at 0.24 s is due 40 ms later whichever base it is paced on.
// Paced on the media time of the new base and the time of the old one it went 40 ms early; on the time
// of the new base and the media time of the old one it waited 200 ms too long.
TEST_F(ControllerPacing, AFrameIsPacedOnOneBaseWhileTheAudioPathRebases) {
  InterruptedTime interrupted{timer, nullptr};
  controller.setPacingTime(interrupted.time());
  const struct {
    const char* what;
    bool pacedInsideTheRebase;  // else the rebase runs inside the frame's clock reading
  } cases[] = {
      {"the frame is paced while the rebase is under way", true},
      {"the rebase lands while the frame reads the clock", false},
  };
  for (const auto& c : cases) {
    controller.startVideoClock();
    timer.advanceMs(200);
    fields.video_time_ = 0.2;
    timer.sleepsNs.clear();
    MediaControlPush::VideoPace pace;
    if (c.pacedInsideTheRebase) {
      interrupted.hook = [&] { pace = controller.paceVideoFrame(frameAt(0.24)); };
      controller.rebaseClock();
    } else {
      interrupted.hook = [&] { controller.rebaseClock(); };
      pace = controller.paceVideoFrame(frameAt(0.24));
    }
    EXPECT_FALSE(pace.drop) << c.what;
    EXPECT_NEAR(static_cast<double>(timer.sleptNs()) / 1e9, 0.04 - kTolerance, 0.0015) << c.what;
    // Released one tolerance early on the clock it was paced on.
    EXPECT_NEAR(pace.target - pace.syncTime, kTolerance, 0.0015) << c.what;
  }
}

// A rebase moves the wall clock back to the picture on screen (here by the 30 ms it stayed there). The
// next frame is due a frame after the rebase: the smoothing of the old course, which the jump is too
// small to end, must not carry it.
TEST_F(ControllerPacing, AfterARebaseTheNextFrameWaitsOnTheNewBase) {
  const struct {
    const char* what;
    void (*rebase)(MediaControlPush&);
  } cases[] = {
      {"a resume or the end of buffering: the clock rebased alone", [](MediaControlPush& c) { c.rebaseClock(); }},
      {"a rate change: rebased and the smoothing reset", [](MediaControlPush& c) { c.setPlaybackRate(1.0f); }},
  };
  for (const auto& c : cases) {
    controller.startVideoClock();
    controller.paceVideoFrame(frameAt(0.04));
    fields.video_time_ = 0.04;
    timer.advanceMs(30);
    c.rebase(controller);
    timer.sleepsNs.clear();
    controller.paceVideoFrame(frameAt(0.08));
    EXPECT_NEAR(static_cast<double>(timer.sleptNs()) / 1e9, 0.04 - kTolerance, 0.0015) << c.what;
  }
}

// Audio may rebase after the first frame started the clock and before it was presented (no picture is on
// screen then): the clock stays with that frame, and the next one is a frame after it.
TEST_F(ControllerPacing, ARebaseBeforeTheFirstPictureLeavesTheClockToIt) {
  fields.video_time_ = -1;
  controller.startVideoClock();
  timer.advanceMs(5);
  controller.rebaseClock();
  EXPECT_EQ(MediaControlPushProbe::clockBase(controller), 0.0);
  fields.video_time_ = 0.0;  // the first picture, presented at once
  timer.sleepsNs.clear();
  controller.paceVideoFrame(frameAt(0.04));
  EXPECT_NEAR(static_cast<double>(timer.sleptNs()) / 1e9, 0.035 - kTolerance, 0.0015);
}

TEST_F(ControllerPacing, NoWaitForTheFirstFrameOrAStopButAfterTheEndOfAudio) {
  const struct {
    const char* what;
    bool started;
    State state;
    double audioTime;
  } cases[] = {
      {"first frame after a reset", false, State::Running, -1},
      {"stopped", true, State::Stopped, -1},
      {"audio ended", true, State::Running, DBL_MAX},
  };
  // Only the end of audio waits: the frame's time is still ahead on the wall clock.
  const bool waits[] = {false, false, true};
  size_t row = 0;
  for (const auto& c : cases) {
    fields.video_started_ = c.started;
    fields.state_ = c.state;
    fields.audio_short_ = true;  // keeps audio_time_ as set
    fields.audio_time_ = c.audioTime;
    timer.sleepsNs.clear();
    EXPECT_FALSE(controller.paceVideoFrame(frameAt(controller.clockTime() + 0.3)).drop) << c.what;
    EXPECT_EQ(!timer.sleepsNs.empty(), waits[row++]) << c.what;
  }
}

TEST_F(ControllerPacing, FrameRatesWithoutAFrameLengthPaceByTheClock) {
  const float rates[] = {std::numeric_limits<float>::quiet_NaN(), 0.0f, -1.0f,
                         std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                         0.001f, 0.05f, 1001.0f, 1e6f};
  for (float fps : rates) {
    test::LogCapture log;
    controller.setFrameRate(fps);
    EXPECT_EQ(controller.frameRate(), 0.0f) << fps;
    EXPECT_EQ(log.containing("not a frame rate of 0.1 to 1000 fps").size(), fps != 0 ? 1u : 0u) << fps;
    timer.sleepsNs.clear();
    const double now = controller.clockTime();
    controller.paceVideoFrame(frameAt(now + 0.1));
    EXPECT_NEAR(static_cast<double>(timer.sleptNs()) / 1e9, 0.1 - kTolerance, 0.0015) << fps;
  }
  controller.setFrameRate(25);
  EXPECT_EQ(controller.frameRate(), 25.0f);
}

// A frame held by a slow rate (10 s a frame) goes once the rate changes; the next one is paced by the new
// rate (here the clock, 0.1 s ahead).
TEST_F(ControllerPacing, ANewFrameRateEndsTheWaitForTheOld) {
  controller.setFrameRate(0.1f);
  ASSERT_EQ(controller.frameRate(), 0.1f);
  controller.startVideoClock();
  timer.afterSleep = [this] {
    if (timer.sleepsNs.size() == 3) controller.setFrameRate(0);
  };
  controller.paceVideoFrame(frameAt(5.0));
  EXPECT_EQ(timer.sleptNs(), 30 * kMs);
  timer.afterSleep = nullptr;
  timer.sleepsNs.clear();
  controller.paceVideoFrame(frameAt(controller.clockTime() + 0.1));
  EXPECT_NEAR(static_cast<double>(timer.sleptNs()) / 1e9, 0.1 - kTolerance, 0.0015);
}

TEST_F(ControllerPacing, FixedFrameRatePacesOneFrameApart) {
  controller.setFrameRate(25);
  controller.startVideoClock();
  const MediaControlPush::VideoPace pace = controller.paceVideoFrame(frameAt(5.0));
  EXPECT_EQ(timer.sleptNs(), 40 * kMs);
  EXPECT_LE(timer.longestSleepNs(), 10 * kMs);
  EXPECT_NEAR(pace.syncTime, 0.04, 1e-9);
  // Frames at or before 0 after the start keep the fixed pace and report 0.
  timer.sleepsNs.clear();
  EXPECT_EQ(controller.paceVideoFrame(frameAt(0.0)).syncTime, 0.0);
  EXPECT_EQ(timer.sleptNs(), 40 * kMs);
  controller.setFrameRate(0);
  timer.sleepsNs.clear();
  EXPECT_EQ(controller.paceVideoFrame(frameAt(-1.0)).syncTime, 0.0);
  EXPECT_EQ(timer.sleptNs(), 40 * kMs) << "25 fps when no rate is set";
}

TEST_F(ControllerPacing, FramesWithoutAFiniteTimeGoAtOnce) {
  for (float fps : {0.0f, 25.0f}) {
    controller.setFrameRate(fps);
    for (double ts : {kNaN, kInf, -kInf}) {
      timer.sleepsNs.clear();
      const MediaControlPush::VideoPace pace = controller.paceVideoFrame(frameAt(ts));
      EXPECT_FALSE(pace.drop) << ts << " at " << fps;
      EXPECT_TRUE(timer.sleepsNs.empty()) << ts << " at " << fps;
      EXPECT_TRUE(std::isfinite(pace.syncTime)) << ts << " at " << fps;
    }
  }
  controller.onSync([] { return 1.0; }, 10);
  timer.sleepsNs.clear();
  controller.paceVideoFrame(frameAt(kNaN));
  EXPECT_TRUE(timer.sleepsNs.empty());
}

TEST_F(ControllerPacing, SyncCallbackPacesOnTheApplicationClock) {
  int reads = 0;
  controller.onSync(
      [&] {
        ++reads;
        return static_cast<double>(timer.nowNs()) / 1e9;
      },
      0);
  const double appNow = static_cast<double>(timer.nowNs()) / 1e9;
  MediaControlPush::VideoPace pace = controller.paceVideoFrame(frameAt(appNow + 0.05));
  EXPECT_EQ(reads, 1) << "interval 0: one read, no wait";
  EXPECT_TRUE(timer.sleepsNs.empty());
  EXPECT_DOUBLE_EQ(pace.tolerance, kTolerance);
  controller.onSync(
      [&] {
        ++reads;
        return static_cast<double>(timer.nowNs()) / 1e9;
      },
      20);
  pace = controller.paceVideoFrame(frameAt(appNow + 0.05));
  EXPECT_NEAR(static_cast<double>(timer.sleptNs()) / 1e9, 0.05, 0.0015);
  EXPECT_LE(timer.longestSleepNs(), 20 * kMs);
  EXPECT_EQ(pace.target, appNow + 0.05) << "the application clock has no base";
  // An empty callback ends it: the default pacer again.
  controller.onSync(nullptr, 20);
  timer.sleepsNs.clear();
  fields.video_started_ = false;
  controller.paceVideoFrame(frameAt(100));
  EXPECT_TRUE(timer.sleepsNs.empty());
}

TEST_F(ControllerPacing, AudioMayLeadUnlessShortOrSwitchedOff) {
  const struct {
    bool shortAudio, set, on, expected;
  } cases[] = {
      {false, false, false, true}, {false, true, true, true}, {false, true, false, false}, {true, false, false, false},
      {true, true, true, false},
  };
  for (const auto& c : cases) {
    fields.audio_short_ = c.shortAudio;
    fields.avsync_audio_set_ = c.set;
    fields.avsync_audio_ = c.on;
    EXPECT_EQ(controller.audioMayLead(), c.expected) << c.shortAudio << c.set << c.on;
    // A video frame paced on the wall clock hands the clock to the next audio frame when audio may lead.
    fields.audio_time_ = 3.0;
    fields.video_started_ = false;
    controller.paceVideoFrame(frameAt(1.0));
    EXPECT_EQ(fields.audio_time_, c.expected ? -1.0 : 3.0);
  }
}

TEST_F(ControllerPacing, RenderDelayIsShortenedFromTheNextWait) {
  abi::RenderStatistics statistics;
  statistics.drawTime = 3000;
  controller.updateRenderDelay(0.1, &statistics);
  EXPECT_DOUBLE_EQ(fields.render_delay_, 0.103);
  controller.paceVideoFrame(frameAt(controller.clockTime() + 0.3));
  EXPECT_NEAR(static_cast<double>(timer.sleptNs()) / 1e9, 0.3 - 0.103 - kTolerance, 0.0015);
  controller.updateRenderDelay(kNaN, nullptr);
  EXPECT_EQ(fields.render_delay_, 0.0);
  controller.setState(State::Running);
  EXPECT_EQ(fields.render_delay_, 0.0);
}

// A stop from another thread ends a wait in progress within one step; the resets may come meanwhile.
TEST(ControllerPacingThreads, StopEndsARunningWait) {
  MediaControlPush controller;
  MediaControlPushProbe::ClockFields fields = MediaControlPushProbe::clockFields(controller);
  std::atomic<bool> sleeping{false};
  PacingTime time;
  time.sleepUntil = [&](int64_t deadlineNs) {
    sleeping = true;
    sleepUntil(deadlineNs);
  };
  controller.setPacingTime(time);
  controller.startVideoClock();
  fields.state_ = State::Running;
  fields.video_started_ = true;
  std::atomic<bool> done{false};
  std::thread pacer([&] {
    controller.paceVideoFrame(frameAt(10.0));  // 10 s early: the budget is 1 s
    done = true;
  });
  ASSERT_TRUE(test::waitUntil([&] { return sleeping.load(); }));
  controller.resetSmoothing();
  controller.resetPlaybackClock();
  controller.setState(State::Stopped);
  EXPECT_TRUE(test::waitUntil([&] { return done.load(); }));
  pacer.join();
}

}  // namespace
}  // namespace zel
