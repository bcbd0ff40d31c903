// FrameFilter<T>: the controller's filter part for one media type. Decoded frames may pass through a filter
// graph (the frame processor "AVFilter") chosen by a filter text; every frame handed on is first shown to
// the application's frame callback of that type, which may hand on frames of its own.
//
// Threads: setText, setDevice and setCallback run on application threads; filter and callFrameCallback on
// the decode thread of the type (or the controller's video thread). Two mutexes, never held together
// except in the order processor -> settings: the settings mutex guards the texts, the track set, dirty and
// warn once; the processor mutex serialises configuring and running the processor (the graph runs on the
// filtering thread). The application callback is a CallbackSlot: replacing it waits for a call running on
// another thread, and the callback may replace or clear itself (the change holds from its next call). The
// hook and the callback run with no lock of this object held.
// Ownership: the part owns its processor; callbacks are copied in and destroyed with the part or by the
// next setCallback (one replaced while it runs: when that call returns).
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "core/callback_slot.h"
#include "zel/audio_frame.h"
#include "zel/frame_processor.h"
#include "zel/video_frame.h"

namespace zel {

// Track numbers named by the pad labels of a filter text: "[in]" is track 0, another label's trailing
// decimal digits are its track when at most 1024; an empty label or one without trailing digits names
// none. An unmatched "[" ends the scan.
std::set<int> parseFilterTracks(std::string_view text);

template <typename T>
class FrameFilter {
 public:
  // The application's callback: a positive result asks for the frame to be handed on and for another call
  // with an empty frame (in which the callback may place a frame of its own).
  using Callback = std::function<int(T& frame, int track)>;
  // Where frames are handed on (the controller's output hook of this type).
  using Hook = std::function<void(T& frame, int track)>;

  FrameFilter() = default;
  FrameFilter(const FrameFilter&) = delete;
  FrameFilter& operator=(const FrameFilter&) = delete;

  // Stores the filter text, rebuilds the track set and marks the processor for reconfiguration at the
  // next frame (an empty text destroys it then). Warns again about frames outside the graph's pads.
  void setText(const std::string& text);
  // Stores a hardware device text; false (nothing marked) when it equals the current one.
  bool setDevice(const std::string& text);
  // Replaces the application callback; an empty function removes it.
  void setCallback(Callback callback);

  // Shows a frame that does not go through the filter (end of stream, invalid frames) to the callback
  // once; the result is not looked at.
  void callFrameCallback(T& frame, int track);
  // The filter step: frame of track arrives; every output reaches hook (through the callback loop) as
  // outTrack when a processor exists and outTrack >= 0, else as track.
  void filter(T& frame, int track, int outTrack, const Hook& hook);

  std::string text() const;
  std::set<int> tracks() const;
  // Whether a processor exists now (tests and the status line).
  bool hasProcessor() const;

 private:
  // The outputs of one input frame, under the processor mutex; *processed tells whether a processor ran.
  template <typename Outputs>
  void collectOutputs(const T& frame, int track, size_t trackCount, Outputs* outputs, bool* processed);
  void handOn(T& frame, int track, const Hook& hook);

  mutable std::mutex settingsMutex_;
  bool dirty_ = false;
  std::string text_;
  std::string device_;
  std::set<int> tracks_;
  bool warnOnce_ = true;

  mutable std::mutex processorMutex_;
  typename abi::FrameProcessor<T>::Ptr processor_{nullptr, [](abi::FrameProcessor<T>* p) { delete p; }};

  CallbackSlot<int(T&, int)> callback_;
};

extern template class FrameFilter<abi::AudioFrame>;
extern template class FrameFilter<abi::VideoFrame>;

}  // namespace zel
