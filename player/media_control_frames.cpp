// Frame paths and the video thread: the sinks registered on the readers, the filter hooks, and what
// follows each presented frame (decoder drop, adaptive speed, the status line).
#include "player/media_control_push.h"
#include "player/not_yet_built.h"

namespace zel {

// Frame sinks: they keep the frame times and hand frames on unpaced.

bool MediaControlPush::readVideoFrame(const abi::VideoFrame& frame, int track) {
  abi::VideoFrame copy = frame;
  if (!frame.isValid()) {
    callFrameCallback(copy, track);
    return true;
  }
  video_time_ = frame.timestamp();
  {
    std::lock_guard lock(video_mutex_);
    last_video_frame_ = frame;
    last_video_track_ = track;
  }
  filterFrame(copy, track, video_track_);
  return true;
}

bool MediaControlPush::readAudioFrame(const abi::AudioFrame& frame, int track) {
  abi::AudioFrame copy = frame;
  if (!frame.isValid()) {
    callFrameCallback(copy, track);
    return true;
  }
  audio_time_ = frame.timestamp();
  filterFrame(copy, track, audio_track_);
  return true;
}

bool MediaControlPush::readSubtitleFrame(const abi::SubtitleFrame& frame, int track) {
  if (frame.isValid()) subtitle_time_ = frame.timestamp();
  abi::SubtitleFrame copy = frame;
  {
    std::lock_guard lock(subtitle_cb_mutex_);
    if (subtitle_cb_) subtitle_cb_(copy, track);
  }
  std::shared_ptr<SubtitleRenderer> renderer;
  {
    std::lock_guard lock(subtitle_mutex_);
    renderer = subtitle_renderer_;
  }
  if (renderer && copy.isValid()) renderer->addFrame(copy);
  return true;
}

void MediaControlPush::onVideoFrame(abi::VideoFrame& frame, int) {
  if (!frame.isValid()) return;
  abi::RenderStatistics statistics;
  present(frame, &statistics);
  presented_.add(1);
}

void MediaControlPush::onAudioFrame(abi::AudioFrame&, int) {}

bool MediaControlPush::processVideoFrame(abi::VideoFrame&, int) {
  logNotYetBuilt(this, "processVideoFrame");
  return true;
}

void MediaControlPush::renderVideoLoop() { logNotYetBuilt(this, "renderVideoLoop"); }

void MediaControlPush::restartVideoThread() { logNotYetBuilt(this, "restartVideoThread"); }

void MediaControlPush::updateDecoderDrop(double, double) {}

void MediaControlPush::restoreDecoderDrop(float rate) { adaptive_.reset(rate); }

void MediaControlPush::updateStats(double, double, double, const abi::RenderStatistics*) {}

}  // namespace zel
