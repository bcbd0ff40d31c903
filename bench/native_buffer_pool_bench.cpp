// Cost of taking a buffer from a pool's reuse list and giving it back, on one and on several threads.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "zel/native_video_buffer.h"

namespace {

using namespace zel::abi;

// Gives the pool something concrete to hand out; map has no memory to offer, as the benchmark
// never touches pixels.
class BenchBuffer : public NativeVideoBuffer {
 public:
  void* map(Type, MapParameter*) override { return nullptr; }
};

// Makes getTracked callable from the benchmark through take.
class BenchPool : public NativeVideoBufferPool {
 public:
  std::shared_ptr<NativeVideoBuffer> take() { return getTracked(); }
  std::shared_ptr<NativeVideoBuffer> getBuffer(void*, std::function<void()>) override { return {}; }

 private:
  NativeVideoBuffer* createBuffer() override { return new BenchBuffer; }
};

double nsPerCycle(int threads, int rounds) {
  auto pool = std::make_shared<BenchPool>();
  pool->take();  // one idle buffer to start with
  // Holds the workers back until all are created, so thread start-up stays out of the timing.
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      while (!go) std::this_thread::yield();
      // The returned pointer is dropped at the end of the statement, so each round is one take and
      // one release.
      for (int i = 0; i < rounds; ++i) pool->take();
    });
  }
  const auto start = std::chrono::steady_clock::now();
  go = true;
  for (auto& w : workers) w.join();
  const auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  // Divides wall time by the cycles of all threads: 80 ms for 4 threads of 200000 rounds is 100
  // ns.
  return ns / (static_cast<double>(rounds) * threads);
}

}  // namespace

int main() {
  constexpr int kRounds = 200000;
  for (int threads : {1, 2, 4, 8}) {
    std::printf("getTracked + release, %d thread(s): %.1f ns per cycle (wall time / cycles)\n", threads,
                nsPerCycle(threads, kRounds));
  }
  return 0;
}
