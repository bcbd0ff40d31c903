// FilteredFrameOutput: the stage between the controller's frame sinks and its output hooks. Each audio or
// video frame may pass a filter graph (an "AVFilter" frame processor chosen by a filter text) and is then
// shown to the application's frame callback of its type before it reaches onAudioFrame or onVideoFrame.
//
// Threads: audio frames arrive on the audio decode thread, video frames on the video decode thread or the
// controller's video thread; the setters run on the application thread. The locks are the parts' own
// (player/frame_filter.h): a processor mutex serialises configuration and filtering, a callback mutex the
// application callback with its replacement (the callback runs under it, and so do the hooks for the
// frames the callback asks to hand on).
// Ownership: the processors belong to their parts.
#pragma once

#include "player/frame_filter.h"
#include "player/media_control.h"

namespace zel {

class FilteredFrameOutput {
 public:
  virtual ~FilteredFrameOutput() = default;

  // The frames handed on, on the thread that delivered them.
  virtual void onVideoFrame(abi::VideoFrame& frame, int track) = 0;
  virtual void onAudioFrame(abi::AudioFrame& frame, int track) = 0;

  // Shows a frame that does not go through the filter (markers) to the application callback once.
  void callFrameCallback(abi::VideoFrame& frame, int track);
  void callFrameCallback(abi::AudioFrame& frame, int track);
  // The filter step: the outputs of frame reach the hook, as outTrack when a processor made them.
  void filterFrame(abi::VideoFrame& frame, int track, int outTrack);
  void filterFrame(abi::AudioFrame& frame, int track, int outTrack);

 protected:
  void setFrameCallback(MediaControl::VideoFrameCallback callback);
  void setFrameCallback(MediaControl::AudioFrameCallback callback);
  // Removes both application callbacks (a frame path running one finishes first).
  void clearFrameCallbacks();

  FrameFilter<abi::VideoFrame> video_filter_;
  FrameFilter<abi::AudioFrame> audio_filter_;
};

}  // namespace zel
