#include "player/pacing/clock_smoother.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zel {
namespace {

constexpr int64_t kSecond = 1'000'000'000;

// After a first reading of 10 s, a second one dt later at rate 1 is expected at 10 + dt.
TEST(ClockSmoother, JumpsAndSlews) {
  const struct {
    const char* what;
    double dt, offset, expected;  // expected: relative to the prediction
  } cases[] = {
      {"0.15 s ahead is a jump, taken as it is", 1.0, 0.15, 0.15},
      {"0.15 s behind is a jump", 1.0, -0.15, -0.15},
      {"0.05 s ahead moves by 2 % of 1 s", 1.0, 0.05, 0.02},
      {"0.05 s behind moves by 2 % of 1 s", 1.0, -0.05, -0.02},
      {"0.05 s ahead after 0.5 s moves by 0.01", 0.5, 0.05, 0.01},
      {"a small difference is taken whole", 1.0, 0.005, 0.005},
      {"just past the jump threshold", 1.0, 0.1001, 0.1001},
      {"no time passed: the prediction stays", 0.0, 0.05, 0.0},
  };
  for (const auto& c : cases) {
    ClockSmoother smoother;
    EXPECT_EQ(smoother.smooth(10.0, kSecond, 1.0), 10.0) << c.what;
    const int64_t now = kSecond + static_cast<int64_t>(c.dt * 1e9);
    EXPECT_NEAR(smoother.smooth(10.0 + c.dt + c.offset, now, 1.0), 10.0 + c.dt + c.expected, 1e-9) << c.what;
  }
}

TEST(ClockSmoother, PredictsAtThePlaybackRate) {
  ClockSmoother smoother;
  smoother.smooth(4.0, 0, 2.0);
  // At rate 2 one second moves the clock by 2 s: a reading of 6.05 is 0.05 ahead, pulled in to 6.02.
  EXPECT_NEAR(smoother.smooth(6.05, kSecond, 2.0), 6.02, 1e-9);
}

TEST(ClockSmoother, ResetTakesTheNextReading) {
  ClockSmoother smoother;
  smoother.smooth(1.0, 0, 1.0);
  smoother.reset();
  EXPECT_FALSE(smoother.initialised());
  EXPECT_EQ(smoother.smooth(1.05, kSecond / 100, 1.0), 1.05);
  EXPECT_TRUE(smoother.initialised());
}

// A reading that is not a number must not stay in the prediction: the next good reading replaces it.
TEST(ClockSmoother, BadReadingIsReplacedByTheNext) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ClockSmoother smoother;
  smoother.smooth(1.0, 0, 1.0);
  EXPECT_TRUE(std::isnan(smoother.smooth(nan, kSecond, 1.0)));
  EXPECT_EQ(smoother.smooth(2.5, 2 * kSecond, 1.0), 2.5);
  EXPECT_NEAR(smoother.smooth(3.5, 3 * kSecond, 1.0), 3.5, 1e-9);
}

}  // namespace
}  // namespace zel
