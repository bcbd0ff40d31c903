// The small records of the playback clock and video pacing, and the time source pacing reads and sleeps on.
// Each record is used by the thread that paces video (a decode thread or the controller's video thread);
// resets may come from the application thread, so the controller guards them where it shares them.
#pragma once

#include <cstdint>
#include <functional>

#include "core/clock.h"

namespace zel {

// Steady-clock nanoseconds and the precise sleep to an absolute time; tests install a clock of their own.
struct PacingTime {
  std::function<int64_t()> now = [] { return nowNs(); };
  std::function<void(int64_t deadlineNs)> sleepUntil = [](int64_t deadlineNs) { zel::sleepUntil(deadlineNs); };
};

// Smooths the clock read at each paced frame.
struct ClockSmoother {
  bool initialised = false;
  int64_t lastNs = 0;
  double last = 0;
};

// The largest difference between the wall time and the media time between two paced frames.
struct PaceJitter {
  int64_t lastNs = 0;
  double last = -1;
  double largestMs = 0;
};

// Keeps the share of dropped late frames at a ratio.
struct DropRateLimiter {
  int32_t drops = 0;
  float ratio = 0;
  float decisions = 0;
  float expected = 0;
};

}  // namespace zel
