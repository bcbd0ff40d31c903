/*
 * Checks how the limiter spreads permitted drops over a run of decisions and what its counters
 * keep. Each test feeds one limiter a ratio several times through decide and reads the answers as
 * a string of Y and N. The limiter carries state between calls, so the order of the calls matters:
 * a changed ratio begins a new pattern, while the total of drops runs on until reset.
 */
#include "player/pacing/drop_rate_limiter.h"

#include <gtest/gtest.h>

#include <string>

#include "support/log_capture.h"

namespace zel {
namespace {

// "Y" for an allowed drop, "N" for a kept frame.
std::string decide(DropRateLimiter& limiter, float x, int count) {
  std::string answers;
  for (int i = 0; i < count; ++i) answers += limiter.allow(x) ? 'Y' : 'N';
  return answers;
}

TEST(DropRateLimiter, ShareOfDropsStaysAtTheRatio) {
  const struct {
    float x;
    int decisions;
    int maxRun;       // longest run of drops (float counts round a run of 3 up to 4 now and then)
    int expectedMin;  // at least this many drops
  } cases[] = {
      {0.5f, 1000, 1, 500}, {0.25f, 1000, 1, 250}, {0.75f, 1000, 4, 750}, {1.0f, 100, 100, 100},
  };
  for (const auto& c : cases) {
    DropRateLimiter limiter;
    const std::string answers = decide(limiter, c.x, c.decisions);
    int drops = 0, run = 0, longest = 0;
    for (char a : answers) {
      drops += a == 'Y';
      run = a == 'Y' ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    EXPECT_LE(longest, c.maxRun) << c.x << ": " << answers.substr(0, 40);
    EXPECT_GE(drops, c.expectedMin) << c.x;
    // The one extra allows for a pattern that opens with a drop: at 0.5, 1000 decisions may give
    // 501.
    EXPECT_LE(drops, static_cast<int>(c.x * c.decisions) + 1) << c.x;
    EXPECT_EQ(limiter.drops(), drops);
  }
}

TEST(DropRateLimiter, HalfDropsEverySecondDecision) {
  DropRateLimiter limiter;
  EXPECT_EQ(decide(limiter, 0.5f, 8), "YNYNYNYN");
}

TEST(DropRateLimiter, NewRatioStartsAfreshAndIsLogged) {
  test::LogCapture log;
  DropRateLimiter limiter;
  decide(limiter, 0.5f, 3);
  EXPECT_FALSE(log.containing("expected drop rate: 0.000000 => 0.500000").empty());
  EXPECT_EQ(decide(limiter, 0.25f, 4), "YNNN");
  EXPECT_FALSE(log.containing("expected drop rate: 0.500000 => 0.250000").empty());
  // The total spans both ratios: two drops from YNY and one from YNNN.
  EXPECT_EQ(limiter.drops(), 3);
}

TEST(DropRateLimiter, RestartKeepsTheDropCount) {
  DropRateLimiter limiter;
  decide(limiter, 0.5f, 4);
  limiter.restartRatio();
  EXPECT_EQ(limiter.ratio(), 0.0f);
  EXPECT_EQ(limiter.decisions(), 0.0f);
  EXPECT_EQ(limiter.expectedRatio(), 0.0f);
  // YNYN made two drops; restartRatio clears the ratio and the decisions but not these.
  EXPECT_EQ(limiter.drops(), 2);
  limiter.reset();
  EXPECT_EQ(limiter.drops(), 0);
}

}  // namespace
}  // namespace zel
