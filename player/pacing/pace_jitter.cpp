/*
 * Compares each frame with the one before and keeps the worst deviation until it is taken.
 */
#include "player/pacing/pace_jitter.h"

#include <algorithm>
#include <cmath>

namespace zel {

void PaceJitter::update(double t, double rate, int64_t nowNs) {
  if (last_ >= 0) {
    // At rate 2 a 0.04 s media step is due in 0.02 s; the floor keeps a zero rate from dividing.
    const double d = (t - last_) / std::max(rate, 0.01);
    if (d > 0 && d < 1) {
      const double jitter = std::fabs(static_cast<double>(nowNs - last_ns_) / 1e9 - d) * 1000;
      largest_ms_ = std::max(largest_ms_, jitter);
    }
  }
  last_ = t;
  last_ns_ = nowNs;
}

double PaceJitter::takeLargestMs() {
  const double largest = largest_ms_;
  largest_ms_ = 0;
  return largest;
}

}  // namespace zel
