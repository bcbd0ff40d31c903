// FixedRateClock: pacing at a fixed frame rate instead of the playback clock. Each frame waits until one
// frame duration (whole ms) has passed since the previous one, less the carry of earlier late frames; a
// gap of more than two frame durations beyond one frame (a pause, a seek, a stall) changes neither the
// carry nor the clock.
//
// Threads: no lock of its own; its owner (VideoPacing) lets one caller in at a time and sleeps outside.
#pragma once

#include <cstdint>

namespace zel {

// The rates setFrameRate takes: a frame of 10 s at most (a slower rate held a picture for what looked like
// ever) and of 1 ms at least (a frame is whole ms: above 1000 fps it would be 0 ms, no pacing at all).
constexpr float kMinFixedFrameRate = 0.1f;
constexpr float kMaxFixedFrameRate = 1000.0f;
// The frame rate the controller keeps for setFrameRate: fps itself when it lies within the range above,
// otherwise 0 (pace by the playback clock): 1000 / fps has no integer frame length for a rate that is not
// finite and positive.
float fixedFrameRate(float fps);
// One frame in whole ms (truncated), 0 for a rate that is not finite and positive; a tiny rate gives at
// most a day.
int64_t fixedFrameMs(double fps);

class FixedRateClock {
 public:
  static constexpr int64_t kMaxStepMs = 10;

  // How long to sleep before the frame may go (at most kMaxStepMs), or 0 when it may go now.
  int64_t sleepMs(int64_t frameMs, int64_t nowNs) const;
  // The frame goes at nowNs: takes its time into the carry and the clock; returns the clock in s.
  double advance(int64_t frameMs, int64_t nowNs);
  // The first frame after a reset: the next frame is timed from nowNs, the clock starts at 0.
  void restart(int64_t nowNs);
  // The carry and the clock back to 0.
  void reset();

  int64_t carryMs() const { return acc_ms_; }
  double clock() const { return clock_; }

 private:
  int64_t elapsedMs(int64_t nowNs) const { return (nowNs - last_ns_) / 1000000; }

  int64_t acc_ms_ = 0;
  double clock_ = 0;
  int64_t last_ns_ = 0;
};

}  // namespace zel
