// The output times of an audio transform checked against the packet times it was given.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "mf/mft_output_times.h"

namespace zel {
namespace {

constexpr double kFrame = 1024.0 / 48000;  // one AAC frame

int64_t unitsOf(double seconds) { return static_cast<int64_t>(seconds * 1e7); }

// Wine's transform hands a negative time back as the unsigned value of its 64 bits, in 100-ns units of
// a nanosecond count: (2^64 - 21.3 ms in ns) / 100.
constexpr int64_t kWrappedFirstTime = static_cast<int64_t>((UINT64_MAX - 21333333ull) / 100);

TEST(MFTOutputTimes, TimesOutsideThePacketsGivenTakeTheWaitingPacketsTime) {
  struct Case {
    const char* name;
    std::vector<double> given;
    int64_t output;
    double seconds;
    bool replaced;
  };
  const Case cases[] = {
      {"no packet given: the sample's time stands", {}, unitsOf(5.0), 5.0, false},
      {"a negative time read signed", {-kFrame, 0.0}, unitsOf(-kFrame), -kFrame, false},
      {"the wrapped first time takes the first packet's", {-kFrame, 0.0}, kWrappedFirstTime, -kFrame, true},
      {"within the delay before the first packet", {1.0}, unitsOf(1.0 - kFrame), 1.0 - kFrame, false},
      {"within the delay after the last packet", {1.0, 1.0 + kFrame}, unitsOf(1.0 + 2 * kFrame),
       1.0 + 2 * kFrame, false},
      {"past the delay after the last packet", {1.0, 1.0 + kFrame}, unitsOf(1.5), 1.0, true},
      {"an hour before the first packet", {2.0}, unitsOf(2.0 - 3600), 2.0, true},
      {"the most negative time", {0.5}, INT64_MIN, 0.5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MFTOutputTimes times(kFrame);
    for (double t : c.given) times.given(t, kFrame);
    const MFTOutputTimes::Time t = times.outputTime(c.output);
    EXPECT_NEAR(t.seconds, c.seconds, 1e-6);
    EXPECT_EQ(t.replaced, c.replaced);
  }
}

TEST(MFTOutputTimes, AReplacedTimeIsTheOldestPacketWithoutOutput) {
  MFTOutputTimes times(kFrame);
  for (int i = 0; i < 4; ++i) times.given(i * kFrame, kFrame);
  EXPECT_NEAR(times.outputTime(unitsOf(0.0)).seconds, 0.0, 1e-6);
  EXPECT_NEAR(times.outputTime(unitsOf(kFrame)).seconds, kFrame, 1e-6);
  const MFTOutputTimes::Time bad = times.outputTime(kWrappedFirstTime);
  EXPECT_TRUE(bad.replaced);
  EXPECT_NEAR(bad.seconds, 2 * kFrame, 1e-6) << "packets 0 and 1 gave theirs";
  EXPECT_NEAR(times.outputTime(INT64_MAX).seconds, 3 * kFrame, 1e-6);
}

TEST(MFTOutputTimes, AResetForgetsThePacketsAndALongPacketWidensTheDelay) {
  MFTOutputTimes times(kFrame);
  times.given(7.0, kFrame);
  times.reset();
  EXPECT_FALSE(times.outputTime(unitsOf(5.0)).replaced) << "after a seek back the old packets count no more";
  times.given(5.0, kFrame);
  EXPECT_TRUE(times.outputTime(unitsOf(5.5)).replaced);
  times.given(5.0 + kFrame, 1.0);  // a packet a second long
  EXPECT_FALSE(times.outputTime(unitsOf(5.5)).replaced);
  times.given(NAN, kFrame);
  EXPECT_FALSE(times.outputTime(unitsOf(5.9)).replaced) << "a packet without time is not noted";
}

}  // namespace
}  // namespace zel
