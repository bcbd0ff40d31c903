#include <gtest/gtest.h>

#include <cstdint>

#include "d3d/gpu_ticks.h"

namespace zel {
namespace {

TEST(GPUTicks, DivideBeforeMultiplying) {
  struct Case {
    uint64_t ticks, frequency, ns;
  };
  const Case cases[] = {
      {166667, 10000000, 16666700},
      {0, 10000000, 0},
      {5, 0, 0},  // a timer without frequency measures nothing
      {1, 3, 333333333},
      {1000000000, 1000000000, 1000000000},
      // 2^60 ticks at 1 GHz: multiplying first would overflow 64 bits.
      {uint64_t{1} << 60, 1000000000, uint64_t{1} << 60},
      {(uint64_t{1} << 62) + 7, 24000000, ((uint64_t{1} << 62) + 7) / 24000000 * 1000000000 +
                                              (((uint64_t{1} << 62) + 7) % 24000000) * 1000000000 / 24000000},
  };
  for (const Case& c : cases) EXPECT_EQ(d3d::ticksToNanoseconds(c.ticks, c.frequency), c.ns) << c.ticks << " " << c.frequency;
}

}  // namespace
}  // namespace zel
