// Cost of taking a frame processor from the calling thread's pool and giving it back, against making and
// deleting one each time, single-threaded and with several threads at once. Prints ns per operation.
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "zel/audio_frame.h"
#include "zel/frame_processor.h"

namespace {

using zel::abi::AudioFrame;
using FP = zel::abi::FrameProcessor<AudioFrame>;

class Idle final : public FP {
 protected:
  bool push(const AudioFrame&, int) override { return true; }
  bool pull(AudioFrame&) override { return true; }
};

template <typename Op>
double nsPerOp(int threads, int rounds, Op op) {
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) op();
    });
  for (auto& w : workers) w.join();
  const auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  return ns / rounds;  // per operation on each thread
}

}  // namespace

int main() {
  FP::registerOnce("Idle", [] { return new Idle; });
  constexpr int kRounds = 200000;
  for (int threads : {1, 4}) {
    const double pooled = nsPerOp(threads, kRounds, [] { FP::get().reset(); });
    const double fresh = nsPerOp(threads, kRounds, [] { FP::create("Idle").reset(); });
    std::printf("threads %d: pooled get+release %.1f ns, create+delete %.1f ns\n", threads, pooled, fresh);
  }
  return 0;
}
