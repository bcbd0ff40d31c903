// FrameTimes: the timestamps of the most recent video frames of a reader (at most 32, oldest first), for
// frame stepping.
//
// Threads: any thread; one mutex guards the ring.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

namespace zel {

class FrameTimes {
 public:
  // Appends t when the ring is empty or t is later than the newest entry; a full ring drops its oldest.
  void append(double t) {
    std::lock_guard lock(mutex_);
    if (write_ != read_ && !(t > slots_[slot(write_ - 1)])) return;
    slots_[slot(write_)] = t;
    ++write_;
    if (write_ - read_ > kCapacity) ++read_;
  }
  bool empty() const {
    std::lock_guard lock(mutex_);
    return write_ == read_;
  }
  int64_t size() const {
    std::lock_guard lock(mutex_);
    return write_ - read_;
  }
  // The n-th newest time (0: the newest); false when the ring holds fewer.
  bool newest(int64_t n, double* out) const {
    std::lock_guard lock(mutex_);
    if (n < 0 || n >= write_ - read_) return false;
    *out = slots_[slot(write_ - 1 - n)];
    return true;
  }
  void drain() {
    std::lock_guard lock(mutex_);
    read_ = write_;
  }

 private:
  static constexpr int64_t kSlots = 33;
  static constexpr int64_t kCapacity = kSlots - 1;
  static size_t slot(int64_t i) { return static_cast<size_t>(i % kSlots); }

  mutable std::mutex mutex_;
  std::array<double, kSlots> slots_{};
  int64_t read_ = 0;
  int64_t write_ = 0;
};

}  // namespace zel
