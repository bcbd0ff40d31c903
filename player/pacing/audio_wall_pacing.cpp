/*
 * Measures an audio frame's lead against a base of media time, wall time and rate, then either
 * moves the base to that frame or sleeps the excess off in short steps.
 */
#include "player/pacing/audio_wall_pacing.h"

#include <algorithm>
#include <cmath>

namespace zel {

namespace {

double usableRate(double rate) { return rate >= 0.01 ? rate : 0.01; }  // NaN too

}  // namespace

double AudioWallPacing::leadOf(double ts, int64_t nowNs) const {
  // At rate 2, a frame 0.5 s of media past the base is due 0.25 s after it.
  return (ts - base_ts_) / base_rate_ - static_cast<double>(nowNs - base_ns_) / 1e9;
}

void AudioWallPacing::pace(double ts) {
  if (!std::isfinite(ts)) return;
  const double rate = usableRate(host_.playbackRate());
  int64_t now = time_.now();
  double lead = 0;
  {
    std::lock_guard lock(mutex_);
    lead = leadOf(ts, now);
    if (restart_.exchange(false) || rate != base_rate_ || lead > kJumpSeconds || lead < -kLateSeconds) {
      base_ts_ = ts;
      base_ns_ = now;
      base_rate_ = rate;
      return;
    }
  }
  while (lead > kAheadSeconds) {
    if (host_.stopped() || host_.seekPending()) return;
    const double step = std::min(lead - kAheadSeconds, kMaxStepSeconds);
    const int64_t stepNs = static_cast<int64_t>(step * 1e9);
    // A remainder under 1 ns truncates to 0 and would loop without sleeping.
    if (stepNs <= 0) return;
    time_.sleepUntil(now + stepNs);
    now = time_.now();
    std::lock_guard lock(mutex_);
    lead = leadOf(ts, now);
  }
}

}  // namespace zel
