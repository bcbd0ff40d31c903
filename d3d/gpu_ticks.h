// GPU timestamp ticks to nanoseconds, dividing first so that long intervals of fast clocks do not overflow.
// Threads: pure, any thread.
#pragma once

#include <cstdint>

namespace zel::d3d {

// 0 for a frequency of 0.
constexpr uint64_t ticksToNanoseconds(uint64_t ticks, uint64_t frequency) {
  if (frequency == 0) return 0;
  return (ticks / frequency) * 1000000000ull + ((ticks % frequency) * 1000000000ull) / frequency;
}

}  // namespace zel::d3d
