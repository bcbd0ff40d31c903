// What the controller tests reach of the controller record: its slots (as media loading fills them) and
// its counters. The controller names this struct its friend; every test of it extends this one definition.
//
// Threads: as the controller's own operations (the slot setter runs on the application thread).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "player/media_control_push.h"

namespace zel {

struct MediaControlPushProbe {
  static void setSlot(MediaControlPush& c, abi::MediaType type, MediaControlPush::ReaderHandle r) {
    {
      std::lock_guard lock(c.reader_mutex_);
      c.readers_[static_cast<int>(type)] = std::move(r);
    }
    c.installReaderCallbacks();
  }
  static int decoderDrops(const MediaControlPush& c) { return c.decoder_drops_; }
  static double videoTime(const MediaControlPush& c) { return c.video_time_; }
  static void setAudioMaster(MediaControlPush& c, bool on) { c.sync_ao_ = on; }
  static bool audioMaster(const MediaControlPush& c) { return c.sync_ao_; }
  static ClockPoint clockPoint(const MediaControlPush& c) { return c.clock_base_.get(); }
  static double clockBase(const MediaControlPush& c) { return c.clock_base_.get().mediaTime; }
  static int64_t clockBaseNs(const MediaControlPush& c) { return c.clock_base_.get().ns; }
  // Property targets and subtitles.
  static std::atomic<bool>& ccEnabled(MediaControlPush& c) { return c.cc_enabled_; }
  static std::atomic<bool>& ccSeen(MediaControlPush& c) { return c.cc_seen_; }
  static std::atomic<bool>& subtitleEnabled(MediaControlPush& c) { return c.subtitle_enabled_; }
  static std::atomic<bool>& avsyncAudio(MediaControlPush& c) { return c.avsync_audio_; }
  static std::atomic<bool>& avsyncAudioSet(MediaControlPush& c) { return c.avsync_audio_set_; }
  static void setVideoTime(MediaControlPush& c, double t) { c.video_time_ = t; }
  static void setVideoSize(MediaControlPush& c, int width, int height) {
    c.video_width_ = width;
    c.video_height_ = height;
  }
  static void addFont(MediaControlPush& c, std::string name, std::vector<uint8_t> data) {
    std::lock_guard lock(c.subtitle_mutex_);
    c.fonts_.emplace_back(std::move(name), std::move(data));
  }

  // The fields that the frame paths and the state operations set around pacing, by reference.
  struct ClockFields {
    decltype(MediaControlPush::audio_short_)& audio_short_;
    decltype(MediaControlPush::audio_time_)& audio_time_;
    decltype(MediaControlPush::avsync_audio_)& avsync_audio_;
    decltype(MediaControlPush::avsync_audio_set_)& avsync_audio_set_;
    decltype(MediaControlPush::clock_base_)& clock_base_;
    decltype(MediaControlPush::rate_)& rate_;
    decltype(MediaControlPush::render_delay_)& render_delay_;
    decltype(MediaControlPush::seek_pos_)& seek_pos_;
    decltype(MediaControlPush::state_)& state_;
    decltype(MediaControlPush::sync_ao_)& sync_ao_;
    decltype(MediaControlPush::video_started_)& video_started_;
    decltype(MediaControlPush::video_time_)& video_time_;
  };
  static ClockFields clockFields(MediaControlPush& c) {
    return {c.audio_short_, c.audio_time_,   c.avsync_audio_, c.avsync_audio_set_,
            c.clock_base_,  c.rate_,         c.render_delay_, c.seek_pos_,
            c.state_,       c.sync_ao_,      c.video_started_, c.video_time_};
  }

