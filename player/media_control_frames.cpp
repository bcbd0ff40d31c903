// Frame paths and the video thread: the sinks registered on the readers, the filter hooks, and what
// follows each presented frame (decoder drop, adaptive speed, the status line).
#include <algorithm>
#include <cfloat>
#include <iostream>
#include <variant>

#include "core/format_string.h"
#include "core/parse_number.h"
#include "core/time_units.h"
#include "player/pacing/decoder_drop.h"
#include "player/media_control_push.h"
#include "zel/audio_renderer.h"
#include "zel/global_option.h"
#include "zel/log.h"

namespace zel {

using abi::LogLevel;
using abi::MediaType;
using abi::State;

namespace {

// Readers mark stream events with frames that carry nothing: DBL_MAX ends the stream, a time >= 0 ends
// a seek, a negative time is an ordinary invalid frame.
bool isEndOfStream(double t) { return t == DBL_MAX; }
bool isSeekEnd(double t) { return t >= 0 && t < DBL_MAX; }
// The reader's flush marker: its decoder took a seek's marker, what follows was decoded after it.
bool isFlushMarker(double t) { return t == -1.0; }

// The metadata key of a video frame's closed-caption bytes.
constexpr const char* kClosedCaptionKey = ".a53cc";
constexpr const char* kFrameQueueOption = "video.frame_queue";

// The integer value of "video.frame_queue"; false when it is unset or not a number (the capacity then
// stays as it was).
bool frameQueueOption(int* out) {
  const abi::GlobalOptionValue value = abi::GetGlobalOptionOr(kFrameQueueOption, {});
  if (const auto* i = std::get_if<int32_t>(&value)) return *out = *i, true;
  if (const auto* l = std::get_if<int64_t>(&value)) {
    *out = static_cast<int>(std::clamp<int64_t>(*l, INT32_MIN, INT32_MAX));
    return true;
  }
  if (const auto* s = std::get_if<std::string>(&value)) {
    int32_t parsed = 0;
    if (!parseInt32(*s, &parsed)) return false;
    *out = parsed;
    return true;
  }
  return false;
}

}  // namespace

// Audio.

bool MediaControlPush::readAudioFrame(const abi::AudioFrame& frame, int track) {
  if (bad_ao_) return true;
  const double ts = frame.timestamp();
  if (audio_time_ < 0) {
    std::clog << LogLevel::Debug << formatString("%p 1st audio frame @%f", this, ts) << std::endl;
    // The wall clock runs on until the renderer opens on a back-end that leads: nothing to rebase here
    // (a rebase on the picture on screen dropped the time since it was shown, and every later picture
    // went that much late).
    if (!sync_ao_ && audioMayLead()) {
      sync_ao_ = true;
      resetSmoothing();
    }
  }
  abi::AudioFrame copy = frame;
  if (!frame.isValid()) {
    if (isEndOfStream(ts)) {
      audio_time_ = DBL_MAX;
      // The renderer's position stands still once its last samples are out: video goes on by the wall
      // clock, from the picture on screen.
      if (sync_ao_.exchange(false)) {
        rebaseClock();
        resetSmoothing();
        std::clog << LogLevel::Debug << formatString("%p audio ended: the wall clock takes over", this) << std::endl;
      }
      callFrameCallback(copy, track);
      std::clog << LogLevel::Debug << formatString("EOS audio frame of track %d", track) << std::endl;
      return true;
    }
    if (isSeekEnd(ts)) {
      audio_wall_pacing_.restart();
      if (sync_ao_ || audio_short_) {
        audio_started_ = false;
        audio_time_ = ts;
      }
      std::clog << LogLevel::Info
                << formatString("%p seek end audio frame @%f seek_pos_: %lld, sync_ao_ %d", this, ts,
                                static_cast<long long>(seek_pos_.load()), sync_ao_ ? 1 : 0)
                << std::endl;
      if (AudioLease ao = currentAudio()) ao->flush();
    } else {
      std::clog << LogLevel::Debug << formatString("invalid audio frame @%f", ts) << std::endl;
    }
    if (!frame.format().isValid()) {
      callFrameCallback(copy, track);
      return true;
    }
    // A marker with a format opens the renderer early; otherwise it has done its work.
    if (!ao_open_pending_) return true;
  }
  if (state_ == State::Stopped) return true;
  if (audio_filter_.tracks().size() > 1 || track == audio_track_) filterFrame(copy, track, audio_track_);
  return true;
}

void MediaControlPush::onAudioFrame(abi::AudioFrame& frame, int) {
  AudioLease ao = currentAudio();
  if (!ao) {
    // Consumed without output.
    if (frame.isValid()) {
      audio_time_ = frame.timestamp();
      paceAudioWithoutClock(nullptr, frame.timestamp());
    }
    return;
  }
  if (ao_open_pending_) {
    // Whether the renderer was the clock before it (re)opens: on a first open the wall clock was.
    const bool led = audioLeads(*ao.get());
    bool reopened = false;
    const abi::AudioFormat format = ao->setFormat(frame.format(), &reopened);
    ao_reopened_ = reopened;
    audioOpened(*ao.get());
    bad_ao_ = !format.isValid() && frame.format().isValid();
    ao_open_pending_ = !ao->isReady();
    std::clog << LogLevel::Debug
              << formatString("%p ao opened: %d, reopen: %d, bad ao: %d. valid: %d", this, ao_open_pending_ ? 0 : 1,
                              ao_reopened_ ? 1 : 0, bad_ao_ ? 1 : 0, frame.isValid() ? 1 : 0)
              << std::endl;
    if (bad_ao_) {
      switchAudioOff();
    } else if (sync_ao_ && !audioMayLead()) {
      // Opened on a back-end that cannot be the clock: the wall clock keeps it. It goes on from the
      // picture on screen where the renderer led until now, else it runs on as it did.
      sync_ao_ = false;
      if (led) {
        rebaseClock();
        resetSmoothing();
      }
    }
    if (!frame.isValid() || bad_ao_) return;
  }
  if (!frame.isValid()) return;
  // Audio queued before a seek goes, unless the device was just (re)opened and holds nothing old.
  if (!audio_started_ && !ao_reopened_) ao->flush();
  audio_time_ = frame.timestamp();
  ao->play(frame);  // blocks until the device takes it
  const bool first = !audio_started_;
  ao_reopened_ = false;
  audio_started_ = true;
  if (first) {
    const int64_t aoMs = ao->timestamp();
    const int64_t frameMs = secondsToMs(frame.timestamp());
    std::clog << LogLevel::Debug
              << formatString(">>>>>>>>1st audio frame (after seek) rendered: %d, ao: %lld, a: %lld, delta: %lld +%f", 1,
                              static_cast<long long>(aoMs), static_cast<long long>(frameMs),
                              static_cast<long long>(aoMs - frameMs), frame.duration())
              << std::endl;
  }
  updateStats(audio_time_, 0, 0, nullptr);
  paceAudioWithoutClock(ao.get(), frame.timestamp());
}

void MediaControlPush::switchAudioOff() {
  sync_ao_ = false;
  rebaseClock();
  resetSmoothing();
  // Copied under reader_mutex_, called outside it: an application thread may hold the lock while it waits
  // for this very decode thread.
  for (const ReaderHandle& r : readerSet()) r->setActiveTracks(MediaType::Audio, {});
}

// Video.

bool MediaControlPush::readVideoFrame(const abi::VideoFrame& frame, int track) {
  const double ts = frame.timestamp();
  if (!frame.isValid() && (isFlushMarker(ts) || isSeekEnd(ts))) videoEpochArrived();
  // Decoded before a seek, a stop or a reset that came after it: never shown.
  const uint64_t epoch = arrival_epoch_;
  if (epoch != video_epoch_) return true;
  {
    std::lock_guard lock(video_mutex_);
    last_video_frame_ = frame;
    last_video_track_ = track;
  }
  if (video_time_ < 0) {
    const int64_t elapsedMs = (pacing_.time().now() - start_ns_) / 1'000'000;
    std::clog << LogLevel::Debug
              << formatString("%p 1st video frame to render @%fs, sync time: %f. elapsed: %lldms", this,
                              frame.timestamp(), clockTime(), static_cast<long long>(elapsedMs))
              << std::endl;
    startVideoClock();
  }
  abi::VideoFrame copy = frame;
  if (frame_queue_capacity_ <= 0) {
    processVideoFrame(copy, track, epoch);
    return true;
  }
  // Frames from before the seek are not shown.
  if (!frame.isValid() && isSeekEnd(frame.timestamp())) frame_queue_.clear();
  frame_queue_.push({track, std::move(copy), epoch});
  return true;
}

void MediaControlPush::renderVideoLoop() {
  for (;;) {
    QueuedVideoFrame item;
    const int64_t held = frame_queue_.pop(item);
    if (held == 0) break;  // closed and empty
    queued_at_pop_ = static_cast<int>(held);
    if (item.track < 0) break;
    // Queued before a seek, a stop or a reset: dropped without waiting for its time.
    if (item.epoch != video_epoch_) continue;
    // The end of the stream was presented; the thread stays for what a seek back brings (with the
    // thread gone, the decode thread waited on a full queue for ever).
    processVideoFrame(item.frame, item.track, item.epoch);
  }
  video_loop_running_ = false;
}

void MediaControlPush::pushVideoStop() {
  QueuedVideoFrame stop;
  // A loop that has ended takes nothing any more: a full queue stays full then.
  while (frame_queue_.pushFor(stop, std::chrono::milliseconds(10)) == 0 && video_loop_running_) {
  }
}

namespace {
// Epochs only move forward, whichever of two threads stores last.
void raiseTo(std::atomic<uint64_t>& value, uint64_t to) {
  uint64_t now = value;
  while (now < to && !value.compare_exchange_weak(now, to)) {
  }
}
}  // namespace

void MediaControlPush::beginVideoEpoch(VideoEpochStart why, double at) {
  std::lock_guard lock(present_cb_mutex_);
  // Marked before it begins: whoever sees the new epoch sees whether a stop began it.
  if (why == VideoEpochStart::Stop) stop_epoch_ = video_epoch_ + 1;
  const uint64_t epoch = ++video_epoch_;
  if (why == VideoEpochStart::Reset) raiseTo(arrival_epoch_, epoch);
  if (why == VideoEpochStart::Stop) {
    presented_format_ = abi::VideoFormat();
    if (present_cb_) present_cb_(abi::VideoFrame(), nullptr);
    return;
  }
  // A flush marker: the presenter drops what it queued and keeps the picture on screen (a frame without
  // a format would clear that too). Nothing to flush once it was cleared.
  if (!presented_format_.layout()) return;
  abi::VideoFrame flush(presented_format_);
  flush.setTimestamp(at >= 0 && at < DBL_MAX ? at : 0.0);
  if (present_cb_) present_cb_(flush, nullptr);
}

void MediaControlPush::videoEpochArrived() {
  // After a stop only a reset lets frames in again, whatever markers or completions still come.
  const uint64_t epoch = video_epoch_;
  if (epoch != stop_epoch_) raiseTo(arrival_epoch_, epoch);
}

void MediaControlPush::restartVideoThread() {
  if (int capacity = 0; frameQueueOption(&capacity)) frame_queue_capacity_ = capacity;
  const int capacity = frame_queue_capacity_;
  frame_queue_.setCapacity(capacity > 0 ? static_cast<uint64_t>(capacity) : 0);
  frame_queue_.setReadyThreshold(0);
  frame_queue_.setBlocked(false);
  // Closing ends the loop whatever holds the queue: a stop item could wait behind a pause that another
  // thread sets again meanwhile. What is still queued is from before the reset and goes.
  frame_queue_.close();
  frame_queue_.clear();
  if (video_thread_.joinable()) video_thread_.join();
  frame_queue_.reopen();
  frame_queue_.clear();
  if (capacity <= 0) return;
  video_loop_running_ = true;
  video_thread_ = std::thread([this] { renderVideoLoop(); });
}

bool MediaControlPush::processVideoFrame(abi::VideoFrame& frame, int track, uint64_t epoch) {
  presenting_epoch_ = epoch;  // what the filter hands on from here is of this epoch
  const double ts = frame.timestamp();
  if (!frame.isValid()) {
    if (isEndOfStream(ts)) {
      std::clog << LogLevel::Debug << formatString("EOS video frame of track %d", track) << std::endl;
      callFrameCallback(frame, track);
      std::lock_guard lock(present_cb_mutex_);
      if (present_cb_) {
        present_cb_(frame, nullptr);
        if (state_ == State::Stopped) {
          present_cb_(abi::VideoFrame(), nullptr);
          presented_format_ = abi::VideoFormat();  // cleared: nothing left to flush
        }
      }
      return false;
    }
    if (isSeekEnd(ts)) {
      video_started_ = false;
      if (!audioClockActive()) video_time_ = ts;
      videoSeekEndedClock();
      present(frame, nullptr);
      std::clog << LogLevel::Debug
                << formatString("%d-track seek end video frame @%f seek_pos_: %lld", track, ts,
                                static_cast<long long>(seek_pos_.load()))
                << std::endl;
      if (std::shared_ptr<SubtitleRenderer> subtitles = currentSubtitleRenderer()) subtitles->flush();
    } else {
      std::clog << LogLevel::Debug << formatString("invalid video frame @%f", ts) << std::endl;
      present(frame, nullptr);
    }
    if (!frame.format().isValid()) {
      callFrameCallback(frame, track);
      return true;
    }
    if (frame.width() < 1) return true;
  }
  const std::string& captions = frame.metadata(kClosedCaptionKey);
  if (!captions.empty()) {
    if (!cc_seen_.exchange(true)) dispatchEvent({0, "cc", ""});
    if (std::shared_ptr<SubtitleRenderer> subtitles = subtitleRenderer(false)) {
      subtitles->decodeClosedCaptions(reinterpret_cast<const uint8_t*>(captions.data()), captions.size(), ts);
      subtitles->setSize(std::max(video_width_.load(), frame.width()), std::max(video_height_.load(), frame.height()),
                         output_width_, output_height_);
      if (cc_enabled_ && subtitle_enabled_) subtitles->requestRender(ts);
    }
  }
  filterFrame(frame, track, video_track_);
  return true;
}

void MediaControlPush::onVideoFrame(abi::VideoFrame& frame, int track) {
  const double ts = frame.timestamp();
  if (std::shared_ptr<SubtitleRenderer> subtitles = currentSubtitleRenderer()) {
    subtitles->setSize(std::max(video_width_.load(), frame.width()), std::max(video_height_.load(), frame.height()),
                       output_width_, output_height_);
    if (subtitle_enabled_) subtitles->requestRender(ts);
  }
  if (track >= 0) {
    bool changed = false;
    {
      std::lock_guard lock(video_mutex_);
      std::pair<int, int>& size = track_sizes_[track];
      const std::pair<int, int> now{frame.width(), frame.height()};
      if (size != now) {
        size = now;
        changed = true;
      }
    }
    if (changed) {
      abi::MediaEvent event{track, "video", "size"};
      event.value1 = frame.width();
      event.value2 = frame.height();
      dispatchEvent(event);
    }
  }
  // A seek or a stop since the frame was decoded: it is not waited for, and not presented.
  const uint64_t epoch = presenting_epoch_;
  if (epoch != video_epoch_) return;
  const VideoPace pace = paceVideoFrame(frame);
  if (pace.drop) return;
  abi::RenderStatistics statistics{};
  {
    std::lock_guard lock(present_cb_mutex_);
    if (epoch != video_epoch_) return;
    video_time_ = ts;
    pacing_.updateJitter(ts, rate_);
    presented_.add(1);
    if (frame.isValid()) presented_format_ = frame.format();
    if (present_cb_) updateRenderDelay(present_cb_(frame, &statistics), &statistics);
  }
  const double lead = pace.target - pace.syncTime - render_delay_;
  updateDecoderDrop(lead, pace.tolerance);
  updateStats(video_time_, lead, pace.tolerance, &statistics);
  video_started_ = true;
}

// Subtitles.

bool MediaControlPush::readSubtitleFrame(const abi::SubtitleFrame& frame, int track) {
  const double ts = frame.timestamp();
  if (subtitle_time_ < 0) std::clog << LogLevel::Debug << formatString("%p 1st subtitle frame @%f", this, ts) << std::endl;
  subtitle_time_ = ts;
  abi::SubtitleFrame copy = frame;
  if (frame.isValid()) {
    std::shared_ptr<SubtitleRenderer> renderer = currentSubtitleRenderer();
    if (renderer) renderer->setSize(video_width_, video_height_, output_width_, output_height_);
    std::lock_guard lock(subtitle_cb_mutex_);
    // A positive answer hands the frame on and asks again with an empty one (the callback may fill it).
    while (subtitle_cb_ && subtitle_cb_(copy, track) > 0) {
      if (renderer && copy.isValid()) renderer->addFrame(copy);
      if (!copy.isValid()) break;  // it left the empty frame empty: asking again would never end
      copy = abi::SubtitleFrame();
    }
    if (renderer && copy.isValid()) renderer->addFrame(copy);
    return true;
  }
  if (isEndOfStream(ts)) {
    subtitle_time_ = DBL_MAX;
    {
      std::lock_guard lock(subtitle_cb_mutex_);
      if (subtitle_cb_) subtitle_cb_(copy, track);
    }
    std::clog << LogLevel::Debug << formatString("EOS subtitle frame of track %d", track) << std::endl;
    return true;
  }
  if (isSeekEnd(ts))
    std::clog << LogLevel::Info
              << formatString("%p seek end subtitle frame @%f seek_pos_: %lld", this, ts,
                              static_cast<long long>(seek_pos_.load()))
              << std::endl;
  else
    std::clog << LogLevel::Debug << formatString("invalid subtitle frame @%f", ts) << std::endl;
  if (frame.format() != abi::SubtitleFrame::None) return true;
  std::lock_guard lock(subtitle_cb_mutex_);
  if (subtitle_cb_) subtitle_cb_(copy, track);
  return true;
}

// After each presented frame.

void MediaControlPush::updateDecoderDrop(double lead, double tolerance) {
  DecoderDropGate gate;
  gate.audioRendererCurrent = static_cast<bool>(currentAudio());
  gate.running = state_ == State::Running;
  gate.seekPending = seek_pos_ != -1;
  gate.videoStarted = video_started_;
  gate.audioTime = audio_time_;
  const AdaptiveSyncSettings settings = AdaptiveSyncSettings::fromGlobalConfig();
  DecoderDropDecision decision;
  {
    // Held while the text goes out too: a restore meanwhile must not be overtaken by an older level.
    std::lock_guard lock(decoder_drop_mutex_);
    decision = decideDecoderDrop(gate, adaptive_, decoder_drop_, lead, tolerance, rate_, settings,
                                 pacing_.time().now());
    adaptive_speed_ = adaptive_.speed;
    decoder_drop_ = decision.sentLevel;
    if (decision.text) setProperty(kDecoderDropTarget, kDecoderDropKey, decision.text);
  }
  if (!decision.applySpeed) return;
  // Under the lock: a renderer handed back meanwhile may be destroyed by its caller.
  std::lock_guard lock(ao_mutex_);
  for (abi::AudioRenderer* r : audio_renderers_) r->setSpeed(decision.speed);
}

void MediaControlPush::restoreDecoderDrop(float rate) {
  std::lock_guard lock(decoder_drop_mutex_);
  if (const char* text = decoderDropRestoreText(decoder_drop_)) setProperty(kDecoderDropTarget, kDecoderDropKey, text);
  decoder_drop_ = 0;
  adaptive_.reset(rate);
  adaptive_speed_ = adaptive_.speed;
}

void MediaControlPush::updateStats(double mediaTime, double lead, double tolerance,
                                   const abi::RenderStatistics* statistics) {
  const bool video = tolerance != 0;
  if (!status_line_.begin(video)) return;
  StatusSnapshot s;
  s.controller = this;
  s.positionMs = position();
  s.mediaTime = mediaTime;
  s.bufferedMs = buffered(&s.bufferedBytes);
  ReaderHandle first;
  {
    std::lock_guard lock(reader_mutex_);
    if (!reader_set_.empty()) first = *reader_set_.begin();
  }
  abi::MediaInfo info;
  if (first) first->get(&info);
  duration_ms_ = StatusLine::shownDurationMs(duration_ms_, info.duration, video_time_, audio_time_);
  s.durationMs = duration_ms_;
  s.bitRate = info.bitRate;
  s.frameQueueLength = frame_queue_.count();
  s.frameQueueCapacity = frame_queue_capacity_;
  s.queuedAtPop = static_cast<uint64_t>(std::max(0, queued_at_pop_.load()));
  s.speed = adaptive_speed_;
  s.rate = rate_;
  s.decoderDrops = decoder_drops_;
  if (video) {
    s.lead = lead;
    s.tolerance = tolerance;
    {
      std::lock_guard lock(present_cb_mutex_);
      s.presentedRate = presented_.rate;
    }
    s.largestJitterMs = pacing_.takeLargestJitterMs();
    s.limiterDrops = pacing_.drops();
  }
  if (statistics) s.statistics = *statistics;
  status_line_.print(s);
}

}  // namespace zel
