// RangeLoop: the A-B range loop state of a reader and the per-frame check that keeps frames inside the
// range. When a stream leaves the range it waits until every other stream that takes part has left it
// too; the last one to arrive seeks the reader back to A through the loop-seek hook.
//
// Threads: every decode thread runs check for its own stream; the application sets A, B and the limit.
// The participation and out sets, the waiting count and the waits are guarded by the loop mutex. The
// stream that makes the loop seek marks the seek as under way and releases the mutex for it (nextLoop
// runs without it), so the read thread can clear tracks while it executes that seek; the streams waiting
// at the range end wake only after the seek has completed. The hook's completion must come from another
// thread or from inside the hook. A stream that takes a seek marker while the loop seek runs has left the
// frames of the old pass behind (the read thread clears the queues before it sends the marker): its next
// arrival at the end is a real one, not stale, however late the seeking stream wakes from the hook.
// release (stop) ends every wait and every later check, until reset.
// Ownership: the hook is the owner's (the reader sets it at construction).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "core/semaphore.h"

#include "engine/stream_set.h"

namespace zel {

class RangeLoop {
 public:
  RangeLoop() = default;
  RangeLoop(const RangeLoop&) = delete;
  RangeLoop& operator=(const RangeLoop&) = delete;
  virtual ~RangeLoop();

  // Calls the loop-seek hook; false without one.
  virtual bool seekToLoopStart(bool countIt);

  // A new start: no loops done, no stream registered or out, not released.
  void reset();
  // Stop: every stream waiting at the range end goes on, and no later check waits or loops (-1 for an
  // end, the frame time otherwise). Any thread.
  void release();
  // The decode thread of `stream` took a seek marker: what it decodes from here on is of the new pass.
  void seekMarkerTaken(int stream);
  // For the loop-seek hook: the semaphore its seek's completion releases, which release() releases too
  // (a stop can end the read thread before it answers the seek). Whether the loop was released.
  std::shared_ptr<Semaphore> loopSeekWaiter();
  bool released();
  // A stream that will deliver no more frames of this pass (i < 0: every stream) stops taking part, which
  // releases the streams that wait for it.
  void clearTrack(int i);
  // Seeks to A; counts the loop when countIt. Whether the loop may go on (count within the limit).
  bool nextLoop(bool countIt);
  // t: frame time in ms (INT64_MAX - 1 or INT64_MAX for the end of a stream), duration in ms. Returns t to
  // deliver the frame, A when the reader went back to A (the frame is stale), -1 when the stream leaves the
  // range for good. Frames below A bring the reader to A only when A was set (not 0): without a range a
  // frame with a negative time is delivered like any other.
  int64_t check(int64_t t, int64_t duration, int stream, bool takesPart);

  std::atomic<int64_t> loopA_{0};
  std::atomic<int64_t> loopB_{INT64_MAX};  // INT64_MAX: to the end
  std::atomic<int32_t> loopLimit_{0};      // INT32_MAX: without limit; 0: no looping
  std::atomic<int32_t> loopCount_{0};      // loops done since setLoop or start
  std::function<bool()> loopSeek_;

 private:
  // With loopMutex_ held.
  int64_t synchronise(std::unique_lock<std::mutex>& lock, int64_t t, int stream, bool takesPart, bool countIt);

  std::mutex loopMutex_;
  std::condition_variable loopCond_;
  int32_t loopWaiting_ = 0;  // streams waiting at the range end
  uint64_t loopPass_ = 0;    // counts the returns to A; a waiter is released when it changes
  bool loopSeeking_ = false; // a stream is seeking to A (without the mutex held)
  uint64_t loopSeeks_ = 0;   // loop seeks finished; a stale arrival is released when it changes
  bool loopReleased_ = false;
  std::shared_ptr<Semaphore> loopSeekDone_;  // the running loop seek's completion
  StreamSet loopFreshBits_;  // streams that took a seek marker while the loop seek ran
  StreamSet loopLeftBits_;   // streams that ended while the loop seek ran
  StreamSet loopOutBits_;    // streams that have left the range
  StreamSet loopBits_;       // streams that take part
};

}  // namespace zel
