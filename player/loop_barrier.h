// LoopBarrier: makes the readers of one media meet at the loop point of an A-B range, so that no stream
// loops alone: each member reader blocks in arrive until every member has arrived in that cycle.
//
// Threads: arrive runs on a reader's thread and blocks it; add, remove and reset on the application thread
// (reset is the only way to release waiters early). One mutex guards the sets.
// Ownership: the barrier knows readers by address only and never calls them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace zel::abi {
class FrameReader;
}

namespace zel {

class LoopBarrier {
 public:
  // Empties both sets and releases every waiter.
  void reset();
  void add(const abi::FrameReader* reader);
  void remove(const abi::FrameReader* reader);
  // Returns once every member has arrived in this cycle, or the barrier was reset.
  void arrive(const abi::FrameReader* reader);

  // For tests and logs: readers blocked in arrive now.
  int waiters() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::set<const abi::FrameReader*> members_;
  std::set<const abi::FrameReader*> waiting_;  // still to arrive in the current cycle
  // Counts finished cycles and resets: a waiter leaves when it moves on, even when a fast member has
  // already opened the next cycle (the sets alone would keep the waiter blocked in a cycle of its own).
  uint64_t cycle_ = 0;
  int waiters_ = 0;
};

}  // namespace zel
