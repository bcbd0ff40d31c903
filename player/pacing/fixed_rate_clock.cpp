#include "player/pacing/fixed_rate_clock.h"

#include <algorithm>
#include <cmath>

#include "core/time_units.h"

namespace zel {

float fixedFrameRate(float fps) { return fps >= kMinFixedFrameRate && fps <= kMaxFixedFrameRate ? fps : 0.0f; }

int64_t fixedFrameMs(double fps) {
  if (!std::isfinite(fps) || fps <= 0) return 0;
  // Bounded so that twice a frame never overflows and a frame never waits for years.
  constexpr int64_t kDayMs = 24 * 3600 * 1000;
  return std::min(secondsToUnits(1000.0 / fps, 1.0), kDayMs);
}

int64_t FixedRateClock::sleepMs(int64_t frameMs, int64_t nowNs) const {
  const int64_t due = acc_ms_ + elapsedMs(nowNs);
  if (due >= frameMs) return 0;
  // The time still missing, so the frame goes on time rather than up to one step late.
  return std::min(frameMs - due, kMaxStepMs);
}

double FixedRateClock::advance(int64_t frameMs, int64_t nowNs) {
  const int64_t elapsed = elapsedMs(nowNs);
  const int64_t late = elapsed - frameMs;
  if (late >= -2 * frameMs && late <= 2 * frameMs) {
    acc_ms_ += late;
    clock_ += static_cast<double>(elapsed) / 1000;
  }
  last_ns_ = nowNs;
  return static_cast<double>(acc_ms_) / 1000 + clock_;
}

void FixedRateClock::restart(int64_t nowNs) {
  last_ns_ = nowNs;
  clock_ = 0;
}

void FixedRateClock::reset() {
  acc_ms_ = 0;
  clock_ = 0;
}

}  // namespace zel