  // Playback state, prepare and seek.
  static bool frameQueueBlocked(const MediaControlPush& c) { return c.frame_queue_.blocked(); }
  // How many items the video queue takes without waiting (at most limit); it is emptied afterwards.
  static int frameQueueRoom(MediaControlPush& c, int limit) {
    int taken = 0;
    for (; taken < limit; ++taken) {
      MediaControlPush::QueuedVideoFrame item{0, abi::VideoFrame(), 0};
      if (c.frame_queue_.pushFor(item, std::chrono::milliseconds(0)) != 1) break;
    }
    c.frame_queue_.clear();
    return taken;
  }
  static int pendingSeeks(const MediaControlPush& c) { return c.pending_seeks_; }
  static int audioThreads(const MediaControlPush& c) { return c.audio_threads_; }
  static bool paused(const MediaControlPush& c) { return c.paused_; }
  static bool inLoopBarrier(const MediaControlPush& c, const abi::FrameReader* r) { return c.loop_barrier_.contains(r); }

  // Frame paths and the video thread.
  static void setTracks(MediaControlPush& c, int audio, int video) {
    c.audio_track_ = audio;
    c.video_track_ = video;
  }
  static void restartVideoThread(MediaControlPush& c) { c.restartVideoThread(); }
  static bool videoLoopRunning(const MediaControlPush& c) { return c.video_loop_running_; }
  static int64_t frameQueueLength(MediaControlPush& c) { return c.frame_queue_.count(); }
  static int queuedAtPop(const MediaControlPush& c) { return c.queued_at_pop_; }
  static bool badAudio(const MediaControlPush& c) { return c.bad_ao_; }
  static double audioTime(const MediaControlPush& c) { return c.audio_time_; }
  static bool readAudioFrame(MediaControlPush& c, const abi::AudioFrame& frame, int track) {
    return c.readAudioFrame(frame, track);
  }
  // Whether reader_mutex_ is free at this moment (no thread holds it).
  static bool readerMutexFree(MediaControlPush& c) {
    if (!c.reader_mutex_.try_lock()) return false;
    c.reader_mutex_.unlock();
    return true;
  }
  static std::unique_lock<std::mutex> lockReaders(MediaControlPush& c) {
    return std::unique_lock<std::mutex>(c.reader_mutex_);
  }
  // Decoder drop and the status line.
  static void updateDecoderDrop(MediaControlPush& c, double lead, double tolerance) {
    c.updateDecoderDrop(lead, tolerance);
  }
  static void restoreDecoderDrop(MediaControlPush& c, float rate) { c.restoreDecoderDrop(rate); }
  static int decoderDropLevel(const MediaControlPush& c) { return c.decoder_drop_; }
  static float adaptiveSpeed(const MediaControlPush& c) { return c.adaptive_.speed; }
  // A status line with the test's hooks, in place of the controller's own; before any frame flows.
  static void setStatusHooks(MediaControlPush& c, StatusLine::Hooks hooks) {
    c.status_line_.~StatusLine();
    new (&c.status_line_) StatusLine(std::move(hooks));
  }

  // Media loading: the loop barrier, the track members and the media-information step.
  static const LoopBarrier& loopBarrier(const MediaControlPush& c) { return c.loop_barrier_; }
  struct Tracks {
    int video, audio, subtitle, program;
  };
  static Tracks tracks(const MediaControlPush& c) {
    return {c.video_track_, c.audio_track_, c.subtitle_track_, c.program_};
  }
  static void setSubtitleTrack(MediaControlPush& c, int track) { c.subtitle_track_ = track; }
  static void takeMediaInfo(MediaControlPush& c, const abi::MediaInfo& info) {
    std::lock_guard lock(c.info_mutex_);
    c.takeMediaInfo(info);
  }
  static std::pair<int, int> videoSize(const MediaControlPush& c) { return {c.video_width_, c.video_height_}; }
  static std::vector<std::string> fontNames(MediaControlPush& c) {
    std::lock_guard lock(c.subtitle_mutex_);
    std::vector<std::string> names;
    for (const auto& font : c.fonts_) names.push_back(font.first);
    return names;
  }
  static int64_t durationMs(const MediaControlPush& c) { return c.duration_ms_; }
};

}  // namespace zel
