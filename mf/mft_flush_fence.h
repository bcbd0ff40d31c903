// What keeps the outputs of input given before a flush from coming out after it. Some transforms (Wine's
// H.264 decoder) hold pictures of their pipeline through a flush, and through a drain, and give them out
// after the flush, before the first outputs of the new input: after a seek back, a picture from before
// the seek. After a flush, an output whose time lies within the span of the packet times given since
// (give or take a millisecond) is taken and ends the fence. One outside it is of input from before the
// flush while such outputs are owed: the packets given before the flush whose outputs never came. The
// first one that comes shows that the transform keeps them: the fence then drops as many outputs as
// were owed, whatever their times, and takes the next. One outside the span when none is owed is new (a
// transform may stamp new pictures wrongly: MFTOutputTimes mends the time). An output or a packet
// without a time, or the 64th packet given without any output taken, ends the fence too (nothing to tell
// old from new by).
//
// Threads: flushed and given on the decode thread; admit on the thread that pulls output (the decode
// thread, or an asynchronous transform's work-queue thread); one mutex.
#pragma once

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
  // Forgets every packet and output (open).
  void reset();

 private:
  void lift();  // under mutex_

  std::mutex mutex_;
  bool up_ = false;
  bool any_ = false;
  int64_t low_ = 0, high_ = 0;  // the packet times given since the flush
  int count_ = 0;               // packets given since the flush
  int inFlight_ = 0;            // packets given since the flush (or open) whose outputs have not come
  int owed_ = 0;                // outputs of input from before the flush that may still come
  bool keeps_ = false;          // one came since the flush: the owed ones are dropped whatever their times
};

}  // namespace zel
