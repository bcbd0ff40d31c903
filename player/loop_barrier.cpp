/*
 * Reader threads sleep until the cycle number changes, through the last arrival, a departure that
 * completes the cycle, or a reset.
 */
#include "player/loop_barrier.h"

namespace zel {

void LoopBarrier::reset() {
  std::lock_guard lock(mutex_);
  members_.clear();
  waiting_.clear();
  ++cycle_;
  released_.notify_all();
}

void LoopBarrier::add(const abi::FrameReader* reader) {
  std::lock_guard lock(mutex_);
  members_.insert(reader);
}

void LoopBarrier::remove(const abi::FrameReader* reader) {
  std::lock_guard lock(mutex_);
  members_.erase(reader);
  // The cycle no longer waits for a reader that left.
  if (waiting_.erase(reader) && waiting_.empty()) {
    ++cycle_;
    released_.notify_all();
  }
}

void LoopBarrier::arrive(const abi::FrameReader* reader) {
  std::unique_lock lock(mutex_);
  // The first arrival copies the members, so a reader added mid-cycle is awaited only from the
  // next one.
  if (waiting_.empty()) waiting_ = members_;
  waiting_.erase(reader);
  // A lone member, or an arrival with no members, passes straight through.
  if (waiting_.empty()) {
    ++cycle_;
    released_.notify_all();
    return;
  }
  const uint64_t cycle = cycle_;
  ++waiters_;
  released_.wait(lock, [&] { return cycle_ != cycle; });
  --waiters_;
}

int LoopBarrier::waiters() const {
  std::lock_guard lock(mutex_);
  return waiters_;
}

}  // namespace zel
