// Wakes a drawing loop when a player has a new picture for a surface (its render callback raises it).
// Threads: raise from any thread; wait on the drawing thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zel::test {

struct RedrawSignal {
  std::mutex mutex;
  std::condition_variable changed;
  bool pending = false;
  void raise() {
    {
      std::lock_guard lock(mutex);
      pending = true;
    }
    changed.notify_all();
  }
  // Waits for a request, or 50 ms at most: the caller checks its end between waits.
  void wait() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return pending; });
    pending = false;
  }
};

}  // namespace zel::test
