// Playback state, prepare, seek and position: starting, pausing, stopping and repositioning the loaded
// media, and the audio reader's buffering and decode-thread reports.
//
// Readers are always called on a copy of the reader set, outside reader_mutex_: an audio decode thread
// that switches audio off takes that mutex while an application thread may be waiting for that reader.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>

#include "core/format_string.h"
#include "core/time_units.h"
#include "player/media_control_push.h"
#include "zel/audio_renderer.h"
#include "zel/log.h"

namespace zel {

using abi::FrameReader;
using abi::LogLevel;
using abi::MediaStatus;
using abi::MediaType;
using abi::SeekFlag;
using abi::State;

namespace {

// The frame-step bit: together with FromNow the position counts frames, not ms.
constexpr SeekFlag kFrameStep = SeekFlag::NoRangeCheck;

int64_t addClamped(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b < 0 ? INT64_MIN : INT64_MAX;
  return sum;
}

}  // namespace

MediaControlPush::ReaderRoles MediaControlPush::readerRoles() const {
  std::lock_guard lock(reader_mutex_);
  return {readers_[0], readers_[1], readers_[2], {reader_set_.begin(), reader_set_.end()}};
}

bool MediaControlPush::mainMediaLoaded(int64_t* startMs) const {
  abi::MediaInfo info;
  const ReaderHandle main = reader(MediaType::Video);
  const bool loaded = main && main->get(&info) && info.streams > 0;
  if (startMs) *startMs = std::max<int64_t>(info.startTime, 0);
  return loaded;
}

void MediaControlPush::resetPlayback() {
  // Frames of the playback before are not presented any more; the readers' frames from now on are.
  beginVideoEpoch(VideoEpochStart::Reset, 0);
  printed_vo_drops_ = 0;
  {
    std::lock_guard lock(video_mutex_);
    track_sizes_.clear();
  }
  cc_seen_ = false;
  subtitle_time_ = -1;
  video_time_ = -1;
  audio_time_ = -1;
  ao_open_pending_ = true;
  bad_ao_ = false;
  ao_reopened_ = true;
  audio_started_ = false;
  video_started_ = false;
  seek_pos_ = -1;
  // Fixed-rate carry, drop limiter, largest jitter and the smoother.
  resetPlaybackClock();
  audio_wall_pacing_.restart();
  // The decoders stop dropping; the adaptive speed starts at 1.
  restoreDecoderDrop(1.0f);
  if (AudioLease ao = currentAudio()) {
    ao->pause(false);
    ao->flush();
  }
  video_width_ = 0;
  video_height_ = 0;
  {
    std::lock_guard lock(subtitle_mutex_);
    fonts_.clear();
  }
  // Two application threads starting playback at once must not stop and join the same thread. The
  // queue is unblocked first: a paused video thread takes the stop item then, and the restart never waits
  // on the pause.
  std::lock_guard lock(restart_mutex_);
  frame_queue_.setBlocked(false);
  restartVideoThread();
}

void MediaControlPush::prepare(int64_t startMs, PrepareCallback callback, SeekFlag flags) {
  resetPlayback();
  const ReaderRoles roles = readerRoles();
  std::clog << LogLevel::Info
            << formatString("%p MediaControl.prepare(%lld, ...) %s", static_cast<void*>(this),
                            static_cast<long long>(startMs), roles.main ? readerUrl(*roles.main).c_str() : "")
            << std::endl;
  seek_pos_ = startMs;
  paused_ = true;
  // Each prepare owes its own callback one call: a report of an earlier prepare's load (one that ends
  // failing after this prepare was asked for) answers that prepare's callback, never takes this one's.
  const auto owed = std::make_shared<std::atomic<bool>>(true);
  uint64_t generation = 0;
  {
    std::lock_guard lock(info_mutex_);
    generation = ++prepare_generation_;
    prepare_pending_ = true;
  }
  duration_ms_ = 0;
  start_ns_ = pacing_.time().now();
  sync_ao_ = false;
  rebaseClock();
  resetSmoothing();
  const std::weak_ptr<Gate> gate = callback_gate_;
  for (const ReaderHandle& r : roles.all) {
    // An external subtitle reader is read from the start: its cues are kept by the subtitle renderer.
    const bool subtitleOnly = r == roles.subtitle && r != roles.main && r != roles.audio;
    const std::weak_ptr<FrameReader> weak = r;
    r->start(
        subtitleOnly ? 0 : startMs,
        [gate, weak, callback, owed, generation](const abi::MediaInfo* info, int64_t position, bool* boost) {
          if (auto self = Gate::enter(gate))
            return self->onPrepared(weak, callback, *owed, generation, info, position, boost);
          return false;
        },
        flags);
    if (!subtitleOnly && paused_) r->pause(true);
  }
  if (paused_) {
    std::lock_guard pauseLock(audio_pause_mutex_);
    if (AudioLease ao = currentAudio()) ao->pause(true);
  }
  {
    std::lock_guard lock(state_mutex_);
    state_ = State::Paused;
  }
  ao_open_pending_ = true;
}

bool MediaControlPush::onPrepared(const std::weak_ptr<FrameReader>& reader, const PrepareCallback& callback,
                                  std::atomic<bool>& owed, uint64_t generation, const abi::MediaInfo* info,
                                  int64_t position, bool* boost) {
  bool first = false;
  bool taken = false;
  {
    std::lock_guard lock(info_mutex_);
    // Only the latest prepare's report ends the pending preparation.
    if (generation == prepare_generation_) {
      seek_pos_ = -1;
      prepare_pending_ = false;
    }
    first = owed.exchange(false);
    if (info && !reader.expired()) {
      takeMediaInfo(*info);
      taken = true;
    }
  }
  // The application's callback runs without the controller's locks: it may start playback.
  if (taken) {
    if (!first || !callback) return true;
    std::clog << LogLevel::Debug << formatString("%p prepared callback is invoked", static_cast<void*>(this))
              << std::endl;
    return callback(position, boost);
  }
  if (first && callback) callback(position, boost);
  return false;
}

bool MediaControlPush::onStarted(const std::weak_ptr<FrameReader>& reader, const abi::MediaInfo* info) {
  if (!info || reader.expired()) return false;
  {
    std::lock_guard lock(info_mutex_);
    takeMediaInfo(*info);
  }
  return true;
}

void MediaControlPush::setState(State s) {
  if (s != State::Stopped && s != State::Running && s != State::Paused) {
    std::clog << LogLevel::Warning
              << formatString("%p setState(%d): not a state, kept %d", static_cast<void*>(this), static_cast<int>(s),
                              static_cast<int>(state_.load()))
              << std::endl;
    return;
  }
  {
    std::lock_guard lock(present_cb_mutex_);
    presented_.reset();
  }
  render_delay_ = 0;
  const ReaderRoles roles = readerRoles();
  const State mainState = roles.main ? roles.main->state() : State::Stopped;
  const MediaStatus mainStatus = roles.main ? roles.main->mediaStatus() : MediaStatus::NoMedia;
  std::clog << LogLevel::Debug
            << formatString("%p %s@%d requested state %d=>%d, current state %d. status: %#X",
                            static_cast<void*>(this), __PRETTY_FUNCTION__, __LINE__, static_cast<int>(state_.load()),
                            static_cast<int>(s), static_cast<int>(mainState), static_cast<unsigned>(mainStatus))
            << std::endl;
  if (s == State::Stopped) {
    // Unblocks the video queue first: a decode thread waiting there must see the stop.
    stopReaders(true);
    std::lock_guard lock(state_mutex_);
    frame_queue_.setBlocked(false);
    state_ = State::Stopped;
    return;
  }
  {
    std::lock_guard pauseLock(audio_pause_mutex_);
    paused_ = s == State::Paused;
    if (AudioLease ao = currentAudio()) ao->pause(paused_);
  }
  if (s == State::Running) {
    frame_queue_.setCapacity(static_cast<uint64_t>(std::max(0, frame_queue_capacity_.load())));
    frame_queue_.setBlocked(false);
    const bool resume = state_ != State::Stopped &&
                        (mainState != State::Stopped || prepare_pending_ ||
                         abi::test(mainStatus, MediaStatus::Loading | MediaStatus::Loaded));
    if (resume) {
      rebaseClock();
      for (const ReaderHandle& r : roles.all) r->pause(false);
    } else {
      resetPlayback();
      start_ns_ = pacing_.time().now();
      const std::weak_ptr<Gate> gate = callback_gate_;
      for (const ReaderHandle& r : roles.all) {
        const std::weak_ptr<FrameReader> weak = r;
        r->start(
            int64_t{0},
            [gate, weak](const abi::MediaInfo* info, int64_t, bool*) {
              if (auto self = Gate::enter(gate)) return self->onStarted(weak, info);
              return false;
            },
            SeekFlag::FromStart);
      }
    }
  } else {
    frame_queue_.setCapacity(static_cast<uint64_t>(std::max(0, frame_queue_capacity_.load())));
    frame_queue_.setBlocked(true);
    for (const ReaderHandle& r : roles.all) r->pause(true);
  }
  // The state and the queue's block agree with the last request, whichever thread made it.
  std::lock_guard lock(state_mutex_);
  frame_queue_.setBlocked(s == State::Paused);
  state_ = s;
}

int64_t MediaControlPush::position() const {
  int64_t start = 0;
  if (!mainMediaLoaded(&start)) {
    const ReaderHandle main = reader(MediaType::Video);
    std::clog << LogLevel::Debug
              << formatString("%p %s FrameReader%p unloaded media's position 0", static_cast<const void*>(this),
                              main ? main->name() : "", static_cast<const void*>(main.get()))
              << std::endl;
    return 0;
  }
  if (const int64_t target = seek_pos_; target != -1) {
    std::clog << LogLevel::Debug
              << formatString("seeking media's position is %lld=====", static_cast<long long>(target)) << std::endl;
    return target;
  }
  double t = video_time_;
  if (sync_ao_) {
    // The renderer is read under ao_mutex_: it cannot be deleted while the lock is held.
    std::lock_guard lock(ao_mutex_);
    if (current_ao_) t = std::max(static_cast<double>(current_ao_->timestamp()) / 1000, t);
  }
  const int64_t ms = secondsToMs(t);
  if (ms <= 0) return 0;
  // A frame before the media start (pre-roll) counts as the start.
  return ms == INT64_MAX ? ms : std::max<int64_t>(ms - start, 0);
}

bool MediaControlPush::seek(int64_t pos, SeekFlag flags, SeekCallback callback) {
  int64_t start = 0;
  if (!mainMediaLoaded(&start)) {
    std::clog << LogLevel::Warning << "ERROR! Unable to seek unloaded media" << std::endl;
    if (callback) callback(-6);
    return false;
  }
  const int64_t now = position();
  std::clog << LogLevel::Info
            << formatString("%p-MediaControl::seek(pos: %lld, flag:%#X %s). now: %lld", static_cast<void*>(this),
                            static_cast<long long>(pos), static_cast<unsigned>(flags),
                            abi::seekFlagString(flags).c_str(), static_cast<long long>(now))
            << std::endl;
  const bool frameStep = abi::test(flags, SeekFlag::FromNow) && abi::test(flags, kFrameStep);
  if (abi::test(flags, SeekFlag::FromNow) && !frameStep) {
    // Relative to the position, which counts from the media start: the readers get it that way.
    pos = addClamped(pos, now);
    flags = (flags & ~SeekFlag::FromNow) | SeekFlag::FromStart;
    seek_pos_ = pos;
  } else if (!frameStep) {
    seek_pos_ = abi::test(flags, SeekFlag::FromStart) ? pos : addClamped(pos, -start);
  }
  if (abi::test(flags, SeekFlag::Fast)) {
    double cur = video_time_;
    if (sync_ao_ && static_cast<bool>(currentAudio())) cur = std::max(clockTime(), cur);
    if (addClamped(seek_pos_, start) < secondsToMs(cur)) flags |= SeekFlag::Backward;
  }
  frame_queue_.setBlocked(false);
  frame_queue_.clear();
  frame_queue_.setCapacity(1);
  // Counted before the epoch begins: a completion of an earlier seek arriving now leaves it pending.
  ++pending_seeks_;
  // Nothing decoded before the seek is presented, until its first frame. A step forward has no marker:
  // the reader hands on the picture it stops at.
  if (!frameStep || pos < 0)
    beginVideoEpoch(VideoEpochStart::Seek, static_cast<double>(addClamped(seek_pos_, start)) / 1000);

  const ReaderRoles roles = readerRoles();
  if (!roles.main) {
    onSeekDone(-6, true, callback);
    return false;
  }
  const std::weak_ptr<Gate> gate = callback_gate_;
  if (abi::test(flags, SeekFlag::FromNow | kFrameStep)) {
    // The main reader alone; the others follow to where it arrived.
    std::vector<std::weak_ptr<FrameReader>> others;
    for (const ReaderHandle& r : roles.all)
      if (r != roles.main) others.push_back(r);
    const bool accepted = roles.main->seek(pos, flags, [gate, pos, others, callback](int64_t result) {
      if (auto self = Gate::enter(gate)) self->onRelativeSeekDone(result, pos, others, callback);
    });
    if (accepted) video_started_ = false;
    return accepted;
  }
  // The main reader first: when it refuses, the others stay where they are.
  const bool accepted = roles.main->seek(pos, flags, [gate, callback](int64_t result) {
    if (auto self = Gate::enter(gate)) self->onSeekDone(result, true, callback);
  });
  if (!accepted) return false;
  for (const ReaderHandle& r : roles.all) {
    if (r == roles.main) continue;
    r->seek(pos, flags, [gate](int64_t result) {
      if (auto self = Gate::enter(gate)) self->onSeekDone(result, false, {});
    });
  }
  video_started_ = false;
  return true;
}

void MediaControlPush::onSeekDone(int64_t result, bool main, const SeekCallback& callback) {
  if (!main) return;
  if (--pending_seeks_ <= 0) {
    pending_seeks_ = 0;
    seek_pos_ = -1;
    // No marker is owed any more (a refused or superseded seek sends none): the frames are current.
    videoEpochArrived();
  }
  if (callback) callback(result);
}

void MediaControlPush::onRelativeSeekDone(int64_t result, int64_t target,
                                          const std::vector<std::weak_ptr<FrameReader>>& others,
                                          const SeekCallback& callback) {
  onSeekDone(result, true, callback);
  if (result < 0 || target == 0) return;
  for (const auto& weak : others)
    if (ReaderHandle r = weak.lock()) r->seek(result, SeekFlag::FromStart);
}

float MediaControlPush::setPlaybackRate(float rate) {
  if (!(rate >= 0) || !std::isfinite(rate)) {
    if (!(rate < 0))
      std::clog << LogLevel::Warning
                << formatString("%p setPlaybackRate(%f): not a rate, kept %f", static_cast<void*>(this),
                                static_cast<double>(rate), static_cast<double>(rate_.load()))
                << std::endl;
    return rate_;
  }
  {
    std::lock_guard lock(ao_mutex_);
    for (abi::AudioRenderer* r : audio_renderers_) r->setSpeed(rate);
  }
  rate_ = rate;
  // The adaptive speed restarts at the new rate, the decoders stop dropping.
  restoreDecoderDrop(rate);
  pacing_.takeLargestJitterMs();
  resetSmoothing();
  rebaseClock();
  return rate_;
}

bool MediaControlPush::onAudioReaderStatus(const FrameReader* audioReader, MediaStatus oldValue,
                                           MediaStatus newValue) {
  if (abi::test(oldValue, MediaStatus::Loaded) && !abi::test(newValue, MediaStatus::Loaded)) {
    if (ReaderHandle audio = reader(MediaType::Audio)) loop_barrier_.remove(audio.get());
  }
  const bool bufferingStarts = abi::test(newValue, MediaStatus::Buffering) && !abi::test(oldValue, MediaStatus::Buffering);
  const bool bufferingEnds = abi::test(oldValue, MediaStatus::Buffering) && !abi::test(newValue, MediaStatus::Buffering);
  if (!bufferingStarts && !bufferingEnds) return true;
  std::lock_guard lock(audio_pause_mutex_);
  const bool buffering = abi::test(audioReader ? audioReader->mediaStatus() : newValue, MediaStatus::Buffering);
  if (AudioLease ao = currentAudio()) {
    if (buffering) {
      ao->pause(true);
    } else {
      ao->pause(paused_);
      rebaseClock();
    }
  }
  return true;
}

bool MediaControlPush::onAudioReaderEvent(const abi::MediaEvent& event) {
  if (event.category != "thread.audio") return false;
  if (event.error == 1) {
    ++audio_threads_;
    sync_ao_ = audioMayLead();
    rebaseClock();
    resetSmoothing();
  } else if (event.error == 0) {
    // An end without a start (a report from before a reset) leaves the count at 0.
    int running = audio_threads_;
    while (running > 0 && !audio_threads_.compare_exchange_weak(running, running - 1)) {
    }
    if (running == 1) {
      sync_ao_ = false;
      rebaseClock();
      resetSmoothing();
    }
  }
  return false;
}

}  // namespace zel
