#include "player/pacing/video_pacing.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iostream>

#include "core/format_string.h"
#include "player/pacing/vo_drop.h"
#include "zel/log.h"

namespace zel {

using abi::LogLevel;

VideoPacing::VideoPacing(PacingHost& host, const void* owner) : host_(host), owner_(owner) {}

void VideoPacing::sleepForMs(int64_t ms) {
  if (ms > 0) time_.sleepUntil(time_.now() + ms * 1000000);
}

double VideoPacing::smooth(const ClockReading& clock, int64_t nowNs, double rate) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A rebased clock (or the other clock) does not continue the old course: its jumps are mostly below
  // the smoother's jump threshold, and slewed away they kept the old course for seconds while frame
  // times were already measured from the new base.
  if (clock.baseMoves != smoothed_origin_.baseMoves || clock.audio != smoothed_origin_.audio) {
    smoother_.reset();
    smoothed_origin_ = clock;
  }
  return smoother_.smooth(clock.time, nowNs, rate);
}

SyncTime VideoPacing::waitSyncTime(double frameTime, double tolerance) {
  const double playbackRate = host_.playbackRate();
  const double rate = playbackRate >= 0.01 ? playbackRate : 0.01;  // NaN too
  const uint64_t wakes = wakes_;
  const int64_t t0 = time_.now();
  ClockReading clock = host_.readClock();
  double result = smooth(clock, t0, rate);
  double target = frameTime - clock.base;
  double budget = std::max((target - result) * 4 - host_.renderDelay(), 0.0);
  if (!host_.videoStarted()) return {result, false, target};
  // A time that is not a number has nothing to wait for: the frame goes now (the sleep below needs a
  // finite step).
  if (!std::isfinite(target) || !std::isfinite(budget) || !std::isfinite(tolerance)) return {result, false, target};
  budget = std::min(budget, kMaxWaitSeconds);
  int64_t t = t0;
  for (;;) {
    if (host_.stopped()) return {result, false, target};
    const double lead = target - result - host_.renderDelay();
    if (!(lead > tolerance)) {
      if (lead <= -10 * tolerance) {
        const float share = voDropValue();
        bool drop = false;
        float ratio = 0;
        if (share > 0) {
          std::lock_guard<std::mutex> lock(mutex_);
          drop = drop_limiter_.allow(share);
          ratio = drop_limiter_.ratio();
        }
        if (drop) {
          std::clog << LogLevel::Debug
                    << formatString("%p too many slow video frames @%f(+%f), syncTime: %f, audio frame @%f! drop "
                                    "frame. drop rate: %.3f/%.3f",
                                    owner_, target, clock.base, result, host_.audioTime(), ratio, share)
                    << std::endl;
          return {result, true, target};
        }
      }
      return {result, false, target};
    }
    const double waited = static_cast<double>(t - t0) / 1e9;
    if (waited >= budget) return {result, false, target};
    const double step = std::min({(lead - tolerance) / rate, budget - waited, kMaxStepSeconds});
    // Below 1 ns there is nothing left to wait for.
    const int64_t stepNs = step > 0 ? static_cast<int64_t>(step * 1e9) : 0;
    if (stepNs <= 0) return {result, false, target};
    time_.sleepUntil(t + stepNs);
    t = time_.now();
    clock = host_.readClock();
    result = smooth(clock, t, rate);
    target = frameTime - clock.base;
    if (!host_.videoStarted() || wakes_ != wakes) return {result, false, target};
  }
}

double VideoPacing::waitSyncCallback(const std::function<double()>& clockOf, double target) {
  const uint64_t wakes = wakes_;
  double b = clockOf();
  // A frame at a time that is not a number would wait for ever: it goes now.
  if (!std::isfinite(target)) return b;
  while (host_.videoStarted() && !host_.stopped() && !host_.seekPending() && wakes_ == wakes) {
    const int interval = host_.syncIntervalMs();
    if (interval < 1) break;
    const double lag = target - b - host_.renderDelay();
    if (!(lag >= 0)) break;  // late, or a clock that is not a number
    // Under 1 ms to go the frame is within the tolerance already; a 0 ms sleep would spin on the clock.
    const int64_t ms = static_cast<int64_t>(std::min(lag * 1000, static_cast<double>(interval)));
    if (ms < 1) break;
    sleepForMs(ms);
    b = clockOf();
  }
  return b;
}

double VideoPacing::fixedRateClock(double fps) {
  const uint64_t wakes = wakes_;
  const int64_t frameMs = fixedFrameMs(fps);
  for (;;) {
    int64_t step = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      step = fixed_.sleepMs(frameMs, time_.now());
    }
    // A stop or a wake (a new rate) ends the wait: a slow rate holds a frame for a long time.
    if (step == 0 || host_.stopped() || wakes_ != wakes) break;
    sleepForMs(step);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return fixed_.advance(frameMs, time_.now());
}

void VideoPacing::wake() { ++wakes_; }

void VideoPacing::resetSmoothing() {
  std::lock_guard<std::mutex> lock(mutex_);
  smoother_.reset();
  jitter_.forgetLastFrame();
}

void VideoPacing::restartFixedClock() {
  const int64_t now = time_.now();
  std::lock_guard<std::mutex> lock(mutex_);
  fixed_.restart(now);
}

void VideoPacing::resetPlayback() {
  wake();
  std::lock_guard<std::mutex> lock(mutex_);
  drop_limiter_.reset();
  jitter_.takeLargestMs();
  jitter_.forgetLastFrame();
  fixed_.reset();
  smoother_.reset();
}

void VideoPacing::seekEnded() {
  std::lock_guard<std::mutex> lock(mutex_);
  drop_limiter_.restartRatio();
}

void VideoPacing::updateJitter(double t, double rate) {
  const int64_t now = time_.now();
  std::lock_guard<std::mutex> lock(mutex_);
  jitter_.update(t, rate, now);
}

double VideoPacing::takeLargestJitterMs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return jitter_.takeLargestMs();
}

int32_t VideoPacing::drops() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return drop_limiter_.drops();
}

float VideoPacing::dropRatio() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return drop_limiter_.ratio();
}

}  // namespace zel
