#include "player/loop_barrier.h"

namespace zel {

void LoopBarrier::reset() {
  {
    std::lock_guard lock(mutex_);
    members_.clear();
    waiting_.clear();
    ++cycle_;
  }
  changed_.notify_all();
}

void LoopBarrier::add(Member reader) {
  std::lock_guard lock(mutex_);
  members_.insert(reader);
}

void LoopBarrier::remove(Member reader) {
  {
    std::lock_guard lock(mutex_);
    members_.erase(reader);
    // The cycle under way ends when the leaver was the last one it waited for.
    if (waiting_.erase(reader) != 0 && waiting_.empty()) ++cycle_;
  }
  // Also wakes the leaver itself when it waits in arrive.
  changed_.notify_all();
}

bool LoopBarrier::arrive(Member reader) {
  std::unique_lock lock(mutex_);
  if (members_.count(reader) == 0) return false;
  if (waiting_.empty()) waiting_ = members_;  // the first to arrive opens a cycle
  waiting_.erase(reader);
  if (waiting_.empty()) {
    ++cycle_;
    lock.unlock();
    changed_.notify_all();
    return true;
  }
  // The cycle count, not the waiting set, tells a waiter that its cycle ended: the others may already have
  // opened the next one before it wakes.
  const uint64_t mine = cycle_;
  changed_.wait(lock, [&] { return cycle_ != mine || members_.count(reader) == 0; });
  return cycle_ != mine && members_.count(reader) != 0;
}

bool LoopBarrier::contains(Member reader) const {
  std::lock_guard lock(mutex_);
  return members_.count(reader) != 0;
}

size_t LoopBarrier::waitingFor() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

bool leavesLoop(abi::MediaStatus status) {
  using abi::MediaStatus;
  return status == MediaStatus::NoMedia ||
         abi::test(status, MediaStatus::End | MediaStatus::Invalid | MediaStatus::Unloaded);
}

bool leavesLoop(abi::State state) { return state == abi::State::Stopped; }

}  // namespace zel
