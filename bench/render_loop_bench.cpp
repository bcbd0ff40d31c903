// The render loop's hand-off: time from update() to the surface's onDraw on the rendering thread, against a
// bare condition-variable hand-off between two threads, in the same run (p50 and p99 over many rounds).
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "render/surface/render_loop.h"
#include "tests/support/drawable_context.h"

namespace {

constexpr int kRounds = 2000;

class BenchLoop final : public XRS::RenderLoop {
 public:
  // Both calls are made here, while this class's overrides are still in place: once the base
  // destructor runs, a virtual call no longer reaches them.
  ~BenchLoop() override {
    stop();
    run();
  }
  XRS::RenderContext* createRenderContext(XRS::PlatformSurface*) override {
    return new zel::test::DrawableContext<>();
  }
  bool destroyRenderContext(XRS::PlatformSurface*, XRS::RenderContext* c) override {
    delete c;
    return true;
  }
  bool begin(XRS::PlatformSurface*, XRS::RenderContext* c) override { return c && c->begin(); }
  bool end(XRS::PlatformSurface*, XRS::RenderContext* c, int* resizeNeeded) override {
    return c && c->end(resizeNeeded);
  }
};

// One hand-off at a time: the sender stamps, the receiver records the delay and answers.
struct Turn {
  std::mutex mutex;
  std::condition_variable changed;
  int64_t sentNs = 0;
  bool pending = false;
  std::vector<double> delaysUs;

  // Takes the time before locking, so a wait for the mutex is not counted as delay. A call with no
  // round pending is ignored, which keeps it to one sample a round. For example, sentNs 5000 and
  // now 12500 record 7.5 us.
  void received() {
    const int64_t now = zel::nowNs();
    std::lock_guard lock(mutex);
    if (!pending) return;
    delaysUs.push_back(static_cast<double>(now - sentNs) / 1000.0);
    pending = false;
    changed.notify_all();
  }
  template <typename Send>
  void send(Send&& sendOne) {
    {
      // The round is marked pending before the request goes out, since the receiver may answer
      // before sendOne returns. The lock is released first because received() takes the same
      // mutex.
      std::lock_guard lock(mutex);
      sentNs = zel::nowNs();
      pending = true;
    }
    sendOne();
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return !pending; });
  }
};

// Sorts its own copy and needs at least one sample; with 2000 rounds p50 is element 1000 and p99
// element 1980.
void print(const char* what, std::vector<double> us) {
  std::sort(us.begin(), us.end());
  std::printf("%-32s p50 %8.1f us  p99 %8.1f us  (%zu rounds)\n", what, us[us.size() / 2], us[us.size() * 99 / 100],
              us.size());
}

std::vector<double> bareHandOff() {
  Turn turn;
  std::mutex mutex;
  std::condition_variable wake;
  int requests = 0;
  bool done = false;
  std::thread receiver([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      // The counter keeps a request that is posted before this thread waits, when the notification
      // alone would be lost.
      wake.wait(lock, [&] { return requests > 0 || done; });
      if (done) return;
      --requests;
      // Unlocked while answering, so the sender that received() releases can post its next
      // request.
      lock.unlock();
      turn.received();
      lock.lock();
    }
  });
  for (int i = 0; i < kRounds; ++i)
    turn.send([&] {
      {
        std::lock_guard lock(mutex);
        ++requests;
      }
      wake.notify_one();
    });
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  wake.notify_one();
  // After the join no other thread can touch turn or the locals the receiver captured by
  // reference.
  receiver.join();
  return turn.delaysUs;
}

std::vector<double> loopHandOff() {
  // Declared before the loop and so destroyed after it, because the draw callback holds a
  // reference to it.
  Turn turn;
  BenchLoop loop;
  loop.onDraw([&](XRS::PlatformSurface*, XRS::RenderContext*) {
    turn.received();
    return true;
  });
  loop.start();
  const auto surface = loop.addSurface(std::make_unique<XRS::PlatformSurface>(1)).lock();
  int handle = 0;
  surface->setNativeHandle(&handle);
  for (int i = 0; i < kRounds; ++i) turn.send([&] { loop.update(); });
  return turn.delaysUs;
}

}  // namespace

// Alternated, so that a change of machine load touches both.
int main() {
  for (int pass = 0; pass < 3; ++pass) {
    print("condition-variable hand-off", bareHandOff());
    print("RenderLoop update -> onDraw", loopHandOff());
  }
  return 0;
}
