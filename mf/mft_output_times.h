// The times of an audio transform's output samples, checked against the packet times it was given. A
// transform may hand back a time it cannot have meant (Wine's gives a negative input time back as the
// unsigned value of its 64 bits, some 18 * 10^9 s): a time outside the packet times given, by more than
// the stream's delay, takes the time of the oldest packet whose output has not come yet.
//
// Threads: given and reset on the decode thread, outputTime on the thread that pulls output (the decode
// thread, or an asynchronous transform's work-queue thread); one mutex.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

namespace zel {

class MFTOutputTimes {
 public:
  // The stream's delay in seconds (a frame of its codec): how far outside the packet times given an
  // output time may lie.
  explicit MFTOutputTimes(double delay = 0) : delay_(delay) {}
  void setDelay(double delay);

  // A data packet given to the transform (a NaN or infinite time is not noted); a duration longer than
  // the delay becomes the delay (a transform holds a packet's output back by at least that).
  void given(double pts, double duration);
  // Forgets the packets given (open, flush).
  void reset();

  struct Time {
    double seconds = 0;
    bool replaced = false;  // the sample's time lay outside the packet times given
  };
  // The time of an output sample from its signed 100-ns sample time; with no packet given yet the
  // sample's time stands.
  Time outputTime(int64_t units);

 private:
  std::mutex mutex_;
  double delay_;
  bool any_ = false;
  double low_ = 0, high_ = 0;      // the earliest and latest packet times given since the reset
  std::deque<double> waiting_;     // packet times given whose output has not come, oldest first
};

}  // namespace zel
