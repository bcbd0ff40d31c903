// Conversions between the seconds of media times and the whole milliseconds of counters and options.
#pragma once

#include <cstdint>

namespace zel {

// Seconds to whole ms, truncated toward zero and saturated to int64; NaN gives `ifNaN`.
constexpr int64_t secondsToMs(double seconds, int64_t ifNaN = 0) {
  const double ms = seconds * 1000.0;
  if (ms != ms) return ifNaN;
  if (ms >= 9.2e18) return INT64_MAX;
  if (ms <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(ms);
}

// Seconds to the nearest whole ms (halves away from zero), saturated like secondsToMs: the times answered
// to callers, so that a picture at 1.001 s is 1001 even when the double holds 1.000999...
constexpr int64_t secondsToNearestMs(double seconds, int64_t ifNaN = 0) {
  const double ms = seconds * 1000.0;
  if (ms != ms) return ifNaN;
  if (ms >= 9.2e18) return INT64_MAX;
  if (ms <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(ms < 0 ? ms - 0.5 : ms + 0.5);
}

}  // namespace zel
