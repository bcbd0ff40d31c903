// The controller's filter texts and application frame callbacks; the filter step itself is the parts'
// (player/frame_filter.h).
#include <utility>

#include "player/media_control_push.h"

namespace zel {

using abi::MediaType;

namespace {

bool mainReaderPaused(const MediaControlPush::ReaderHandle& main) {
  return main && main->state() == abi::State::Paused;
}

}  // namespace

void MediaControlPush::setFilter(MediaType type, const std::string& graph) {
  if (type == MediaType::Audio) {
    audio_filter_.setText(graph);
    return;
  }
  if (type != MediaType::Video) return;
  video_filter_.setText(graph);
  showLastVideoFrameAgain();
}

void MediaControlPush::setFilterDevice(MediaType type, const std::string& device) {
  if (type != MediaType::Video) return;
  video_filter_.setDevice(device);
  showLastVideoFrameAgain();
}

void MediaControlPush::showLastVideoFrameAgain() {
  if (!mainReaderPaused(reader(MediaType::Video))) return;
  abi::VideoFrame frame;
  int track = -1;
  {
    std::lock_guard lock(video_mutex_);
    frame = last_video_frame_;
    track = last_video_track_;
  }
  // Nothing decoded yet: an empty frame would only clear the picture.
  if (frame.isValid()) readVideoFrame(frame, track);
}

void MediaControlPush::onFrame(VideoFrameCallback callback) { setFrameCallback(std::move(callback)); }

void MediaControlPush::onFrame(AudioFrameCallback callback) { setFrameCallback(std::move(callback)); }

}  // namespace zel
