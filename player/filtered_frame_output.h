// FilteredFrameOutput: the stage between the controller's frame sinks and its output hooks. Each audio or
// video frame may pass a filter graph (an "AVFilter" frame processor chosen by a filter text) and is then
// shown to the application's frame callback of its type before it reaches onAudioFrame or onVideoFrame.
//
// Threads: audio frames arrive on the audio decode thread, video frames on the video decode thread or the
// controller's video thread; the setters run on the application thread. Each part's processor mutex
// serialises configuration and filtering, its callback mutex the application callback with its
// replacement (the callback runs under it).
// Ownership: the processors belong to their parts.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "player/media_control.h"
#include "zel/frame_processor.h"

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
  template <typename Frame>
  struct FilterPart {
    bool dirty = false;         // the text or device changed since the processor was configured
    std::string filter;         // "avfilter" of the processor
    std::string device;         // "hwdevice" of the processor (video only)
    std::set<int> tracks;       // tracks named by the pad labels of the filter text
    bool warnOnce = true;       // the "not in graph pads" warning is still to come
    std::mutex callbackMutex;   // guards callback; held while it runs
    std::function<int(Frame&, int)> callback;
    std::mutex processorMutex;  // guards the fields above it and processor
    typename abi::FrameProcessor<Frame>::Ptr processor;
  };

  void setFrameCallback(MediaControl::VideoFrameCallback callback);
  void setFrameCallback(MediaControl::AudioFrameCallback callback);
  // Removes both application callbacks (a frame path running one finishes first).
  void clearFrameCallbacks();

  FilterPart<abi::VideoFrame> video_filter_;
  FilterPart<abi::AudioFrame> audio_filter_;

 private:
  template <typename Frame>
  void handOn(FilterPart<Frame>& part, Frame& frame, int track);
  void deliver(abi::VideoFrame& frame, int track) { onVideoFrame(frame, track); }
  void deliver(abi::AudioFrame& frame, int track) { onAudioFrame(frame, track); }
};

}  // namespace zel
