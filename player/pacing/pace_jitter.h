// PaceJitter: how far the wall time between two presented frames strays from their media distance (at the
// playback rate); the status line prints the largest value and zeroes it.
//
// Threads: no lock of its own; its owner (VideoPacing) lets one caller in at a time.
#pragma once

#include <cstdint>

namespace zel {

class PaceJitter {
 public:
  // t: media time of the frame (s); nowNs: when it was presented. Only a media step in (0, 1) s counts.
  void update(double t, double rate, int64_t nowNs);
  // Forgets the last frame; the largest jitter stays.
  void forgetLastFrame() { last_ = -1; }
  double largestMs() const { return largest_ms_; }
  // The largest jitter since the last call, in ms; zeroes it.
  double takeLargestMs();

 private:
  int64_t last_ns_ = 0;
  double last_ = -1;
  double largest_ms_ = 0;
};

}  // namespace zel
