// FrameProcessor<T>: the base of audio and video frame converters (resampling, scaling, filter graphs),
// with one registry of named factories per frame type and a per-thread pool of reusable processors.
// Instantiated for AudioFrame and VideoFrame only.
//
// Threads: registerOnce runs at load, in plug-in entries or in one-time initialisations (no lock);
// registered, create and get may run on any thread afterwards. One processor is used by one thread at a
// time. A processor from get() may be released on any thread: it goes back to the pool of the thread that
// got it, or is deleted when that thread has ended.
// Ownership: the caller owns what create and get return (their deleters delete or return it to its pool);
// the registry owns the factories; registered() lives as long as the library.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zel/audio_format.h"
#include "zel/export.h"
#include "zel/property.h"
#include "zel/video_format.h"

namespace zel {
// The player's filter part of one media type.
template <typename T>
class FrameFilter;
}  // namespace zel

namespace zel::abi {

class AudioFrame;
class AudioRenderer;
class VideoFrame;

// The type of a processor's output format, and of the format given to the converting process helper.
template <typename T>
struct FrameProcessorFormat;
template <>
struct FrameProcessorFormat<AudioFrame> {
  using Output = AudioFormat;
  using Target = AudioFormat;
};
template <>
struct FrameProcessorFormat<VideoFrame> {
  using Output = PixelFormat;
  using Target = VideoFormat;
};

template <typename T>
class ZEL_API FrameProcessor : public Property {
 public:
  using Format = typename FrameProcessorFormat<T>::Output;
  using Deleter = std::function<void(FrameProcessor*)>;
  using Ptr = std::unique_ptr<FrameProcessor, Deleter>;
  using Factory = std::function<FrameProcessor*()>;

  ~FrameProcessor() override;

  // Stores f; a change (audio: rate, sample format or channel map; video: pixel format) requires the
  // implementation to reconfigure before the next conversion.
  FrameProcessor& outFormat(const Format& f);
  const Format& outFormat() const { return outFormat_; }

 protected:
  FrameProcessor();
  // Hands one input frame to the implementation.
  virtual bool push(const T& in, int flags) = 0;

 public:
  // Adopts out's format when it is valid (with the rule of outFormat), then push(in, 0) and pull(out).
  virtual bool process(const T& in, T& out);

 protected:
  // Takes the converted frame.
  virtual bool pull(T& out) = 0;
  // Returns the previous value and stores v; implementations call it with false to test and clear.
  bool initializeRequired(bool v);

 public:
  // Converts in to f through this processor: outFormat(f), then process(in, result) on a new frame; the
  // result is whatever process left in it (an invalid frame on failure).
  T process(const T& in, const typename FrameProcessorFormat<T>::Target& f);

  // A known name gets the new factory and keeps its position (false); a new one goes to the end (true).
  static bool registerOnce(const char* name, Factory&& factory);
  static const std::vector<std::string>& registered();
  // name: exactly that factory (no options form), or empty. Null: the first registered factory that
  // makes a processor. The deleter deletes the processor.
  static Ptr create(const char* name);
  // A processor from the calling thread's pool, made by the first registered factory that gives one when
  // the pool is empty; empty when nothing is registered. Its deleter gives it back to that pool.
  static Ptr get();
  // The property lookup stays reachable beside the static get().
  using Property::get;

 private:
  // The renderer feeds one input and takes every output it gives (a tempo change may give several).
  friend class AudioRenderer;
  // The player's filters feed a graph pad by pad and take every output.
  friend class zel::FrameFilter<T>;

  bool initializeRequired_ = true;
  Format outFormat_;
};

}  // namespace zel::abi
