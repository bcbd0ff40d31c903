// Prepares a Player at 0 and runs it, only once the readers report Prepared too: the controller pauses its
// readers when they do, and a Running set between its prepare callback and that report was undone (seen
// on a loaded machine).
//
// Threads: the test thread; the prepare callback runs on one of the player's threads (a shared counter,
// so a late callback never reaches a gone frame).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "support/wait_until.h"
#include "zel/player.h"

namespace zel::test {

inline ::testing::AssertionResult prepareAndRun(abi::Player& p, std::chrono::milliseconds deadline) {
  auto prepared = std::make_shared<std::atomic<int>>(0);
  p.prepare(0, [prepared](int64_t, bool*) {
    ++*prepared;
    return true;
  });
  if (!waitUntil([&] { return *prepared > 0 && abi::test(p.mediaStatus(), abi::MediaStatus::Prepared); }, deadline))
    return ::testing::AssertionFailure() << "prepare never called back";
  p.set(abi::State::Running);
  return ::testing::AssertionSuccess();
}

}  // namespace zel::test
