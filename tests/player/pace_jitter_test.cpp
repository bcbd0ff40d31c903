/*
 * Checks that PaceJitter compares the wall time between two frames with their media step divided
 * by the rate, and keeps the largest difference until it is taken.
 */
#include "player/pacing/pace_jitter.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

constexpr int64_t kMs = 1'000'000;

TEST(PaceJitter, LargestStrayOfFrameSteps) {
  // At rate 2 a media step of 80 ms is due after 40 ms, so 40 ms of wall time strays by 0.
  const struct {
    const char* what;
    double t0, t1, rate;
    int64_t wallMs;
    double expectedMs;
  } cases[] = {
      {"40 ms frames 45 ms apart", 1.0, 1.04, 1.0, 45, 5.0},
      {"40 ms frames 35 ms apart", 1.0, 1.04, 1.0, 35, 5.0},
      {"double rate halves the media step", 1.0, 1.08, 2.0, 40, 0.0},
      {"a step back does not count", 1.04, 1.0, 1.0, 40, 0.0},
      {"a step of 1 s or more does not count", 1.0, 2.0, 1.0, 10, 0.0},
      {"a rate of 0 counts as 0.01", 1.0, 1.001, 0.0, 100, 0.0},
  };
  for (const auto& c : cases) {
    PaceJitter jitter;
    jitter.update(c.t0, c.rate, 0);
    jitter.update(c.t1, c.rate, c.wallMs * kMs);
    EXPECT_NEAR(jitter.largestMs(), c.expectedMs, 1e-6) << c.what;
  }
}

TEST(PaceJitter, KeepsTheLargestUntilTaken) {
  PaceJitter jitter;
  jitter.update(0.0, 1.0, 0);
  jitter.update(0.04, 1.0, 50 * kMs);  // 10 ms
  jitter.update(0.08, 1.0, 92 * kMs);  // 2 ms
  EXPECT_NEAR(jitter.takeLargestMs(), 10.0, 1e-6);
  EXPECT_EQ(jitter.largestMs(), 0.0);
}

TEST(PaceJitter, ForgottenFrameStartsNoStep) {
  PaceJitter jitter;
  jitter.update(0.0, 1.0, 0);
  jitter.forgetLastFrame();
  jitter.update(0.04, 1.0, 500 * kMs);
  EXPECT_EQ(jitter.largestMs(), 0.0);
  // The frame at 500 ms only became the new base, so this step is 47 ms of wall time against 40 ms
  // of media: 7 ms.
  jitter.update(0.08, 1.0, 547 * kMs);
  EXPECT_NEAR(jitter.largestMs(), 7.0, 1e-6);
}

}  // namespace
}  // namespace zel
