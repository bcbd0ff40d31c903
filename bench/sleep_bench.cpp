// sleepUntil precision: overshoot past the deadline over 1000 sleeps of 1 to 5 ms.
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "core/clock.h"
#include "core/platform/platform.h"

int main() {
  constexpr int kSleeps = 1000;
  // The fixed seed gives the same sequence of lengths in each run of one build, so runs can be
  // compared.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int64_t> lengthUs(1000, 5000);
  std::vector<double> overshootUs;
  overshootUs.reserve(kSleeps);
  for (int i = 0; i < kSleeps; ++i) {
    // Lengths are drawn in microseconds and the clock counts nanoseconds: 2500 becomes 2,500,000.
    const int64_t deadline = zel::nowNs() + lengthUs(random) * 1000;
    zel::sleepUntil(deadline);
    // Waking before the deadline would show up as a negative value.
    overshootUs.push_back(static_cast<double>(zel::nowNs() - deadline) / 1000.0);
  }
  std::sort(overshootUs.begin(), overshootUs.end());
  const double median = overshootUs[kSleeps / 2];
  // Index 990 of the 1000 sorted values, which leaves nine above it.
  const double p99 = overshootUs[kSleeps * 99 / 100];
  std::printf("sleepUntil overshoot over %d sleeps of 1-5 ms: median %.1f us, p99 %.1f us, max %.1f us "
              "(spin margin %.0f us)\n",
              kSleeps, median, p99, overshootUs.back(), static_cast<double>(zel::platform::sleepSpinMarginNs()) / 1000.0);
  return 0;
}
