// The times of a transform's output samples, checked against the packet times it was given. A transform
// may hand back a time it cannot have meant: Wine's AAC transform gives a negative input time back as the
// unsigned value of its 64 bits (some 18 * 10^9 s), and after a flush Wine's H.264 transform stamps the
// new pictures with the last time it gave before (its times never go backwards) until their own times
// pass it, then with times that near their own by half a picture each. A time outside the packet times
// given since the open or flush, by more than the stream's delay, or the time of the transform's output
// before again (two outputs never share one; that output may be one from before the flush that was
// dropped), takes the time of the oldest packet in presentation order whose output has not come yet: the
// smallest time waiting (decoders give their outputs in presentation order, packets go in decode order).
// From then on every output takes that time, until the transform's time agrees with it again (or a
// flush): a transform whose times went astray once is not believed before they are back in step.
//
// Threads: given, reset and flushed on the decode thread, outputTime and dropped on the thread that pulls
// output (the decode thread, or an asynchronous transform's work-queue thread); one mutex.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>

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
  // Forgets the packets given and the transform's last output (open).
  void reset();
  // Forgets the packets given; the transform's last output time stays (flush).
  void flushed();
  // An output of the transform that is not used (of input from before a flush): its time is the
  // transform's last.
  void dropped(int64_t units);

  struct Time {
    double seconds = 0;
    bool replaced = false;  // the sample's time was not used (see above)
    bool astray = false;    // the first replaced since the transform's times were last in step
  };
  // The time of an output sample from its signed 100-ns sample time; with no packet given yet the
  // sample's time stands.
  Time outputTime(int64_t units);

 private:
  std::mutex mutex_;
  double delay_;
  bool any_ = false;
  double low_ = 0, high_ = 0;      // the earliest and latest packet times given since the reset
  std::multiset<double> waiting_;  // packet times given whose output has not come, in presentation order
  bool hasLast_ = false;
  double last_ = 0;                // the transform's last output time as it gave it
  bool astray_ = false;            // its times went astray since the open or flush and are not back in step
};

}  // namespace zel
