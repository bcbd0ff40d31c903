// AudioWallPacing: holds audio back to the wall clock where nothing else would. The "null" back-end takes
// every buffer at once and video pacing holds only the pictures, so such audio would otherwise be consumed
// at decoding speed (a 3-minute song "played" in a second, its end reported at once; beside pictures, the
// reader buffering video without end while the audio queue stayed short). The pacing
// behaves like a device that plays in real time: it lets audio run up to kAheadSeconds ahead of the wall
// clock, starts again from the frame at hand after a jump in the media times or when audio stopped coming
// (a pause, a seek, a slow source), and follows the playback rate.
//
// Threads: pace runs on the thread that hands the audio frame on and sleeps there without a lock; the
// clock's start is guarded by a mutex of its own, held only to read or move it, so the threads of an old
// and a new reader may both call it for a moment. restart may be called from any thread (it sets a flag
// that the next pace reads).
// Ownership: the host must outlive the pacing; the pacing owns its state and its time source.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "player/pacing/pacing_time.h"
#include "player/pacing/video_pacing.h"

namespace zel {

class AudioWallPacing {
 public:
  static constexpr double kAheadSeconds = 0.1;   // what a device buffer would hold before playing it
  static constexpr double kJumpSeconds = 1.0;    // a frame further ahead than this is a new start
  static constexpr double kLateSeconds = 0.5;    // audio this far behind the clock stopped coming
  static constexpr double kMaxStepSeconds = 0.05;

  explicit AudioWallPacing(PacingHost& host) : host_(host) {}

  // The steady clock unless a test installs its own; set before pacing runs.
  void setTime(PacingTime time) { time_ = std::move(time); }

  // Waits until the frame at media time ts (s) is at most kAheadSeconds ahead of the wall clock; a stop
  // or a pending seek ends the wait at once. A first frame (or one after restart) starts the clock at ts.
  void pace(double ts);
  // The next frame starts the clock again (a seek, a new playback).
  void restart() { restart_ = true; }

 private:
  // Seconds of wall time until the frame at ts is due; under mutex_.
  double leadOf(double ts, int64_t nowNs) const;

  PacingHost& host_;
  PacingTime time_;
  std::atomic<bool> restart_{true};
  mutable std::mutex mutex_;  // guards the start below
  double base_ts_ = 0;
  int64_t base_ns_ = 0;
  double base_rate_ = 1;
};

}  // namespace zel
