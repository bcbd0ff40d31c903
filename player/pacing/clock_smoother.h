// ClockSmoother: the playback clock as pacing reads it. Between two reads the clock is expected to move by
// rate × elapsed time; a reading close to that prediction pulls the smoothed value towards it by at most
// 2 % of the elapsed time, so the steps of an audio clock do not shake the video, while a reading more than
// 0.1 s off is taken as it is (a seek, a stall, a new clock).
//
// Threads: no lock of its own; its owner (VideoPacing) lets one caller in at a time.
#pragma once

#include <cstdint>

namespace zel {

class ClockSmoother {
 public:
  static constexpr double kJumpSeconds = 0.1;
  static constexpr double kSlewPerSecond = 0.02;

  // clock: the playback clock (s); nowNs: when it was read; rate: media seconds per wall second.
  // The first call after a reset returns clock as it is.
  double smooth(double clock, int64_t nowNs, double rate);
  // The next smooth() starts afresh.
  void reset() { initialised_ = false; }
  bool initialised() const { return initialised_; }

 private:
  bool initialised_ = false;
  int64_t last_ns_ = 0;
  double last_ = 0;
};

}  // namespace zel
