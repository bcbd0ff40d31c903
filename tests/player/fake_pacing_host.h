// The playback state that VideoPacing asks about, as plain fields a test sets. The clock is the wall clock
// of the manual timer (base and rate as the controller keeps them) unless frozenClock holds a value.
#pragma once

#include <cstdint>
#include <optional>

#include "player/pacing/playback_clock.h"
#include "player/pacing/video_pacing.h"
#include "tests/player/manual_timer.h"

namespace zel::test {

class FakePacingHost final : public PacingHost {
 public:
  explicit FakePacingHost(ManualTimer& timer) : base_ns(timer.nowNs()), timer_(timer) {}

  ClockReading readClock() override { return {.time = clockTime()}; }
  double clockTime() {
    ++clock_reads;
    return frozenClock ? *frozenClock : wallClockTime(timer_.nowNs(), base_ns, rate);
  }
  bool stopped() override { return is_stopped; }
  double audioTime() override { return audio_time; }
  bool videoStarted() override { return video_started; }
  bool seekPending() override { return seek_pending; }
  double renderDelay() override { return render_delay; }
  double playbackRate() override { return rate; }
  int syncIntervalMs() override { return sync_interval_ms; }

  int64_t base_ns;
  double rate = 1.0;
  std::optional<double> frozenClock;
  bool is_stopped = false;
  double audio_time = -1;
  bool video_started = true;
  bool seek_pending = false;
  double render_delay = 0;
  int sync_interval_ms = 0;
  int clock_reads = 0;

 private:
  ManualTimer& timer_;
};

}  // namespace zel::test
