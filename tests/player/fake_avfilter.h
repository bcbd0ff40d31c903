// A scripted stand-in for the "AVFilter" frame processors, for the filter tests. Registering it replaces
// the real factories process-wide, so only child processes call installFakeAVFilter.
//
// The graph text decides what a push does: a text containing "fail" refuses every frame, one containing
// "hold" takes it without output, one containing "double" gives two outputs (at t and t + 0.5 s), any
// other one output. Outputs are new
// frames (video: 16x16 gray; audio: 32 samples of mono s16), so a test tells them from the input.
// Threads: pushes, pulls and the records below run on the filtering thread; the records are guarded.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "zel/audio_frame.h"
#include "zel/frame_processor.h"
#include "zel/video_frame.h"

namespace zel::test {

struct FakeAVFilterRecord {
  std::mutex mutex;
  std::vector<int> pushedTracks;
  std::string lastGraph;
  std::string lastDevice;
  std::atomic<int> alive{0};
  std::atomic<int> made{0};

  std::vector<int> pushes() {
    std::lock_guard<std::mutex> lock(mutex);
    return pushedTracks;
  }
};

inline FakeAVFilterRecord& fakeAVFilter() {
  static auto& record = *new FakeAVFilterRecord();
  return record;
}

template <typename T>
T fakeFilterOutput(double timestamp);

template <>
inline abi::VideoFrame fakeFilterOutput<abi::VideoFrame>(double timestamp) {
  int strides[1] = {0};
  abi::VideoFrame f(16, 16, abi::VideoFormat(abi::PixelFormat::gray), strides);
  f.setTimestamp(timestamp);
  return f;
}

template <>
inline abi::AudioFrame fakeFilterOutput<abi::AudioFrame>(double timestamp) {
  abi::AudioFormat format(abi::AudioFormat::S16, 1, 48000);
  abi::AudioFrame f(format, 32);
  f.setTimestamp(timestamp);
  return f;
}

template <typename T>
class FakeAVFilter : public abi::FrameProcessor<T> {
 public:
  FakeAVFilter() {
    ++fakeAVFilter().alive;
    ++fakeAVFilter().made;
  }
  ~FakeAVFilter() override { --fakeAVFilter().alive; }

 protected:
  bool push(const T& in, int track) override {
    FakeAVFilterRecord& r = fakeAVFilter();
    const std::string graph = this->get_or("avfilter", "");
    {
      std::lock_guard<std::mutex> lock(r.mutex);
      r.pushedTracks.push_back(track);
      r.lastGraph = graph;
      r.lastDevice = this->get_or("hwdevice", "<unset>");
    }
    if (graph.find("fail") != std::string::npos) return false;
    if (graph.find("hold") != std::string::npos) return true;
    pending_.push_back(fakeFilterOutput<T>(in.timestamp()));
    if (graph.find("double") != std::string::npos) pending_.push_back(fakeFilterOutput<T>(in.timestamp() + 0.5));
    return true;
  }
  bool pull(T& out) override {
    if (pending_.empty()) return false;
    out = pending_.front();
    pending_.pop_front();
    return true;
  }

 private:
  std::deque<T> pending_;
};

// Registers the fakes as "AVFilter" for both frame types (child processes only).
inline void installFakeAVFilter() {
  abi::FrameProcessor<abi::VideoFrame>::registerOnce("AVFilter", [] { return new FakeAVFilter<abi::VideoFrame>(); });
  abi::FrameProcessor<abi::AudioFrame>::registerOnce("AVFilter", [] { return new FakeAVFilter<abi::AudioFrame>(); });
}

}  // namespace zel::test
