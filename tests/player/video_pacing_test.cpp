/*
 * Tests how VideoPacing holds a video frame until its time: against the playback clock, against a
 * clock the application supplies, and at a fixed rate. The fixture joins a manual timer, a fake
 * host and the pacer, so a wait costs no real time: sleeps are recorded and move the clock on.
 * Tests set the host's fields first, make one pacing call, then check the recorded sleeps and the
 * returned time or drop flag. Because the timer and host outlive a loop pass, table-driven tests
 * clear the sleeps and put back host state before each case. Drop decisions run in a child
 * process, since they depend on an environment variable.
 */
#include "player/pacing/video_pacing.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include "support/child_process.h"
#include "tests/player/fake_pacing_host.h"
#include "tests/player/manual_timer.h"

namespace zel {
namespace {

// Nanoseconds in a millisecond, the unit of the timer's readings and sleeps.
constexpr int64_t kMs = 1'000'000;
// In seconds, about 4.17 ms. Leads and lateness below are multiples of it, or far larger.
constexpr double kTolerance = 1.0 / 240;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Playback 10 s in, on a manual clock: the host's wall clock reads 10 s now.
struct Pacing : ::testing::Test {
  // The order of these three matters: the host refers to the timer and the pacer to the host, so
  // each is built after, and destroyed before, what it uses.
  test::ManualTimer timer;
  test::FakePacingHost host{timer};
  VideoPacing pacing{host, this};
  Pacing() {
    host.base_ns = timer.nowNs() - 10'000 * kMs;
    // Gives the pacer the manual time source. The waits can then be measured through sleepsNs.
    pacing.setTime(timer.time());
  }
  // In media seconds, and read afresh at each call, so a target must be worked out after the
  // host's clock is set.
  double now() { return host.clockTime(); }
};

TEST_F(Pacing, EarlyFrameWaitsInStepsUntilItsTimeOrTheBudget) {
  // A running clock ends the wait one tolerance before the frame is due. A stalled one never gets
  // there, so a budget ends it: four times the lead, at most 1 s, less the render delay. For a
  // lead of 0.25 s and a delay of 0.1 s that is 1.0 - 0.1 = 0.9 s. At double rate the media time
  // passes in half the timer's time, about 0.148 s for 0.3 s.
  const struct {
    const char* what;
    double lead, renderDelay, rate;
    bool clockRuns;
    double expectedWait;  // s of the manual clock
  } cases[] = {
      {"0.3 s early, clock running", 0.3, 0, 1.0, true, 0.3 - kTolerance},
      {"0.3 s early, clock stalled: 4 x 0.3 capped at 1 s", 0.3, 0, 1.0, false, 1.0},
      {"0.2 s early, clock stalled: 0.8 s", 0.2, 0, 1.0, false, 0.8},
      {"0.25 s early with 0.1 s render delay, stalled: 0.9 s", 0.25, 0.1, 1.0, false, 0.9},
      {"0.2 s early with 0.1 s render delay", 0.2, 0.1, 1.0, true, 0.1 - kTolerance},
      {"0.3 s early at double rate", 0.3, 0, 2.0, true, (0.3 - kTolerance) / 2},
      {"0.1 s early with 0.1 s render delay: on time", 0.1, 0.1, 1.0, true, 0},
      {"on time", 0, 0, 1.0, true, 0},
      {"within the tolerance", 0.9 * kTolerance, 0, 1.0, true, 0},
      {"late", -5 * kTolerance, 0, 1.0, true, 0},
  };
  for (const auto& c : cases) {
    // Clock readings smoothed in the previous case would otherwise shift this one's start.
    pacing.resetSmoothing();
    timer.sleepsNs.clear();
    host.rate = c.rate;
    host.render_delay = c.renderDelay;
    // Keeps the clock at 10 s whatever the rate: at rate 2 the base lies 5 s back.
    host.base_ns = timer.nowNs() - static_cast<int64_t>(10'000 * kMs / c.rate);
    // Must come before now() below, which would otherwise read the clock frozen by an earlier
    // case.
    host.frozenClock.reset();
    if (!c.clockRuns) host.frozenClock = now();
    const SyncTime sync = pacing.waitSyncTime(now() + c.lead, kTolerance);
    EXPECT_FALSE(sync.drop) << c.what;
    EXPECT_NEAR(static_cast<double>(timer.sleptNs()) / 1e9, c.expectedWait, 0.0015) << c.what;
    // Short steps bound how long a stop, a seek or a wake can go unnoticed.
    EXPECT_LE(timer.longestSleepNs(), 50 * kMs) << c.what;
  }
}

// The time returned is the clock at the end of the wait, not at its start: for a target of 10.3 it
// lies between about 10.294 and 10.3.
TEST_F(Pacing, ReturnsTheSmoothedClockItWaitedFor) {
  const double target = now() + 0.3;
  const SyncTime sync = pacing.waitSyncTime(target, kTolerance);
  EXPECT_GE(sync.time, target - kTolerance - 0.002);
  EXPECT_LE(sync.time, target);
}

TEST_F(Pacing, FirstFrameAfterAResetIsNotDelayed) {
  host.video_started = false;
  const SyncTime sync = pacing.waitSyncTime(now() + 0.3, kTolerance);
  EXPECT_TRUE(timer.sleepsNs.empty());
  EXPECT_FALSE(sync.drop);
  EXPECT_NEAR(sync.time, 10.0, 1e-9);
}

// A stop ends the wait; the end of audio does not (the clock is the wall clock by then, and a frame
// handed on at once after audio ended showed the rest of a longer video at decoding speed).
TEST_F(Pacing, StoppedDoesNotWaitEndedAudioDoes) {
  const struct {
    const char* what;
    bool stopped;
    double audioTime;
    bool waits;
  } cases[] = {
      {"stopped", true, 5.0, false},
      {"audio ended", false, DBL_MAX, true},
      {"audio playing", false, 5.0, true},
  };
  for (const auto& c : cases) {
    timer.sleepsNs.clear();
    host.is_stopped = c.stopped;
    host.audio_time = c.audioTime;
    EXPECT_FALSE(pacing.waitSyncTime(now() + 0.3, kTolerance).drop) << c.what;
    EXPECT_EQ(!timer.sleepsNs.empty(), c.waits) << c.what;
  }
}

// At 50 ms a step at most, 0.3 s needs about six sleeps. Exactly one shows that the change made
// after the first sleep was seen before a second began.
TEST_F(Pacing, WaitEndsWhenPlaybackChangesMeanwhile) {
  const struct {
    const char* what;
    void (*change)(test::FakePacingHost&, VideoPacing&);
  } cases[] = {
      {"stop", [](test::FakePacingHost& h, VideoPacing&) { h.is_stopped = true; }},
      {"a seek resets the video", [](test::FakePacingHost& h, VideoPacing&) { h.video_started = false; }},
      {"a wake (a new frame rate)", [](test::FakePacingHost&, VideoPacing& p) { p.wake(); }},
      {"a new playback", [](test::FakePacingHost&, VideoPacing& p) { p.resetPlayback(); }},
  };
  for (const auto& c : cases) {
    // Undoes what the previous case's change left set; a host still stopped would not sleep at
    // all.
    host.is_stopped = false;
    host.audio_time = -1;
    host.video_started = true;
    timer.sleepsNs.clear();
    timer.afterSleep = [this, &c] { c.change(host, pacing); };
    pacing.waitSyncTime(now() + 0.3, kTolerance);
    EXPECT_EQ(timer.sleepsNs.size(), 1u) << c.what;
  }
}

// Each pacer leaves a long wait at its next step once woken: the application clock (50 ms steps towards a
// frame 5 s ahead) and a fixed rate of 0.1 fps (a 10 s frame in 10 ms steps).
TEST_F(Pacing, EveryPacerEndsItsWaitAtAWake) {
  const struct {
    const char* what;
    void (*pace)(Pacing&);
  } cases[] = {
      {"playback clock", [](Pacing& t) { t.pacing.waitSyncTime(t.now() + 0.9, kTolerance); }},
      {"application clock",
       [](Pacing& t) {
         t.host.sync_interval_ms = 50;
         // This clock stands at 1.0 and never reaches 6.0, so only the wake can end the wait
         // early.
         t.pacing.waitSyncCallback([] { return 1.0; }, 6.0);
       }},
      {"fixed rate",
       [](Pacing& t) {
         t.pacing.restartFixedClock();
         t.pacing.fixedRateClock(0.1);
       }},
  };
  for (const auto& c : cases) {
    timer.sleepsNs.clear();
    timer.afterSleep = [this] {
      // Wakes once, at the second sleep. A pacer that missed it would sleep on and the count would
      // pass 2; a wake left over from the case before would end the wait too soon.
      if (timer.sleepsNs.size() == 2) pacing.wake();
    };
    c.pace(*this);
    EXPECT_EQ(timer.sleepsNs.size(), 2u) << c.what;
  }
}

// Times and delays that are not numbers neither wait (a NaN step would reach the sleep) nor drop.
TEST_F(Pacing, NonFiniteTimesGoAtOnce) {
  // The finite target 10.3 is 0.3 s early and would normally wait, so the bad value alone must
  // prevent it. The infinite delay is negative because subtracting it makes the frame endlessly
  // early, the direction that could wait.
  const struct {
    const char* what;
    double target, renderDelay, rate, tolerance;
  } cases[] = {
      {"NaN timestamp", kNaN, 0, 1, kTolerance},        {"infinite timestamp", kInf, 0, 1, kTolerance},
      {"-infinite timestamp", -kInf, 0, 1, kTolerance}, {"NaN render delay", 10.3, kNaN, 1, kTolerance},
      {"infinite render delay", 10.3, -kInf, 1, kTolerance}, {"NaN rate", 10.3, 0, kNaN, kTolerance},
      {"NaN tolerance", 10.3, 0, 1, kNaN},
  };
  for (const auto& c : cases) {
    timer.sleepsNs.clear();
    host.render_delay = c.renderDelay;
    host.rate = c.rate;
    host.base_ns = timer.nowNs() - 10'000 * kMs;
    const SyncTime sync = pacing.waitSyncTime(c.target, c.tolerance);
    EXPECT_FALSE(sync.drop) << c.what;
    EXPECT_TRUE(timer.sleepsNs.empty()) << c.what;
  }
}

TEST_F(Pacing, SyncCallbackWaitsInIntervalSteps) {
  host.sync_interval_ms = 10;
  int reads = 0;
  const auto appClock = [&] {
    ++reads;
    return static_cast<double>(timer.nowNs()) / 1e9;
  };
  // Nine full 10 ms steps leave a last one of 5 ms.
  const double target = static_cast<double>(timer.nowNs()) / 1e9 + 0.095;
  const double b = pacing.waitSyncCallback(appClock, target);
  EXPECT_NEAR(b, target, 0.001);
  EXPECT_LE(timer.longestSleepNs(), 10 * kMs);
  // The last ms may be left out: under 1 ms to go the frame goes.
  EXPECT_GE(timer.sleptNs(), 94 * kMs);
  EXPECT_LE(timer.sleptNs(), 95 * kMs);
  // One read before the first sleep and one after each, so the value returned is never older than
  // the last sleep.
  EXPECT_EQ(reads, static_cast<int>(timer.sleepsNs.size()) + 1);
}

TEST_F(Pacing, SyncCallbackReadsOnceWhenItMayNotWait) {
  // In the first four cases the frame is 4 s early, so only the interval or the flag keeps it from
  // waiting.
  const struct {
    const char* what;
    int intervalMs;
    bool stopped, seeking, started;
    double target, clock;
  } cases[] = {
      {"interval 0", 0, false, false, true, 5.0, 1.0},
      {"stopped", 10, true, false, true, 5.0, 1.0},
      {"seeking", 10, false, true, true, 5.0, 1.0},
      {"first frame", 10, false, false, false, 5.0, 1.0},
      {"late", 10, false, false, true, 1.0, 5.0},
      {"under 1 ms to go", 10, false, false, true, 1.0005, 1.0},
      {"NaN target", 10, false, false, true, kNaN, 1.0},
      {"NaN clock", 10, false, false, true, 5.0, kNaN},
      {"infinite target", 10, false, false, true, kInf, 1.0},
  };
  for (const auto& c : cases) {
    timer.sleepsNs.clear();
    host.sync_interval_ms = c.intervalMs;
    host.is_stopped = c.stopped;
    host.seek_pending = c.seeking;
    host.video_started = c.started;
    int reads = 0;
    const double b = pacing.waitSyncCallback(
        [&] {
          ++reads;
          return c.clock;
        },
        c.target);
    EXPECT_EQ(reads, 1) << c.what;
    EXPECT_TRUE(timer.sleepsNs.empty()) << c.what;
    // NaN compares unequal to itself, hence the separate check.
    EXPECT_TRUE(b == c.clock || (std::isnan(b) && std::isnan(c.clock))) << c.what;
  }
}

// Jitter compares the timer's step with the timestamps' step: 48 ms against 40 ms gives 8 ms.
TEST_F(Pacing, JitterAndDropCountsStartAfreshWithPlayback) {
  pacing.updateJitter(1.0, 1.0);
  timer.advanceMs(48);
  pacing.updateJitter(1.04, 1.0);
  EXPECT_NEAR(pacing.takeLargestJitterMs(), 8.0, 1e-6);
  // No timer time has passed for 40 ms of media, so a large jitter is pending that resetPlayback
  // must discard. The next update then only sets a new baseline and reports 0.
  pacing.updateJitter(1.08, 1.0);
  timer.advanceMs(30);
  pacing.resetPlayback();
  pacing.updateJitter(1.12, 1.0);
  EXPECT_EQ(pacing.takeLargestJitterMs(), 0.0);
  EXPECT_EQ(pacing.drops(), 0);
}

// Late frames 20 tolerances behind their time, decided in a child whose VO_DROP the parent sets: the
// child prints "Y" for each drop request and "N" for each frame presented.
TEST(PacingChild, DISABLED_LateFrames) {
  test::ManualTimer timer;
  test::FakePacingHost host{timer};
  VideoPacing pacing{host, &host};
  pacing.setTime(timer.time());
  host.base_ns = timer.nowNs() - 10'000 * kMs;
  std::string answers;
  for (int i = 0; i < 20; ++i) {
    timer.advanceMs(40);
    // About 83 ms late; the frames after this loop are at most about 41 ms late, under ten
    // tolerances.
    const double late = host.clockTime() - 20 * kTolerance;
    answers += pacing.waitSyncTime(late, kTolerance).drop ? 'Y' : 'N';
  }
  // Frames on time or a little late never drop.
  for (double lead : {0.0, -5 * kTolerance, -9.9 * kTolerance})
    answers += pacing.waitSyncTime(host.clockTime() + lead, kTolerance).drop ? 'Y' : 'N';
  EXPECT_TRUE(timer.sleepsNs.empty());
  ::zel::test::printChildValue("answers", answers);
  ::zel::test::printChildValue("drops", std::to_string(pacing.drops()));
}

TEST(VideoPacing, LateFramesDropOnlyAsVoDropAllows) {
  const struct {
    const char* what;
    ::zel::test::EnvSetting env;
    std::string answers;
  } cases[] = {
      {"VO_DROP unset", {"VO_DROP", "", true}, std::string(23, 'N')},
      {"VO_DROP=0", {"VO_DROP", "0"}, std::string(23, 'N')},
      {"VO_DROP=-1", {"VO_DROP", "-1"}, std::string(23, 'N')},
      {"VO_DROP=0.5", {"VO_DROP", "0.5"}, "YNYNYNYNYNYNYNYNYNYNNNN"},
  };
  for (const auto& c : cases) {
    const ::zel::test::ChildResult r = ::zel::test::runTestInChild("PacingChild.DISABLED_LateFrames", {c.env});
    ASSERT_EQ(r.exitCode, 0) << c.what << "\n" << r.output;
    const std::string answers = ::zel::test::childValue(r.output, "answers");
    EXPECT_EQ(answers, c.answers) << c.what;
    // Two drops never follow each other, so the picture keeps moving however late it runs.
    EXPECT_EQ(answers.find("YY"), std::string::npos) << c.what;
  }
}

}  // namespace
}  // namespace zel
