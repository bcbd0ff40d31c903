/*
 * Checks the arithmetic that decides when a picture is due: the wall and audio clocks, how early a
 * picture may come, and the delay added for rendering.
 */
#include "player/pacing/playback_clock.h"

#include <gtest/gtest.h>

#include <limits>

#include "zel/video_renderer.h"

namespace zel {
namespace {

constexpr int64_t kMs = 1'000'000;

TEST(PlaybackClock, WallClockRunsInWholeMsAtTheRate) {
  // Elapsed time is cut to whole milliseconds towards zero before the rate applies: 1500.999999 ms
  // gives 1.5 s, and one nanosecond short of -1 ms gives 0.
  const struct {
    int64_t elapsedNs;
    double rate, expected;
  } cases[] = {
      {1500 * kMs, 1.0, 1.5},      {1500 * kMs + 999'999, 1.0, 1.5}, {-1 * kMs + 1, 1.0, 0.0},
      {-1500 * kMs, 1.0, -1.5},    {1000 * kMs, 2.0, 2.0},           {1000 * kMs, 0.5, 0.5},
      {999'999, 1.0, 0.0},
  };
  for (const auto& c : cases) {
    const int64_t base = 7'000 * kMs;
    EXPECT_DOUBLE_EQ(wallClockTime(base + c.elapsedNs, base, c.rate), c.expected) << c.elapsedNs << " " << c.rate;
  }
}

TEST(PlaybackClock, AudioClockFollowsTheRendererUnlessSeeking) {
  EXPECT_DOUBLE_EQ(audioClockTime(false, 3.0, 1250), 1.25);
  EXPECT_DOUBLE_EQ(audioClockTime(true, 3.0, 1250), 3.0);
  // While seeking, the seek target replaces the renderer's 1250 ms, and a negative or NaN target
  // counts as 0.
  EXPECT_DOUBLE_EQ(audioClockTime(true, -1.0, 1250), 0.0);
  EXPECT_DOUBLE_EQ(audioClockTime(true, std::numeric_limits<double>::quiet_NaN(), 1250), 0.0);
}

TEST(PlaybackClock, ToleranceIsOneDeviceBufferAtMost) {
  // 256 samples at 48 kHz last 5.33 ms and are capped at 1/240 s, about 4.17 ms; 128 samples last
  // 2.67 ms and stay. Without the audio clock the buffer is ignored.
  const struct {
    bool audioClock;
    int samples, rate;
    double expected;
  } cases[] = {
      {true, 256, 48000, 1.0 / 240},  // 5.33 ms of buffer
      {true, 4096, 48000, 1.0 / 240},
      {true, 128, 48000, 128.0 / 48000},
      {true, 128, 0, 0.0},
      {true, 128, -48000, 0.0},
      {false, 128, 48000, 1.0 / 240},
      {false, 0, 0, 1.0 / 240},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(pacingTolerance(c.audioClock, deviceBufferSeconds(c.samples, c.rate)), c.expected)
        << c.samples << "@" << c.rate;
  EXPECT_NEAR(pacingTolerance(true, deviceBufferSeconds(128, 48000)), 0.00267, 0.000005);
}

TEST(PlaybackClock, RenderDelayAddsTheRendererTimesUpTo10Ms) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  abi::RenderStatistics fast;
  fast.drawTime = 1500;
  fast.gpuTime = 500;
  abi::RenderStatistics slow;
  slow.drawTime = 30000;
  slow.gpuTime = 4000;
  // The slow renderer's 30000 + 4000 microseconds are capped at 10 ms, so 0.016 becomes 0.026. A
  // present delay that is NaN or infinite counts as 0.
  const struct {
    double present;
    const abi::RenderStatistics* stats;
    double expected;
  } cases[] = {
      {0.0, nullptr, 0.0}, {0.016, nullptr, 0.016}, {0.0, &fast, 0.002}, {0.016, &slow, 0.026},
      {nan, &fast, 0.002}, {inf, nullptr, 0.0},     {-inf, &slow, 0.01},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(renderDelayAfterPresent(c.present, c.stats), c.expected) << c.present;
}

}  // namespace
}  // namespace zel
