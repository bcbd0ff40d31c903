// Conversions between the seconds of media times and the whole units (ms, µs) of counters, options and
// the coders' clocks. Times come from files and callers, so every conversion is defined for every double.
#pragma once

#include <cstdint>

namespace zel {

// seconds * unitsPerSecond in whole units, truncated toward zero and saturated to int64 (from ±9.2e18 on,
// infinities too); NaN gives `ifNaN`. A cast alone is undefined beyond int64.
constexpr int64_t secondsToUnits(double seconds, double unitsPerSecond, int64_t ifNaN = 0) {
  const double units = seconds * unitsPerSecond;
  if (units != units) return ifNaN;
  if (units >= 9.2e18) return INT64_MAX;
  if (units <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(units);
}

constexpr int64_t secondsToMs(double seconds, int64_t ifNaN = 0) { return secondsToUnits(seconds, 1000.0, ifNaN); }
constexpr int64_t secondsToUs(double seconds, int64_t ifNaN = 0) { return secondsToUnits(seconds, 1e6, ifNaN); }

// a + b saturated to the int64 range.
constexpr int64_t addSaturated(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b < 0 ? INT64_MIN : INT64_MAX;
  return sum;
}

// Whether a converted value hit an end of the range: the time did not fit.
constexpr bool saturated(int64_t units) { return units == INT64_MAX || units == INT64_MIN; }

// Seconds to the nearest whole ms (halves away from zero), saturated like secondsToMs: the times answered
// to callers, so that a picture at 1.001 s is 1001 even when the double holds 1.000999...
constexpr int64_t secondsToNearestMs(double seconds, int64_t ifNaN = 0) {
  const double ms = seconds * 1000.0;
  return secondsToUnits(ms < 0 ? ms - 0.5 : ms + 0.5, 1.0, ifNaN);
}

}  // namespace zel
