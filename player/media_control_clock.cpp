// The controller's playback clock and video pacing: the clock it reads, the events that rebase and reset
// it, and the pacing of each video frame (VideoPacing holds the waits themselves).
#include <cmath>
#include <iostream>
#include <string>

#include "core/format_string.h"
#include "player/media_control_push.h"
#include "player/pacing/playback_clock.h"
#include "zel/audio_renderer.h"
#include "zel/log.h"

namespace zel {

using abi::LogLevel;

namespace {

// The back-end that plays nothing and never blocks: it cannot be the clock.
constexpr const char* kNullBackend = "null";

// Whether the renderer may become the clock: it is not open yet, or open on a back-end that plays.
bool rendererCanLead(const abi::AudioRenderer& renderer) { return renderer.backend() != kNullBackend; }

// Whether its position is the clock now: it is open on a back-end that plays. Until it opens, the clock
// that ran before it goes on (the back-end it opens on may be one that cannot lead).
bool rendererLeads(const abi::AudioRenderer& renderer) {
  const std::string backend = renderer.backend();
  return !backend.empty() && backend != kNullBackend;
}

}  // namespace

ClockReading MediaControlPush::readClock() {
  // The point first, the time after: a rebase in between leaves a reading of the old point, whole.
  const ClockPoint base = clock_base_.get();
  if (sync_ao_) {
    if (AudioLease ao = currentAudio(); ao && rendererLeads(*ao.get())) {
      // Until the first frame after a seek (or a start) is played, the device may still report audio
      // from before it: the clock stands at the time the audio resumes from.
      const bool held = seek_pos_ != -1 || !audio_started_;
      return {audioClockTime(held, audio_time_, held ? 0 : ao->timestamp()), 0.0, base.moves, true};
    }
  }
  return {wallClockTime(pacing_.time().now(), base.ns, rate_), base.mediaTime, base.moves, false};
}

double MediaControlPush::clockTime() { return readClock().time; }

bool MediaControlPush::audioClockActive() {
  if (!sync_ao_) return false;
  AudioLease ao = currentAudio();
  return ao && audioLeads(*ao.get());
}

bool MediaControlPush::audioLeads(const abi::AudioRenderer& renderer) const {
  return sync_ao_ && rendererLeads(renderer);
}

void MediaControlPush::paceAudioWithoutClock(const abi::AudioRenderer* renderer, double ts) {
  if (renderer && rendererCanLead(*renderer)) return;
  audio_wall_pacing_.pace(ts);
}

void MediaControlPush::rebaseClock() {
  const double shown = video_time_;
  // Before the first picture there is nothing to rebase on: the first picture starts the clock.
  // (A base of -1 set meanwhile by another thread held the second picture for a second.)
  if (shown < 0) return;
  // Both halves are taken before the point changes, and it changes in one step.
  clock_base_.set(shown, pacing_.time().now());
}

void MediaControlPush::resetSmoothing() { pacing_.resetSmoothing(); }

bool MediaControlPush::audioMayLead() const {
  if (audio_short_ || bad_ao_ || (avsync_audio_set_ && !avsync_audio_)) return false;
  // The renderer stays attached while ao_mutex_ is held.
  std::lock_guard lock(ao_mutex_);
  return !current_ao_ || rendererCanLead(*current_ao_);
}

SyncTime MediaControlPush::waitSyncTime(double frameTime, double tolerance) {
  return pacing_.waitSyncTime(frameTime, tolerance);
}

double MediaControlPush::waitSyncCallback(const SyncCallback& callback, double target) {
  return pacing_.waitSyncCallback(callback, target);
}

double MediaControlPush::fixedRateClock(double fps) { return pacing_.fixedRateClock(fps); }

MediaControlPush::VideoPace MediaControlPush::paceVideoFrame(const abi::VideoFrame& frame) {
  const double ts = frame.timestamp();
  const bool audioClock = audioClockActive();
  SyncCallback callback;
  int intervalMs = 0;
  {
    std::lock_guard lock(sync_cb_mutex_);
    callback = sync_cb_;
    intervalMs = sync_interval_ms_;
  }
  VideoPace pace;
  const double base = audioClock || intervalMs > 0 ? 0.0 : clock_base_.get().mediaTime;
  pace.target = ts - base;
  if (callback) {
    pace.tolerance = kDefaultPacingTolerance;
    pace.syncTime = waitSyncCallback(callback, pace.target);
    return pace;
  }
  pace.tolerance = pacingTolerance(audioClock, ao_buffer_seconds_);
  // The next audio frame may take the clock over (the audio path sees the negative time).
  if (!audioClock && audioMayLead()) audio_time_ = -1;
  if (!std::isfinite(ts)) {
    pace.syncTime = clockTime();
    return pace;
  }
  const float fps = frame_rate_;
  if (video_started_ && ts <= 0) {
    fixedRateClock(fps != 0 ? fps : 25);
    pace.syncTime = 0;
  } else if (fps != 0) {
    pace.syncTime = fixedRateClock(fps);
  } else {
    const SyncTime sync = waitSyncTime(ts, pace.tolerance);
    pace.syncTime = sync.time;
    pace.target = sync.target;
    pace.drop = sync.drop;
  }
  return pace;
}

void MediaControlPush::updateRenderDelay(double presentResult, const abi::RenderStatistics* statistics) {
  render_delay_ = renderDelayAfterPresent(presentResult, statistics);
}

void MediaControlPush::startVideoClock() {
  clock_base_.set(0, pacing_.time().now());
  pacing_.restartFixedClock();
}

void MediaControlPush::resetPlaybackClock() { pacing_.resetPlayback(); }

void MediaControlPush::videoSeekEndedClock() {
  rebaseClock();
  resetSmoothing();
  pacing_.seekEnded();
}

void MediaControlPush::audioOpened(const abi::AudioRenderer& renderer) {
  ao_buffer_seconds_ = deviceBufferSeconds(renderer.bufferSamples(), renderer.format().sampleRate());
}

void MediaControlPush::setFrameRate(float fps) {
  frame_rate_ = fixedFrameRate(fps);
  // A frame waiting for the old rate goes now (at a slow rate it would wait up to a frame of it).
  pacing_.wake();
  if (frame_rate_ == 0 && fps != 0)
    std::clog << LogLevel::Warning
              << formatString("%p setFrameRate(%f): not a frame rate of %g to %g fps, video is paced by the clock",
                              this, static_cast<double>(fps), static_cast<double>(kMinFixedFrameRate),
                              static_cast<double>(kMaxFixedFrameRate))
              << std::endl;
}

void MediaControlPush::onSync(SyncCallback callback, int intervalMs) {
  SyncCallback old;
  std::lock_guard lock(sync_cb_mutex_);
  sync_interval_ms_ = callback ? intervalMs : 0;
  old = std::exchange(sync_cb_, std::move(callback));
}

ClockReading MediaControlPush::PacingView::readClock() { return c_.readClock(); }
bool MediaControlPush::PacingView::stopped() { return c_.state_ == abi::State::Stopped; }
double MediaControlPush::PacingView::audioTime() { return c_.audio_time_; }
bool MediaControlPush::PacingView::videoStarted() { return c_.video_started_; }
bool MediaControlPush::PacingView::seekPending() { return c_.seek_pos_ != -1; }
double MediaControlPush::PacingView::renderDelay() { return c_.render_delay_; }
double MediaControlPush::PacingView::playbackRate() { return c_.rate_; }
int MediaControlPush::PacingView::syncIntervalMs() {
  std::lock_guard lock(c_.sync_cb_mutex_);
  return c_.sync_interval_ms_;
}

}  // namespace zel
