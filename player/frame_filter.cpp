// FrameFilter<T>: pad labels, the filter step and the application callback loop.
#include "player/frame_filter.h"

#include <iostream>
#include <ostream>
#include <utility>
#include <vector>

#include "core/config.h"
#include "ffmpeg/plugin/avfilter_base.h"
#include "zel/audio_frame.h"
#include "zel/log.h"
#include "zel/video_frame.h"

namespace zel {

// The graph's own pad rule, so the tracks kept here are the pads the processor feeds.
std::set<int> parseFilterTracks(std::string_view text) { return ffmpeg::inputPads(std::string(text)); }

template <typename T>
void FrameFilter<T>::setText(const std::string& text) {
  std::set<int> tracks = parseFilterTracks(text);
  std::lock_guard<std::mutex> lock(settingsMutex_);
  text_ = text;
  tracks_ = std::move(tracks);
  warnOnce_ = true;
  dirty_ = true;
}

template <typename T>
bool FrameFilter<T>::setDevice(const std::string& text) {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  if (text == device_) return false;
  device_ = text;
  dirty_ = true;
  return true;
}

template <typename T>
void FrameFilter<T>::setCallback(Callback callback) {
  callback_.set(std::move(callback));
}

template <typename T>
void FrameFilter<T>::callFrameCallback(T& frame, int track) {
  if (auto call = callback_.enter()) call(frame, track);
}

template <typename T>
std::string FrameFilter<T>::text() const {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  return text_;
}

template <typename T>
std::set<int> FrameFilter<T>::tracks() const {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  return tracks_;
}

template <typename T>
bool FrameFilter<T>::hasProcessor() const {
  std::lock_guard<std::mutex> lock(processorMutex_);
  return processor_ != nullptr;
}

template <typename T>
template <typename Outputs>
void FrameFilter<T>::collectOutputs(const T& frame, int track, size_t trackCount, Outputs* outputs,
                                    bool* processed) {
  // Caller holds processorMutex_.
  {
    std::unique_lock<std::mutex> settings(settingsMutex_);
    if (dirty_) {
      dirty_ = false;
      if (text_.empty()) {
        settings.unlock();
        processor_.reset();
      } else {
        const std::string text = text_, device = device_;
        settings.unlock();
        if (!processor_) processor_ = abi::FrameProcessor<T>::create("AVFilter");
        if (processor_) {
          processor_->set("hwdevice", device);
          processor_->set("avfilter", text);
        }
      }
    }
  }
  *processed = processor_ != nullptr;
  if (!processor_) {
    outputs->push_back(frame);
    return;
  }
  if (processor_->push(frame, track)) {
    for (;;) {
      T out;
      if (!processor_->pull(out)) break;
      outputs->push_back(std::move(out));
    }
  }
  // A graph that refused the frame, or held it, passes it through only when errors are ignored and the
  // graph has no more than one pad.
  if (outputs->empty() && trackCount <= 1 && globalConfig().avfilterIgnoreErrors.load())
    outputs->push_back(frame);
}

template <typename T>
void FrameFilter<T>::filter(T& frame, int track, int outTrack, const Hook& hook) {
  size_t trackCount = 0;
  {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    trackCount = tracks_.size();
    if (trackCount > 0 && tracks_.count(track) == 0) {
      if (trackCount >= 2 && warnOnce_) {
        warnOnce_ = false;
        std::clog << abi::LogLevel::Warning << "avfilter: track " << track
                  << " not in graph pads, extra tracks are not presented" << std::endl;
      }
      return;
    }
  }
  std::vector<T> outputs;
  bool processed = false;
  {
    std::lock_guard<std::mutex> lock(processorMutex_);
    collectOutputs(frame, track, trackCount, &outputs, &processed);
  }
  const int handTrack = processed && outTrack >= 0 ? outTrack : track;
  for (T& out : outputs) handOn(out, handTrack, hook);
}

template <typename T>
void FrameFilter<T>::handOn(T& frame, int track, const Hook& hook) {
  for (bool first = true;; first = false) {
    {
      auto call = callback_.enter();
      if (!call || call(frame, track) <= 0) break;
    }
    // A positive answer for an empty frame the callback left empty has nothing to hand on; taken as a
    // request for yet another call, a callback that always answers 1 would hold this thread for good.
    if (!first && !frame.isValid()) break;
    hook(frame, track);
    frame = T();
  }
  hook(frame, track);
}

template class FrameFilter<abi::AudioFrame>;
template class FrameFilter<abi::VideoFrame>;

}  // namespace zel
