// LoopBarrier: keeps the separate readers of one controller (main, external audio, external subtitles)
// together at the A-B loop point. Each member reader blocks in arrive() at its loop point until every
// member reached it in the same cycle; then all go back to A together.
//
// A reader that will not arrive any more must leave: the controller calls remove() when a reader is
// replaced, reaches the end of the media, fails, stops or unloads. Leaving also takes the reader out of
// the cycle under way, so the others do not wait for it, and a leaver that is itself waiting in arrive()
// returns at once (its stop can then end the thread that waited). A reader that plays again after it
// left takes part again once added. reset() releases every waiter and empties the barrier.
//
// Threads: arrive() runs on a reader's thread (its loop callback) and blocks there; add, remove and
// reset run on application or reader threads (media loading, the readers' status and state callbacks).
// Everything happens under the barrier's own mutex, which is never held while a caller's code runs.
// Members are identified by address only; the barrier never dereferences or owns them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

#include "zel/media_types.h"

namespace zel {

class LoopBarrier {
 public:
  using Member = const void*;

  // Empties the barrier and releases every waiter.
  void reset();
  void add(Member reader);
  // The reader leaves; a cycle it was the last to be waited for ends.
  void remove(Member reader);
  // Blocks until every member reached the loop point in this cycle. True when the cycle completed;
  // false when the reader is no member (it does not wait), or left or was reset while waiting.
  bool arrive(Member reader);

  bool contains(Member reader) const;
  // Members still to arrive in the cycle under way (0 when none runs).
  size_t waitingFor() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::set<Member> members_;
  std::set<Member> waiting_;
  uint64_t cycle_ = 0;  // counts finished cycles and resets: a waiter returns when it moves
};

// True for a media status with which a reader no longer reaches its loop point: the end of the media, an
// invalid medium, unloaded or no media. The controller then removes the reader.
bool leavesLoop(abi::MediaStatus status);
// The same for a reader state: stopped.
bool leavesLoop(abi::State state);

}  // namespace zel
