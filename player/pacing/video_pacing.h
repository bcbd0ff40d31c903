// VideoPacing: holds a video frame back until the playback clock reaches its time, or says that a very late
// frame should be dropped. Three pacers: the playback clock (waitSyncTime, smoothed), an application clock
// (waitSyncCallback) and a fixed frame rate (fixedRateClock). The controller owns one VideoPacing and
// answers its questions about the playback state through PacingHost.
//
// Threads: the pacing methods run on the thread that hands the video frame on, one at a time, and sleep
// there in bounded steps; nothing is locked while they sleep. wake, the reset methods, the jitter and drop
// getters may be called from any thread at any time: the smoother (with the origin of its last reading),
// jitter tracker, drop limiter and fixed-rate clock are guarded by a mutex of the pacing's own, held only
// for their short updates (never while the host is asked).
// Ownership: the host must outlive the pacing; the pacing owns its state and its time source.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include "player/pacing/clock_smoother.h"
#include "player/pacing/drop_rate_limiter.h"
#include "player/pacing/fixed_rate_clock.h"
#include "player/pacing/pace_jitter.h"
#include "player/pacing/pacing_time.h"

namespace zel {

// One reading of the playback clock. Its time and the base that frame times are measured from come from
// one clock point, so they always belong together.
struct ClockReading {
  double time = 0;  // s: the audio renderer's position, or the wall clock since its base
  double base = 0;  // media time (s) subtracted from frame times; 0 on the audio clock
  // Which clock it is and how often its base moved: a reading of another origin than the last one does
  // not continue the course of the readings before it.
  uint64_t baseMoves = 0;
  bool audio = false;
};

// What pacing reads of the controller. Each answer is the current one: other threads change them while
// pacing sleeps. Called on the pacing thread with no lock of the pacing held.
class PacingHost {
 public:
  virtual ~PacingHost() = default;
  // The playback clock, from the timer's clock when it is the wall clock.
  virtual ClockReading readClock() = 0;
  virtual bool stopped() = 0;
  // Media time of the last audio frame (s); DBL_MAX once audio ended.
  virtual double audioTime() = 0;
  // Cleared at a reset or seek until the first frame after it went.
  virtual bool videoStarted() = 0;
  virtual bool seekPending() = 0;
  virtual double renderDelay() = 0;
  virtual double playbackRate() = 0;
  virtual int syncIntervalMs() = 0;
};

// A pacing answer: the (smoothed) clock when the frame may go, or a request to drop it, and the frame's
// time on that clock (its media time less the base of the last reading).
struct SyncTime {
  double time = 0;
  bool drop = false;
  double target = 0;
};

class VideoPacing {
 public:
  static constexpr double kMaxWaitSeconds = 1.0;
  static constexpr double kMaxStepSeconds = 0.05;

  // owner: the address that begins the log lines (the controller's).
  VideoPacing(PacingHost& host, const void* owner);

  // The steady clock unless a test installs its own; set before pacing runs.
  void setTime(PacingTime time) { time_ = std::move(time); }
  const PacingTime& time() const { return time_; }

  // Waits while the frame at media time frameTime is more than tolerance early, in steps of at most 50 ms,
  // for at most 4 × its lead less the render delay (1 s at most). Each step reads the clock once and
  // measures the frame from the base of that reading: a rebase meanwhile moves the frame with the clock,
  // and a reading of a new origin (a rebase, the other clock) starts the smoothing afresh. The first frame
  // after a reset, a stop, the end of audio or a non-finite time end the wait at once. A frame 10
  // tolerances late may be dropped when VO_DROP is positive and the drop limiter allows it.
  SyncTime waitSyncTime(double frameTime, double tolerance);
  // Waits in steps of at most the sync interval until the application's clock reaches target (less the
  // render delay); reads it once when the interval is below 1 ms. Returns the clock's last answer.
  double waitSyncCallback(const std::function<double()>& clock, double target);
  // Paces frames fps apart (whole ms); returns the fixed-rate clock (s). A rate that is not finite and
  // positive does not wait; a stop or a wake ends the wait.
  double fixedRateClock(double fps);

  // Ends the waits under way at their next step (at most 50 ms, 10 ms at a fixed rate): the frame goes
  // then, and the next one is paced as things are now. A frame rate change and a new playback call it.
  // Any thread.
  void wake();

  // The smoother starts afresh and the jitter tracker forgets its last frame.
  void resetSmoothing();
  // The first video frame after a reset: the fixed-rate clock restarts from now.
  void restartFixedClock();
  // A new playback: drop limiter, largest jitter and fixed-rate carry and clock to 0, smoothing reset;
  // wakes the waits under way.
  void resetPlayback();
  // The video seek ended: the drop ratio starts afresh, the drop count stays.
  void seekEnded();

  // A frame at media time t was presented now.
  void updateJitter(double t, double rate);
  double takeLargestJitterMs();
  int32_t drops() const;
  float dropRatio() const;

 private:
  double smooth(const ClockReading& clock, int64_t nowNs, double rate);
  // Steps are at most a second or so: no overflow.
  void sleepForMs(int64_t ms);

  PacingHost& host_;
  const void* owner_;
  PacingTime time_;
  // Counts the wakes: a wait ends when it changed since the wait began.
  std::atomic<uint64_t> wakes_{0};
  mutable std::mutex mutex_;  // guards the five below
  ClockSmoother smoother_;
  ClockReading smoothed_origin_;  // of the reading the smoother last took (its time unused)
  PaceJitter jitter_;
  DropRateLimiter drop_limiter_;
  FixedRateClock fixed_;
};

}  // namespace zel
