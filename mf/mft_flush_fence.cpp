/*
 * A flush turns the packets still in flight into owed outputs. Packets given afterwards widen the
 * span of new times, and admit judges outputs by that span and the owed count until lift ends the
 * fence.
 */
#include "mf/mft_flush_fence.h"

#include <limits>

namespace zel {

namespace {

constexpr int64_t kTolerance = 10000;  // 1 ms
constexpr int kMaxPackets = 64;

}  // namespace

void MFTFlushFence::flushed() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Those still owed from an earlier flush come first, then those of the packets given since.
  owed_ = (up_ ? owed_ : 0) + inFlight_;
  inFlight_ = 0;
  any_ = false;
  count_ = 0;
  keeps_ = false;
  up_ = true;
}

void MFTFlushFence::given(int64_t time) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++inFlight_;
  if (!up_) return;
  if (time == std::numeric_limits<int64_t>::min()) return lift();
  if (!any_ || time < low_) low_ = time;
  if (!any_ || time > high_) high_ = time;
  any_ = true;
  if (++count_ >= kMaxPackets) lift();
}

bool MFTFlushFence::admit(bool hasTime, int64_t time) {
  std::lock_guard<std::mutex> lock(mutex_);
  // With three owed and new packets at 400000 and 800000, an output at 5000000 is dropped. The
  // next two are dropped even at 400000, and the third drop lifts the fence.
  if (up_ && owed_ > 0 && (keeps_ || (hasTime && (!any_ || time < low_ - kTolerance || time > high_ + kTolerance)))) {
    keeps_ = true;
    if (--owed_ == 0) lift();
    return false;
  }
  if (up_) lift();
  if (inFlight_ > 0) --inFlight_;
  return true;
}

void MFTFlushFence::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  lift();
  inFlight_ = 0;
}

void MFTFlushFence::lift() {
  up_ = false;
  any_ = false;
  count_ = 0;
  owed_ = 0;
  keeps_ = false;
}

}  // namespace zel
