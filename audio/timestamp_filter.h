// TimestampFilter: smoothing of the audio renderer's raw playback position, which moves in steps (one per
// written chunk, one per change of the device's delay report).
//
// Threads: no lock of its own; the renderer lets one caller at a time in (its clock guard).
// Ownership: the renderer owns its filter and makes a new one at every open.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace zel::audio {

enum class TimestampFilterKind : int { PassThrough = 0, Slew = 1, Exponential = 2, Pll = 3, Kalman = 4 };

class TimestampFilter {
 public:
  virtual ~TimestampFilter() = default;
  // Back to the first-call behaviour; the constants stay.
  virtual void reset() = 0;
  // value: raw position in ms; now: steady clock in ms; rate: media ms per wall ms; last: the renderer's
  // previous result (0 for none).
  virtual int64_t filter(int64_t value, int64_t now, float rate, int64_t last) = 0;
};

// "none", "slew", "ewma" or "ema", "pll", "kalman" (matched by their FNV-1a hashes); the empty text and
// every other text give Slew.
TimestampFilterKind clockFilterKind(std::string_view text);
// Kinds outside the enumeration make a slew filter.
std::unique_ptr<TimestampFilter> makeTimestampFilter(TimestampFilterKind kind);

}  // namespace zel::audio
