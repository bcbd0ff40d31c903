// FrameProcessor<T>: per-frame-type registries and the per-thread pools of idle processors.
#include "zel/frame_processor.h"

#include <memory>

#include "core/mpmc_pool.h"
#include "core/thread_local.h"
#include "zel/audio_frame.h"
#include "zel/registry.h"
#include "zel/video_frame.h"

namespace zel::abi {
namespace {

// What differs between audio and video processors.
template <typename T>
struct FrameKind;

template <>
struct FrameKind<AudioFrame> {
  static AudioFormat initial() { return {}; }
  // Rate, sample format and channel map.
  static bool differs(const AudioFormat& a, const AudioFormat& b) { return !(a == b); }
  static bool validFormatOf(const AudioFrame& frame, AudioFormat* f) {
    *f = frame.format();
    return f->isValid();
  }
};

template <>
struct FrameKind<VideoFrame> {
  static PixelFormat initial() { return PixelFormat::unknown; }
  static bool differs(PixelFormat a, PixelFormat b) { return a != b; }
  static bool validFormatOf(const VideoFrame& frame, PixelFormat* f) {
    *f = frame.format().format();
    return *f != PixelFormat::unknown;
  }
};

template <typename T>
using Pool = mpmc_pool<FrameProcessor<T>, 16>;

template <typename T>
FactoryRegistry<typename FrameProcessor<T>::Factory>& registry() {
  // Never destroyed: threads may outlive exit.
  static auto& instance = *new FactoryRegistry<typename FrameProcessor<T>::Factory>();
  return instance;
}

template <typename T>
void deleteProcessor(FrameProcessor<T>* p) {
  delete p;
}

// The calling thread's pool. The thread holds the only lasting reference; a processor on loan holds a weak
// one, so a late release after the thread ended deletes the processor instead of touching a freed pool.
template <typename T>
std::shared_ptr<Pool<T>> threadPool() {
  using Holder = std::shared_ptr<Pool<T>>;
  // Never destroyed: threads may outlive exit.
  static auto& pools = *new ThreadLocal<Holder>(
      [] { return new Holder(std::make_shared<Pool<T>>(&deleteProcessor<T>)); }, [](Holder* h) { delete h; });
  Holder* h = pools.get();
  return h ? *h : nullptr;
}

}  // namespace

template <typename T>
FrameProcessor<T>::FrameProcessor() : outFormat_(FrameKind<T>::initial()) {}

template <typename T>
FrameProcessor<T>::~FrameProcessor() = default;

template <typename T>
FrameProcessor<T>& FrameProcessor<T>::outFormat(const Format& f) {
  if (FrameKind<T>::differs(f, outFormat_)) initializeRequired_ = true;
  outFormat_ = f;
  return *this;
}

template <typename T>
bool FrameProcessor<T>::initializeRequired(bool v) {
  const bool previous = initializeRequired_;
  initializeRequired_ = v;
  return previous;
}

template <typename T>
bool FrameProcessor<T>::process(const T& in, T& out) {
  Format f;
  if (FrameKind<T>::validFormatOf(out, &f)) outFormat(f);
  const bool ok = push(in, 0);
  return ok ? pull(out) : false;
}

template <typename T>
T FrameProcessor<T>::process(const T& in, const typename FrameProcessorFormat<T>::Target& f) {
  T result;
  outFormat(f);
  // The answer is not looked at: the caller gets whatever process left (an invalid frame on failure).
  process(in, result);
  return result;
}

template <typename T>
bool FrameProcessor<T>::registerOnce(const char* name, Factory&& factory) {
  return registry<T>().registerOnce(name, std::move(factory));
}

template <typename T>
const std::vector<std::string>& FrameProcessor<T>::registered() {
  return registry<T>().names();
}

template <typename T>
typename FrameProcessor<T>::Ptr FrameProcessor<T>::create(const char* name) {
  const auto& factories = registry<T>();
  if (name) {
    const Factory* factory = factories.find(name);
    FrameProcessor* p = (factory && *factory) ? (*factory)() : nullptr;
    return Ptr(p, &deleteProcessor<T>);
  }
  for (const auto& n : factories.names()) {
    const Factory* factory = factories.find(n);
    if (FrameProcessor* p = *factory ? (*factory)() : nullptr) return Ptr(p, &deleteProcessor<T>);
  }
  return Ptr(nullptr, &deleteProcessor<T>);
}

template <typename T>
typename FrameProcessor<T>::Ptr FrameProcessor<T>::get() {
  std::shared_ptr<Pool<T>> pool = threadPool<T>();
  if (!pool) return create(nullptr);  // no thread-local slot left: an unpooled processor
  const auto& factories = registry<T>();
  for (const auto& n : factories.names()) {
    const Factory* factory = factories.find(n);
    if (!*factory) continue;  // a name without a factory has nothing to offer the pool
    FrameProcessor* p = pool->get([factory] { return *factory ? (*factory)() : nullptr; });
    if (!p) continue;
    return Ptr(p, [weak = std::weak_ptr<Pool<T>>(pool)](FrameProcessor* back) {
      if (auto owner = weak.lock())
        owner->push(back);
      else
        delete back;
    });
  }
  return Ptr(nullptr, &deleteProcessor<T>);
}

template class FrameProcessor<AudioFrame>;
template class FrameProcessor<VideoFrame>;

}  // namespace zel::abi
