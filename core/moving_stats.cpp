/*
 * Updates a ring of samples and its running figures in constant time, except when the largest
 * sample drops out and the ring is scanned.
 */
#include "core/moving_stats.h"

#include <algorithm>
#include <cmath>

#include "core/clock.h"

namespace zel {

int32_t MovingStats::add(int64_t v) { return addAt(v, nowNs() / 1000000); }

int32_t MovingStats::addAt(int64_t v, int64_t nowMs) {
  const int64_t old = ring[next];
  ring[next] = v;
  count = std::min(count + 1, kWindow);
  sum += v - old;

  const float a = (1 - weight) * static_cast<float>(v) + weight * average;
  if (!std::isnan(a)) {
    average = a;
    samples += 1;
  }

  if (flags & KeepRate) {
    times[next] = nowMs;
    if (count > 1) {
      // The oldest sample only marks the start of the span, so its value is left out: 10, 20, 30
      // at 0, 500, 1000 ms give (60 - 10) x 1000 / 1000 = 50.
      const int oldest = count < kWindow ? 0 : (next + 1) % kWindow;
      const int64_t span = times[next] - times[oldest];
      // Two samples within one millisecond give no rate: keep the previous one.
      if (span != 0) rate = static_cast<double>(sum - ring[oldest]) * 1000.0 / static_cast<double>(span);
    }
  }

  if (flags & KeepMaximum) {
    if (v >= maximum)
      maximum = v;
    else if (old == maximum)
      maximum = *std::max_element(ring, ring + kWindow);
  }

  next = (next + 1) % kWindow;
  return next;
}

void MovingStats::reset() {
  average = 0;
  samples = 0;
  // addAt subtracts what a slot held before, so stale values here would skew the new sum.
  std::fill(ring, ring + kWindow, 0);
  next = 0;
  count = 0;
  sum = 0;
  maximum = 0;
  std::fill(times, times + kWindow, 0);
  rate = 0;
}

}  // namespace zel
