// Video renderer base costs: process + draw per frame with a back-end that draws nothing, against a plain
// mutex-guarded ring moving the same frame handles (goal: at most 3 times its cost); and the latency of
// process while the render thread sits in a 10 ms back-end draw (goal: p99 below 50 us). The first part
// prints the process's CPU time beside the wall time (one thread: they differ only when it waits for a core).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/run_cost.h"
#include "core/clock.h"
#include "zel/video_renderer.h"

namespace {

using zel::abi::VideoFrame;

class NullRenderer : public zel::abi::VideoRenderer {
 public:
  using VideoRenderer::draw;
  std::atomic<int> sleepMs{0};

 protected:
  VideoFrame draw(const VideoFrame& frame) override {
    if (const int ms = sleepMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return frame;
  }
};

// The baseline: what any renderer must do at least. Free slots share one empty frame, as the renderer's do.
class PlainRing {
 public:
  explicit PlainRing(size_t slots) : slots_(slots, empty_) {}
  void push(const VideoFrame& f) {
    std::lock_guard lock(mutex_);
    slots_[tail_] = f;
    tail_ = (tail_ + 1) % slots_.size();
    if (tail_ == head_) head_ = (head_ + 1) % slots_.size();
  }
  VideoFrame pop() {
    std::lock_guard lock(mutex_);
    if (head_ == tail_) return empty_;
    VideoFrame f = slots_[head_];
    slots_[head_] = empty_;
    head_ = (head_ + 1) % slots_.size();
    return f;
  }

 private:
  VideoFrame empty_;
  std::mutex mutex_;
  std::vector<VideoFrame> slots_;
  size_t head_ = 0, tail_ = 0;
};

std::vector<VideoFrame> makeFrames(int n) {
  std::vector<VideoFrame> frames;
  int strides[4] = {};
  for (int i = 0; i < n; ++i) {
    frames.emplace_back(64, 64, zel::abi::VideoFormat(zel::abi::PixelFormat::rgba), strides);
    frames.back().setTimestamp(i * 0.04);
  }
  return frames;
}

}  // namespace

int main() {
  constexpr int kFrames = 200000;
  const std::vector<VideoFrame> frames = makeFrames(64);

  NullRenderer renderer;
  renderer.setSurfaceSize(1280, 720);
  PlainRing ring(4);
  zel::bench::RunCost rendererCost, plain;
  for (int round = 0; round < 3; ++round) {  // interleaved, so both see the same machine state
    const zel::bench::RunCost r = zel::bench::measureRun([&] {
      for (int i = 0; i < kFrames; ++i) {
        renderer.process(frames[i % frames.size()], nullptr);
        renderer.draw();
      }
    });
    const zel::bench::RunCost p = zel::bench::measureRun([&] {
      for (int i = 0; i < kFrames; ++i) {
        ring.push(frames[i % frames.size()]);
        VideoFrame f = ring.pop();
      }
    });
    rendererCost.wall += r.wall, rendererCost.cpu += r.cpu;
    plain.wall += p.wall, plain.cpu += p.cpu;
  }
  const double perFrame = 1e9 / (3.0 * kFrames);
  std::printf("process + draw: %.0f ns per frame (CPU %.0f ns); plain ring: %.0f ns (CPU %.0f ns); ratio %.2f "
              "(CPU %.2f; goal <= 3)\n",
              rendererCost.wall * perFrame, rendererCost.cpu * perFrame, plain.wall * perFrame, plain.cpu * perFrame,
              rendererCost.wall / plain.wall, rendererCost.cpu / plain.cpu);

  // Latency of process while draws of 10 ms run on another thread.
  NullRenderer slow;
  slow.setSurfaceSize(1280, 720);
  slow.sleepMs = 10;
  std::atomic<bool> running{true};
  std::thread render([&] {
    while (running) slow.draw();
  });
  std::vector<int64_t> latencies;
  constexpr int kCalls = 2000;
  latencies.reserve(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    const int64_t start = zel::nowNs();
    slow.process(frames[i % frames.size()], nullptr);
    latencies.push_back(zel::nowNs() - start);
    if (i % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  running = false;
  render.join();
  std::sort(latencies.begin(), latencies.end());
  std::printf("process during 10 ms draws: median %.1f us, p99 %.1f us, max %.1f us (goal p99 < 50 us)\n",
              latencies[kCalls / 2] / 1000.0, latencies[kCalls * 99 / 100] / 1000.0, latencies.back() / 1000.0);
  return 0;
}
