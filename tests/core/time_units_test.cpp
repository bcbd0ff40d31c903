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

}  // namespace
}  // namespace zel
