// Counting semaphore; every operation holds its mutex.
//
// Threads: safe for any number of threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zel {

class Semaphore {
 public:
  // Waits until n permits are there, then takes them.
  void acquire(int n);
  // Takes one permit: timeoutMs < 0 waits without limit, 0 only tries, > 0 waits up to that long.
  bool tryAcquire(int timeoutMs);
  // Adds n permits and wakes every waiter; n = 0 does nothing.
  void release(int n);
  // Adds up to n permits without the count passing limit, in one step; returns the count afterwards.
  int32_t releaseUpTo(int n, int32_t limit);
  int32_t available() const;

 private:
  int32_t count_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable condition_;
};

}  // namespace zel
