#include "mf/mft_flush_fence.h"

#include <limits>

namespace zel {

namespace {

constexpr int64_t kTolerance = 10000;  // 1 ms
constexpr int kMaxPackets = 64;

}  // namespace

void MFTFlushFence::flushed() {
  std::lock_guard<std::mutex> lock(mutex_);
  any_ = false;
  count_ = 0;
  up_.store(true);
}

void MFTFlushFence::given(int64_t time) {
  if (!up_.load()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (time == std::numeric_limits<int64_t>::min()) return lift();
  if (!any_ || time < low_) low_ = time;
  if (!any_ || time > high_) high_ = time;
  any_ = true;
  if (++count_ >= kMaxPackets) lift();
}

bool MFTFlushFence::admit(bool hasTime, int64_t time) {
  if (!up_.load()) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!up_.load()) return true;
  if (hasTime && (!any_ || time < low_ - kTolerance || time > high_ + kTolerance)) return false;
  lift();
  return true;
}

void MFTFlushFence::lift() {
  up_.store(false);
  any_ = false;
  count_ = 0;
}

}  // namespace zel
