// Waiting in a test for something another thread does: the condition is polled until it holds or a
// deadline passes, so a slow or loaded machine makes a test wait longer, never fail.
//
// The default deadline is generous: it only ends a test that would otherwise hang. To check that
// something does NOT happen, pass the short window to watch and expect false; load can then only make a
// fault harder to see, never report one that is not there.
#pragma once

#include <chrono>
#include <thread>

namespace zel::test {

template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace zel::test
