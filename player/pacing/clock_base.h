// ClockBase: the point the wall clock counts from: a media time and the steady-clock time at which
// playback stood there. Frame times are measured from the media time and the clock from the steady-clock
// time, so the two make one value: they change together and are read together. (Kept apart, a picture
// paced on the media time of a new point and the time of the old one went early by the distance between
// the two.) Each change is counted, so whoever reads the point twice knows whether it moved in between.
//
// Threads: any thread sets and reads it; a mutex of its own guards the point, held only to copy it.
#pragma once

#include <cstdint>
#include <mutex>

namespace zel {

struct ClockPoint {
  double mediaTime = 0;  // s
  int64_t ns = 0;        // steady clock
  uint64_t moves = 0;    // how many times the point was set
};

class ClockBase {
 public:
  void set(double mediaTime, int64_t ns) {
    std::lock_guard lock(mutex_);
    point_ = {mediaTime, ns, point_.moves + 1};
  }
  ClockPoint get() const {
    std::lock_guard lock(mutex_);
    return point_;
  }

 private:
  mutable std::mutex mutex_;
  ClockPoint point_;
};

}  // namespace zel
