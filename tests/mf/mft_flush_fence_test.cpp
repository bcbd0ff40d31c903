// Outputs after a flush: only those of the packets given since are taken.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "mf/mft_flush_fence.h"

namespace zel {
namespace {

constexpr int64_t kSecond = 10000000;
constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();

TEST(MFTFlushFence, AfterAFlushOnlyOutputsWithinThePacketsGivenSinceAreTaken) {
  struct Output {
    bool hasTime;
    int64_t time;
    bool taken;
  };
  struct Case {
    const char* name;
    bool flush;
    std::vector<int64_t> given;
    std::vector<Output> outputs;
  };
  const Case cases[] = {
      {"no flush: everything", false, {5 * kSecond}, {{true, 7 * kSecond, true}, {true, 1, true}}},
      {"a picture from before a seek back is dropped, the new one lifts the fence",
       true,
       {5 * kSecond, 5 * kSecond + 400000},
       {{true, 7 * kSecond + 3200000, false}, {true, 5 * kSecond, true}, {true, 7 * kSecond + 3600000, true}}},
      {"an output before any packet is dropped", true, {}, {{true, 0, false}}},
      {"within a millisecond of the span", true, {kSecond}, {{true, kSecond - 9000, true}}},
      {"an output without a time lifts it", true, {kSecond}, {{false, 0, true}, {true, 9 * kSecond, true}}},
      {"a packet without a time lifts it", true, {kSecond, kNoTime}, {{true, 9 * kSecond, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MFTFlushFence fence;
    fence.given(9 * kSecond);  // before the flush
    if (c.flush) fence.flushed();
    for (int64_t t : c.given) fence.given(t);
    for (size_t k = 0; k < c.outputs.size(); ++k)
      EXPECT_EQ(fence.admit(c.outputs[k].hasTime, c.outputs[k].time), c.outputs[k].taken) << "output " << k;
  }
}

TEST(MFTFlushFence, PacketsWithoutAnyOutputTakenLiftItAtTheSixtyFourth) {
  MFTFlushFence fence;
  for (int i = 0; i < 100; ++i) fence.given(i);  // a hundred outputs owed
  fence.flushed();
  for (int i = 0; i < 63; ++i) fence.given(kSecond + i);
  EXPECT_FALSE(fence.admit(true, 0));
  fence.given(kSecond + 63);
  EXPECT_TRUE(fence.admit(true, 0)) << "an output that never falls in the span ends no stream";
  fence.flushed();
  EXPECT_FALSE(fence.admit(true, 0)) << "each flush raises it again";
}

// A transform that keeps the pictures of its pipeline through a flush (Wine's H.264 decoder) gives them
// out after it, first: as many as were owed at the flush (packets given, outputs not come). Once one came
// outside the span, that many are dropped whatever their times; after them, and when none is owed, an
// output outside the span is new.
TEST(MFTFlushFence, TheOutputsOwedAtTheFlushAreDroppedAndNoMore) {
  struct Case {
    const char* name;
    int before;                    // packets given before the flush (at 9 s on), outputs taken of them
    int taken;
    std::vector<int64_t> given;    // packets given after the flush
    std::vector<int64_t> outputs;  // output times after the flush
    std::vector<bool> admitted;
  };
  const int64_t k = kSecond / 25;  // a picture
  const Case cases[] = {
      {"four owed come out, then a new picture stamped after them",
       6, 2, {5 * kSecond}, {9 * kSecond + 2 * k, 9 * kSecond + 3 * k, 9 * kSecond + 4 * k, 9 * kSecond + 5 * k,
                             9 * kSecond + 5 * k, 9 * kSecond + 5 * k},
       {false, false, false, false, true, true}},
      {"the owed ones are dropped even where they fall in the span",
       3, 0, {5 * kSecond, 5 * kSecond + k, 5 * kSecond + 2 * k},
       {4 * kSecond, 5 * kSecond + k, 5 * kSecond + 2 * k, 5 * kSecond}, {false, false, false, true}},
      {"nothing owed: a new picture outside the span is taken", 3, 3, {5 * kSecond}, {9 * kSecond}, {true}},
      {"a transform that discarded them: the first new picture lifts it",
       6, 2, {5 * kSecond, 5 * kSecond + 3 * k}, {5 * kSecond, 9 * kSecond}, {true, true}},
      {"the outputs after a drain that kept some", 5, 1, {kSecond}, {9 * kSecond + k, 9 * kSecond + 2 * k,
                                                                     9 * kSecond + 3 * k, 9 * kSecond + 4 * k, kSecond},
       {false, false, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MFTFlushFence fence;
    for (int i = 0; i < c.before; ++i) fence.given(9 * kSecond + i * k);
    for (int i = 0; i < c.taken; ++i) EXPECT_TRUE(fence.admit(true, 9 * kSecond + i * k));
    fence.flushed();
    for (int64_t t : c.given) fence.given(t);
    for (size_t i = 0; i < c.outputs.size(); ++i)
      EXPECT_EQ(fence.admit(true, c.outputs[i]), c.admitted[i]) << "output " << i;
  }
}

TEST(MFTFlushFence, OutputsStillOwedFromAFlushComeBeforeThoseOfTheNext) {
  MFTFlushFence fence;
  const int64_t k = kSecond / 25;
  for (int i = 0; i < 4; ++i) fence.given(9 * kSecond + i * k);
  fence.flushed();  // four owed
  fence.given(5 * kSecond);
  EXPECT_FALSE(fence.admit(true, 9 * kSecond));
  fence.flushed();  // three still owed, and the packet given since
  fence.given(2 * kSecond);
  for (int i = 1; i < 5; ++i) EXPECT_FALSE(fence.admit(true, 9 * kSecond + i * k)) << i;
  EXPECT_TRUE(fence.admit(true, 2 * kSecond));
  fence.reset();
  fence.given(kSecond);
  fence.flushed();
  fence.given(3 * kSecond);
  EXPECT_FALSE(fence.admit(true, kSecond)) << "the one given before the flush, after the reset";
  EXPECT_TRUE(fence.admit(true, 9 * kSecond)) << "none owed any more";
}

}  // namespace
}  // namespace zel
