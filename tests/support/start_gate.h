// StartGate: n threads meet before any goes on (a latch). std::latch, std::barrier and the
// C++20 semaphores wait through libstdc++'s atomic waits, which in the MinGW toolchain's GCC 12 can miss a
// wake-up and leave a thread waiting for ever; a mutex and condition variable never do.
//
// Threads: arriveAndWait may be called from any thread, once per taking-part thread.
#pragma once

#include <condition_variable>
#include <mutex>

namespace zel::test {

class StartGate {
 public:
  explicit StartGate(int count) : left_(count) {}
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;

  void arriveAndWait() {
    std::unique_lock lock(mutex_);
    if (--left_ <= 0) {
      opened_.notify_all();
      return;
    }
    opened_.wait(lock, [this] { return left_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  int left_;
};

}  // namespace zel::test
