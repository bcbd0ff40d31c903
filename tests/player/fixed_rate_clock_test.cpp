#include "player/pacing/fixed_rate_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/player/fake_pacing_host.h"
#include "tests/player/manual_timer.h"

namespace zel {
namespace {

constexpr int64_t kMs = 1'000'000;

// A rate is kept from one frame in 10 s to one frame a ms; any other is refused (0: the clock paces).
TEST(FixedRateClock, FrameRatesWithoutAFrameLengthAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float fps, stored;
    int64_t frameMs;
  } cases[] = {
      {25.0f, 25.0f, 40},    {30.0f, 30.0f, 33},        {0.1f, 0.1f, 9999}, {1000.0f, 1000.0f, 1},
      {2000.0f, 0.0f, 0},    {0.001f, 0.0f, 999999},   {0.09f, 0.0f, 11111}, {nan, 0.0f, 0},
      {inf, 0.0f, 0},        {-inf, 0.0f, 0},           {0.0f, 0.0f, 0},     {-1.0f, 0.0f, 0},
      {-0.0f, 0.0f, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fixedFrameRate(c.fps), c.stored) << c.fps;
    EXPECT_EQ(fixedFrameMs(c.fps), c.frameMs) << c.fps;
  }
  // A denormal rate would make a frame last past the int64 range: one day at most.
  EXPECT_EQ(fixedFrameMs(std::numeric_limits<double>::denorm_min()), 24 * 3600 * 1000);
}

struct FixedRatePacing : ::testing::Test {
  test::ManualTimer timer;
  test::FakePacingHost host{timer};
  VideoPacing pacing{host, this};
  FixedRatePacing() {
    pacing.setTime(timer.time());
    pacing.restartFixedClock();
  }
};

TEST_F(FixedRatePacing, WaitsOneFrameInStepsOf10MsAtMost) {
  const double first = pacing.fixedRateClock(25);
  EXPECT_EQ(timer.sleptNs(), 40 * kMs);
  EXPECT_LE(timer.longestSleepNs(), 10 * kMs);
  EXPECT_NEAR(first, 0.04, 1e-9);
  // 25 ms of decoding later the next frame waits only the remaining 15 ms.
  timer.sleepsNs.clear();
  timer.advanceMs(25);
  EXPECT_NEAR(pacing.fixedRateClock(25), 0.08, 1e-9);
  EXPECT_EQ(timer.sleptNs(), 15 * kMs);
}

TEST_F(FixedRatePacing, LateFrameCarriesItsDelayToTheNext) {
  pacing.fixedRateClock(25);
  timer.advanceMs(50);  // 10 ms late
  EXPECT_NEAR(pacing.fixedRateClock(25), 0.04 + 0.05 + 0.01, 1e-9);
  // The carry lets the next frame go 10 ms early.
  timer.sleepsNs.clear();
  timer.advanceMs(30);
  EXPECT_NEAR(pacing.fixedRateClock(25), 0.04 + 0.05 + 0.03, 1e-9);
  EXPECT_TRUE(timer.sleepsNs.empty());
}

TEST_F(FixedRatePacing, GapBeyond120MsChangesNeitherCarryNorClock) {
  const struct {
    int64_t gapMs;
    double expected;  // after a first frame at 0.04
  } cases[] = {
      {120, 0.04 + 0.12 + 0.08},  // 80 ms late: the edge still counts
      {121, 0.04},
      {5000, 0.04},
  };
  for (const auto& c : cases) {
    pacing.resetPlayback();
    pacing.restartFixedClock();
    ASSERT_NEAR(pacing.fixedRateClock(25), 0.04, 1e-9);
    timer.advanceMs(c.gapMs);
    timer.sleepsNs.clear();
    EXPECT_NEAR(pacing.fixedRateClock(25), c.expected, 1e-9) << c.gapMs;
    EXPECT_TRUE(timer.sleepsNs.empty()) << c.gapMs;
  }
}

TEST_F(FixedRatePacing, RefusedRatesDoNotWait) {
  const double rates[] = {std::numeric_limits<double>::quiet_NaN(), 0.0, -1.0,
                          std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (double fps : rates) {
    timer.sleepsNs.clear();
    EXPECT_TRUE(std::isfinite(pacing.fixedRateClock(fps))) << fps;
    EXPECT_TRUE(timer.sleepsNs.empty()) << fps;
  }
}

TEST_F(FixedRatePacing, StopEndsTheWait) {
  timer.afterSleep = [this] { host.is_stopped = true; };
  pacing.fixedRateClock(0.5);  // 2 s frames
  EXPECT_EQ(timer.sleepsNs.size(), 1u);
}

}  // namespace
}  // namespace zel
