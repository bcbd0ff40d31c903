/*
 * Shows audio and video frames to the application's callback and passes them to the output hooks.
 * Markers take callOnce and reach no hook from here; other frames take handOn. Both hold the
 * part's callback mutex during the callback, so a callback must not replace itself.
 */
#include "player/filtered_frame_output.h"

#include <utility>

namespace zel {
namespace {

template <typename Frame>
void callOnce(std::mutex& mutex, std::function<int(Frame&, int)>& callback, Frame& frame, int track) {
  // The callback's result is ignored here, so a positive value does not bring another call.
  std::lock_guard lock(mutex);
  if (callback) callback(frame, track);
}

}  // namespace

void FilteredFrameOutput::callFrameCallback(abi::VideoFrame& frame, int track) {
  callOnce(video_filter_.callbackMutex, video_filter_.callback, frame, track);
}

void FilteredFrameOutput::callFrameCallback(abi::AudioFrame& frame, int track) {
  callOnce(audio_filter_.callbackMutex, audio_filter_.callback, frame, track);
}

// No filter graph yet: every frame goes to the application callback and then to its hook.
void FilteredFrameOutput::filterFrame(abi::VideoFrame& frame, int track, int) { handOn(video_filter_, frame, track); }

void FilteredFrameOutput::filterFrame(abi::AudioFrame& frame, int track, int) { handOn(audio_filter_, frame, track); }

template <typename Frame>
void FilteredFrameOutput::handOn(FilterPart<Frame>& part, Frame& frame, int track) {
  {
    std::lock_guard lock(part.callbackMutex);
    // A positive result delivers the frame and asks again with an empty one; results 1, 1, 0 make
    // three deliveries. The last happens after the lock is released.
    while (part.callback && part.callback(frame, track) > 0) {
      deliver(frame, track);
      frame = Frame();
    }
  }
  deliver(frame, track);
}

void FilteredFrameOutput::setFrameCallback(MediaControl::VideoFrameCallback callback) {
  // Declared before the lock, so the old callback is destroyed after the mutex is released.
  MediaControl::VideoFrameCallback old;
  std::lock_guard lock(video_filter_.callbackMutex);
  old = std::exchange(video_filter_.callback, std::move(callback));
}

void FilteredFrameOutput::setFrameCallback(MediaControl::AudioFrameCallback callback) {
  MediaControl::AudioFrameCallback old;
  std::lock_guard lock(audio_filter_.callbackMutex);
  old = std::exchange(audio_filter_.callback, std::move(callback));
}

void FilteredFrameOutput::clearFrameCallbacks() {
  setFrameCallback(MediaControl::VideoFrameCallback{});
  setFrameCallback(MediaControl::AudioFrameCallback{});
}

}  // namespace zel
