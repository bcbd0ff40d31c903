// Polling a condition with a deadline, for thread tests that must not depend on sleeps.
#pragma once

#include <chrono>
#include <thread>

namespace zel::test {

// Waits until pred holds (true) or `limit` passes (false), looking every millisecond.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace zel::test
