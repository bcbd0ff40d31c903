// MovingStats: statistics over the last 16 samples (sum, mean, optional maximum and rate per second) and
// an exponential moving average of all samples.
//
// Threads: no lock; the owner serialises access. Owners read average, maximum and rate directly.
#pragma once

#include <cstdint>

namespace zel {

class MovingStats {
 public:
  static constexpr int kWindow = 16;
  enum Flags : int32_t { KeepMaximum = 1, KeepRate = 2 };

  MovingStats(float weight = 0, int32_t flags = 0) : weight(weight), flags(flags) {}
  virtual ~MovingStats() = default;

  // Adds a sample at the current monotonic time; returns the ring slot of the next sample.
  int32_t add(int64_t v);
  // The same with the arrival time given in ms of the monotonic clock.
  int32_t addAt(int64_t v, int64_t nowMs);
  // sum / count (integer division), 0 when empty.
  int64_t mean() const { return count ? sum / count : 0; }
  // Everything except weight and flags back to 0.
  void reset();

  float weight;         // weight of the old average in the exponential average
  float average = 0;    // exponential moving average
  float samples = 0;    // samples that updated the average
  int32_t flags;        // KeepMaximum, KeepRate
  int64_t ring[kWindow] = {};
  int32_t next = 0;     // slot of the next sample
  int32_t count = 0;    // samples in the ring, at most 16
  int64_t sum = 0;      // sum of the ring
  int64_t maximum = 0;  // largest sample in the ring (KeepMaximum)
  int64_t times[kWindow] = {};  // arrival times in ms (KeepRate)
  double rate = 0;      // samples per second over the window (KeepRate)
};

}  // namespace zel
