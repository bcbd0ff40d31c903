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
  fence.flushed();
  for (int i = 0; i < 63; ++i) fence.given(kSecond + i);
  EXPECT_FALSE(fence.admit(true, 0));
  fence.given(kSecond + 63);
  EXPECT_TRUE(fence.admit(true, 0)) << "an output that never falls in the span ends no stream";
  fence.flushed();
  EXPECT_FALSE(fence.admit(true, 0)) << "each flush raises it again";
}

}  // namespace
}  // namespace zel
