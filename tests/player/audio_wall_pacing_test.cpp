// Audio held to the wall clock on a manual clock: real-time pace with a lead, new starts after a jump, a
// late frame or a restart, the rate, and waits that a stop or a seek ends.
#include "player/pacing/audio_wall_pacing.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/player/fake_pacing_host.h"
#include "tests/player/manual_timer.h"

namespace zel {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr double kFrame = 0.02;  // 960 samples at 48 kHz

struct AudioPacing : ::testing::Test {
  test::ManualTimer timer;
  test::FakePacingHost host{timer};
  AudioWallPacing pacing{host};
  AudioPacing() { pacing.setTime(timer.time()); }
  // Frames from `from` s for `seconds`, back to back.
  void frames(double from, double seconds) {
    for (double t = from; t < from + seconds - 1e-9; t += kFrame) pacing.pace(t);
  }
};

TEST_F(AudioPacing, FramesGoInRealTimeAheadByTheLeadAtMost) {
  for (double rate : {1.0, 2.0, 0.5}) {
    SCOPED_TRACE(rate);
    test::ManualTimer t;
    test::FakePacingHost h{t};
    h.rate = rate;
    AudioWallPacing p{h};
    p.setTime(t.time());
    const int64_t start = t.nowNs();
    for (int i = 0; i < 100; ++i) p.pace(i * kFrame);  // 2 s of audio
    // The last frame (1.98 s) goes kAheadSeconds before it is due.
    const double expected = (99 * kFrame) / rate - AudioWallPacing::kAheadSeconds;
    EXPECT_NEAR(static_cast<double>(t.nowNs() - start) / 1e9, expected, 1e-3);
    EXPECT_LE(t.longestSleepNs(), 50 * kMs);
  }
}

TEST_F(AudioPacing, AJumpALateFrameOrARestartStartsAgainFromTheFrame) {
  const struct {
    const char* what;
    double nextTs;      // after 1 s of frames from 0
    int64_t pauseMs;    // wall time that passes before it
    bool restart;
  } cases[] = {
      {"a jump 5 s ahead", 6.0, 0, false},
      {"a jump back", 0.2, 0, false},
      {"the next frame after a 2 s pause", 1.0, 2000, false},
      {"a restart before a frame 0.3 s ahead", 1.3, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::ManualTimer t;
    test::FakePacingHost h{t};
    AudioWallPacing p{h};
    p.setTime(t.time());
    for (int i = 0; i < 50; ++i) p.pace(i * kFrame);
    t.advanceMs(c.pauseMs);
    if (c.restart) p.restart();
    const size_t sleepsBefore = t.sleepsNs.size();
    p.pace(c.nextTs);
    EXPECT_EQ(t.sleepsNs.size(), sleepsBefore) << "the new start does not wait";
    // From the new start the pace is real time again: 1 s more of frames takes 1 s less the lead.
    const int64_t start = t.nowNs();
    for (int i = 1; i <= 50; ++i) p.pace(c.nextTs + i * kFrame);
    EXPECT_NEAR(static_cast<double>(t.nowNs() - start) / 1e9, 50 * kFrame - AudioWallPacing::kAheadSeconds, 1e-3);
  }
}

TEST_F(AudioPacing, AStopOrAPendingSeekEndsTheWaitAndANonFiniteTimeDoesNotWait) {
  frames(0, 0.5);
  for (bool seek : {false, true}) {
    SCOPED_TRACE(seek ? "seek" : "stop");
    host.is_stopped = host.seek_pending = false;
    pacing.restart();
    pacing.pace(0);
    timer.sleepsNs.clear();
    timer.afterSleep = [&] { (seek ? host.seek_pending : host.is_stopped) = true; };
    pacing.pace(0.9);  // 0.8 s to wait
    EXPECT_EQ(timer.sleepsNs.size(), 1u);
    timer.afterSleep = nullptr;
  }
  host.is_stopped = host.seek_pending = false;
  timer.sleepsNs.clear();
  pacing.pace(std::numeric_limits<double>::quiet_NaN());
  pacing.pace(std::numeric_limits<double>::infinity());
  EXPECT_TRUE(timer.sleepsNs.empty());
}

}  // namespace
}  // namespace zel
