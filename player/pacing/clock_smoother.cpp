#include "player/pacing/clock_smoother.h"

#include <algorithm>
#include <cmath>

namespace zel {

double ClockSmoother::smooth(double clock, int64_t nowNs, double rate) {
  if (!initialised_) {
    initialised_ = true;
    last_ns_ = nowNs;
    last_ = clock;
    return clock;
  }
  const double dt = static_cast<double>(nowNs - last_ns_) / 1e9;
  last_ns_ = nowNs;
  const double predicted = last_ + rate * dt;
  const double diff = clock - predicted;
  // A difference that is not a number counts as a jump, so one bad reading (or a bad rate) is replaced by
  // the next good one instead of staying in the prediction for ever.
  double result = clock;
  if (std::fabs(diff) <= kJumpSeconds) {
    const double slew = kSlewPerSecond * std::fabs(dt);
    result = predicted + std::max(-slew, std::min(diff, slew));
  }
  last_ = result;
  return result;
}

}  // namespace zel
