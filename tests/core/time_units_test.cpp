// Seconds to milliseconds at the edges that a cast alone would make undefined.
#include "core/time_units.h"

#include <gtest/gtest.h>

#include <limits>

namespace zel {
namespace {

TEST(TimeUnits, SecondsToMsTruncatesAndSaturates) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double seconds;
    int64_t ms;
  } cases[] = {{1.5, 1500},        {0.0019, 1},          {-0.0019, -1},         {-2.5, -2500},
               {1e300, INT64_MAX}, {kInf, INT64_MAX},    {-kInf, INT64_MIN},    {-1e300, INT64_MIN},
               {9.2e15, INT64_MAX}, {9.1e15, 9100000000000000000}, {-0.0015, -1},         {0.0009, 0}};
  for (const auto& c : cases) EXPECT_EQ(secondsToMs(c.seconds), c.ms) << c.seconds;
  EXPECT_EQ(secondsToMs(kNaN), 0);
  EXPECT_EQ(secondsToMs(kNaN, -7), -7);
  static_assert(secondsToMs(0.25) == 250);
}

// Microseconds and any other unit follow the same rule; a saturated value is told apart from a time.
TEST(TimeUnits, SecondsToUsAndUnitsSaturate) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double seconds;
    int64_t us;
  } cases[] = {{1.5, 1500000},          {1e-7, 0},          {-1e-7, 0},          {1e17, INT64_MAX},
               {-1e17, INT64_MIN},      {kInf, INT64_MAX},  {-kInf, INT64_MIN},  {9.2e12, INT64_MAX},
               {-9.2e12, INT64_MIN},    {9.1e12, 9100000000000000000}, {-9.1e12, -9100000000000000000},
               {1e300, INT64_MAX},      {-1e300, INT64_MIN}};
  for (const auto& c : cases) {
    EXPECT_EQ(secondsToUs(c.seconds), c.us) << c.seconds;
    EXPECT_EQ(secondsToUnits(c.seconds, 1e6), c.us) << c.seconds;
    EXPECT_EQ(saturated(secondsToUs(c.seconds)), c.us == INT64_MAX || c.us == INT64_MIN) << c.seconds;
  }
  EXPECT_EQ(secondsToUs(kNaN), 0);
  EXPECT_EQ(secondsToUs(kNaN, INT64_MIN), INT64_MIN);
  // A unit count that overflows the product saturates too (90 kHz ticks of a huge time).
  EXPECT_EQ(secondsToUnits(1.1e14, 90000.0), INT64_MAX);
  EXPECT_EQ(secondsToUnits(2.0, 90000.0), 180000);
  static_assert(secondsToUs(0.25) == 250000);
}

TEST(TimeUnits, SecondsToNearestMsRoundsAndSaturates) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double seconds;
    int64_t ms;
  } cases[] = {{1.001, 1001},        {1.0009999, 1001},    {0.9994, 999},      {0.0005, 1},
               {0.00049, 0},         {-0.0019, -2},        {-0.0004, 0},       {0.12, 120},
               {1e300, INT64_MAX},   {kInf, INT64_MAX},    {-kInf, INT64_MIN}, {9.2e15, INT64_MAX}};
  for (const auto& c : cases) EXPECT_EQ(secondsToNearestMs(c.seconds), c.ms) << c.seconds;
  EXPECT_EQ(secondsToNearestMs(kNaN, -7), -7);
  // Every frame time of a 30000/1001 fps clip answers the millisecond nearest to it (every 30th from the
  // 15th lies on a half, which either side may hold).
  for (int64_t i = 0; i < 3000; ++i) {
    if (i % 30 == 15) continue;
    const double t = static_cast<double>(i) * 1001.0 / 30000.0;
    EXPECT_EQ(secondsToNearestMs(t), (i * 1001 * 1000 + 15000) / 30000) << i;
  }
}

}  // namespace
}  // namespace zel
