// Render loop wake-up latency: from update() on the application's thread to the draw callback on the
// rendering thread, over one plain surface with a context that does nothing, against a bare hand-off to a
// thread waiting on a condition variable in the same run (goal: p50 and p99 at most 2 times the bare ones).
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "render/surface/render_loop.h"

namespace {

constexpr int kRounds = 5000;

// The hand-off both sides measure: the sender stamps and signals, the receiver stamps and answers.
struct Reply {
  std::mutex mutex;
  std::condition_variable cv;
  int64_t stamp = 0;
  bool ready = false;

  void answer(int64_t now) {
    {
      std::lock_guard lock(mutex);
      stamp = now;
      ready = true;
    }
    cv.notify_one();
  }
  int64_t take() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [this] { return ready; });
    ready = false;
    return stamp;
  }
};

class NullContext : public XRS::RenderContext {
 public:
  bool begin() override { return true; }
  bool end(int* resizeNeeded) override {
    *resizeNeeded = 0;
    return true;
  }
  void resize(int, int) override {}
  bool hint(const zel::abi::ColorSpace&, const zel::abi::HDRMetadata&) override { return false; }
};

class BenchLoop : public XRS::RenderLoop {
 public:
  ~BenchLoop() override {
    stop();
    run();
  }
  XRS::RenderContext* createRenderContext(XRS::PlatformSurface*) override { return new NullContext(); }
  bool destroyRenderContext(XRS::PlatformSurface*, XRS::RenderContext* c) override {
    delete c;
    return true;
  }
  bool begin(XRS::PlatformSurface*, XRS::RenderContext* c) override { return c && c->begin(); }
  bool end(XRS::PlatformSurface*, XRS::RenderContext* c, int* resizeNeeded) override {
    return c && c->end(resizeNeeded);
  }
};

struct Percentiles {
  double p50 = 0, p99 = 0;
};

Percentiles percentiles(std::vector<int64_t> ns) {
  std::sort(ns.begin(), ns.end());
  const auto at = [&ns](double q) {
    return static_cast<double>(ns[static_cast<size_t>(q * static_cast<double>(ns.size() - 1))]) / 1000.0;
  };
  return {at(0.50), at(0.99)};
}

std::vector<int64_t> loopLatencies() {
  BenchLoop loop;
  Reply reply;
  std::atomic<bool> measuring{false};
  loop.onDraw([&](XRS::PlatformSurface*, XRS::RenderContext*) {
    if (measuring) reply.answer(zel::nowNs());
    return true;
  });
  Reply created;
  loop.onContextCreated([&](XRS::PlatformSurface*, XRS::RenderContext*) { created.answer(0); });
  loop.start();
  auto surface = loop.addSurface(std::make_unique<XRS::PlatformSurface>(1)).lock();
  surface->setNativeHandle(reinterpret_cast<void*>(0x1));
  created.take();
  surface.reset();  // the loop holds the only owning reference
  measuring = true;
  std::vector<int64_t> latencies;
  latencies.reserve(kRounds);
  for (int i = 0; i < kRounds; ++i) {
    const int64_t sent = zel::nowNs();
    loop.update();
    latencies.push_back(reply.take() - sent);
  }
  measuring = false;
  return latencies;
}

std::vector<int64_t> bareLatencies() {
  std::mutex mutex;
  std::condition_variable cv;
  bool pending = false, quit = false;
  Reply reply;
  std::thread receiver([&] {
    for (;;) {
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return pending || quit; });
      if (quit) return;
      pending = false;
      lock.unlock();
      reply.answer(zel::nowNs());
    }
  });
  std::vector<int64_t> latencies;
  latencies.reserve(kRounds);
  for (int i = 0; i < kRounds; ++i) {
    const int64_t sent = zel::nowNs();
    {
      std::lock_guard lock(mutex);
      pending = true;
    }
    cv.notify_one();
    latencies.push_back(reply.take() - sent);
  }
  {
    std::lock_guard lock(mutex);
    quit = true;
  }
  cv.notify_one();
  receiver.join();
  return latencies;
}

}  // namespace

int main() {
  bareLatencies();  // warm-up: threads and pages
  const Percentiles bare = percentiles(bareLatencies());
  const Percentiles loop = percentiles(loopLatencies());
  std::printf("update() -> onDraw, %d rounds:    p50 %8.1f us   p99 %8.1f us\n", kRounds, loop.p50, loop.p99);
  std::printf("condition-variable hand-off:      p50 %8.1f us   p99 %8.1f us\n", bare.p50, bare.p99);
  std::printf("ratio (goal <= 2):                p50 %8.2f      p99 %8.2f\n", bare.p50 > 0 ? loop.p50 / bare.p50 : 0.0,
              bare.p99 > 0 ? loop.p99 / bare.p99 : 0.0);
  return 0;
}
