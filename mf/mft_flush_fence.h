// What keeps the outputs of input given before a flush from coming out after it. Some transforms (Wine's
// H.264 decoder) hold pictures of their pipeline through a flush and give them out after it, among the
// first outputs of the new input: after a seek back, a picture from before the seek. After a flush, an
// output is taken only once its time lies within the span of the packet times given since (give or take
// a millisecond); the outputs before that one are dropped. An output or a packet without a time, or the
// 64th packet given without any output taken, ends the fence (nothing to tell old from new by).
//
// Threads: flushed and given on the decode thread; admit on the thread that pulls output (the decode
// thread, or an asynchronous transform's work-queue thread); one mutex, and an atomic for the common case
// of no fence.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace zel {

class MFTFlushFence {
 public:
  // A flush: outputs from now on wait for the packets given after it.
  void flushed();
  // A data packet's input sample time (100 ns units; INT64_MIN when it has none).
  void given(int64_t time);
  // Whether an output of this time (100 ns units), or without one, is taken.
  bool admit(bool hasTime, int64_t time);

 private:
  void lift();  // under mutex_

  std::atomic<bool> up_{false};
  std::mutex mutex_;
  bool any_ = false;
  int64_t low_ = 0, high_ = 0;  // the packet times given since the flush
  int count_ = 0;               // packets given since the flush
};

}  // namespace zel
