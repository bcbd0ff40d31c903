#include "player/filtered_frame_output.h"

#include <utility>

namespace zel {

void FilteredFrameOutput::callFrameCallback(abi::VideoFrame& frame, int track) {
  video_filter_.callFrameCallback(frame, track);
}

void FilteredFrameOutput::callFrameCallback(abi::AudioFrame& frame, int track) {
  audio_filter_.callFrameCallback(frame, track);
}

void FilteredFrameOutput::filterFrame(abi::VideoFrame& frame, int track, int outTrack) {
  video_filter_.filter(frame, track, outTrack, [this](abi::VideoFrame& f, int t) { onVideoFrame(f, t); });
}

void FilteredFrameOutput::filterFrame(abi::AudioFrame& frame, int track, int outTrack) {
  audio_filter_.filter(frame, track, outTrack, [this](abi::AudioFrame& f, int t) { onAudioFrame(f, t); });
}

void FilteredFrameOutput::setFrameCallback(MediaControl::VideoFrameCallback callback) {
  video_filter_.setCallback(std::move(callback));
}

void FilteredFrameOutput::setFrameCallback(MediaControl::AudioFrameCallback callback) {
  audio_filter_.setCallback(std::move(callback));
}

void FilteredFrameOutput::clearFrameCallbacks() {
  setFrameCallback(MediaControl::VideoFrameCallback{});
  setFrameCallback(MediaControl::AudioFrameCallback{});
}

}  // namespace zel
