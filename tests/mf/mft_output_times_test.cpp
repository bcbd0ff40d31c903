// The output times of a transform checked against the packet times it was given.
#include <gtest/gtest.h>

#include <algorithm>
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

constexpr double kPicture = 0.04;  // 25 pictures a second

// Presentation indexes of a group of pictures in decode order: I0 P3 B1 B2 P6 B4 B5 ...
std::vector<int> decodeOrder(int first, int count) {
  std::vector<int> order;
  for (int k = 0; k < count; k += 3) {
    order.push_back(first + (k == 0 ? 0 : k));
    if (k == 0) continue;
    order.push_back(first + k - 2);
    order.push_back(first + k - 1);
  }
  return order;
}

// Pictures come in presentation order while packets go in decode order. After a flush Wine's H.264
// transform stamps the new pictures with the last time it gave before; later pictures get times that
// near their own by half a picture each, until they meet.
TEST(MFTOutputTimes, PicturesTakeTheirPacketsTimesInPresentationOrder) {
  struct Case {
    const char* name;
    int first;        // presentation index of the first packet (its group starts there)
    double plateau;   // outputs carry at least this time (the transform's last before a flush); 0: none
    int catchUpFrom;  // from this picture on the stamps near the pictures' own times (-1: never)
  };
  const Case cases[] = {
      {"plain playback", 0, 0, -1},
      {"after a seek back from 7.72 s to 5 s", 125, 7.72, -1},
      {"after a seek within a group, from 4.6 s to 5.2 s", 125, 5.24, -1},
      {"after a seek forward", 250, 7.72, -1},
      {"after a seek back from 9.04 s to 1 s, stamps catching up", 25, 9.04, 210},
      {"after a seek back, stamps catching up at once", 125, 6.0, 125},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stamp = [&](int picture) {
      const double own = picture * kPicture;
      if (c.catchUpFrom >= 0 && picture >= c.catchUpFrom)
        return std::max(own, c.plateau + kPicture * (1 + (picture - c.catchUpFrom) / 2));
      return std::max(own, c.plateau);
    };
    MFTOutputTimes times(kPicture);
    // The transform's last output before the flush, dropped as of input from before it.
    if (c.plateau > 0) times.dropped(std::llround(c.plateau * 1e7));
    const std::vector<int> order = decodeOrder(c.first, 225);
    int outputs = 0, replaced = 0, astray = 0, stampedWrongly = 0;
    // A transform that holds four packets: the picture k comes once packet k + 4 (in decode order) went in.
    auto pull = [&](int upTo) {
      for (; outputs <= upTo; ++outputs) {
        const int picture = c.first + outputs;
        const double stamped = stamp(picture);
        if (std::fabs(stamped - picture * kPicture) > 1e-6) ++stampedWrongly;
        const MFTOutputTimes::Time t = times.outputTime(std::llround(stamped * 1e7));
        EXPECT_NEAR(t.seconds, picture * kPicture, 1e-6) << "picture " << picture;
        replaced += t.replaced;
        astray += t.astray;
      }
    };
    for (size_t i = 0; i < order.size(); ++i) {
      times.given(order[i] * kPicture, kPicture);
      if (i >= 4) pull(static_cast<int>(i) - 4);
    }
    pull(static_cast<int>(order.size()) - 1);
    EXPECT_GE(replaced, stampedWrongly);
    EXPECT_EQ(astray, stampedWrongly > 0 ? 1 : 0) << "one run of replaced times";
  }
}

TEST(MFTOutputTimes, ARepeatedTimeTakesTheOldestWaitingPacketsTime) {
  MFTOutputTimes times(kPicture);
  for (int k : {0, 3, 1, 2}) times.given(k * kPicture, kPicture);
  EXPECT_FALSE(times.outputTime(unitsOf(0.0)).replaced);
  const MFTOutputTimes::Time again = times.outputTime(unitsOf(0.0));
  EXPECT_TRUE(again.replaced) << "two pictures never share a time";
  EXPECT_NEAR(again.seconds, kPicture, 1e-6);
  EXPECT_NEAR(times.outputTime(unitsOf(2 * kPicture)).seconds, 2 * kPicture, 1e-6);
  times.flushed();
  times.given(5.0, kPicture);
  times.given(5.0 + kPicture, kPicture);
  EXPECT_TRUE(times.outputTime(unitsOf(2 * kPicture)).replaced) << "outside the packets given since the flush";
  times.dropped(unitsOf(5.0));
  EXPECT_NEAR(times.outputTime(unitsOf(5.0)).seconds, 5.0 + kPicture, 1e-6) << "the dropped output's time again";
  times.reset();
  times.given(0.0, kPicture);
  EXPECT_FALSE(times.outputTime(unitsOf(0.0)).replaced) << "a reset forgets the last output";
}

TEST(MFTOutputTimes, AResetForgetsThePacketsAndALongPacketWidensTheDelay) {
  MFTOutputTimes times(kFrame);
  times.given(7.0, kFrame);
  times.reset();
  EXPECT_FALSE(times.outputTime(unitsOf(5.0)).replaced) << "after a seek back the old packets count no more";
  times.flushed();
  times.given(7.0, kFrame);
  EXPECT_TRUE(times.outputTime(unitsOf(5.0)).replaced) << "nor after a flush";
  times.reset();
  times.given(5.0, kFrame);
  EXPECT_TRUE(times.outputTime(unitsOf(5.5)).replaced);
  times.flushed();  // the transform's times are believed again
  times.given(5.0, kFrame);
  times.given(5.0 + kFrame, 1.0);  // a packet a second long
  EXPECT_FALSE(times.outputTime(unitsOf(5.6)).replaced);
  times.given(NAN, kFrame);
  EXPECT_FALSE(times.outputTime(unitsOf(5.9)).replaced) << "a packet without time is not noted";
}

}  // namespace
}  // namespace zel
