#include "core/semaphore.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "core/clock.h"

namespace zel {

void Semaphore::acquire(int n) {
  std::unique_lock<std::mutex> lock(mutex_);
  condition_.wait(lock, [&] { return count_ >= n; });
  count_ -= n;
}

bool Semaphore::tryAcquire(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (timeoutMs == 0) {
    if (count_ < 1) return false;
    --count_;
    return true;
  }
  if (timeoutMs < 0) {
    condition_.wait(lock, [&] { return count_ >= 1; });
    --count_;
    return true;
  }
  const int64_t start = nowNs();
  const int64_t span = static_cast<int64_t>(timeoutMs) * 1000000;
  const int64_t deadline = start > std::numeric_limits<int64_t>::max() - span ? std::numeric_limits<int64_t>::max()
                                                                              : start + span;
  while (count_ < 1) {
    const int64_t now = nowNs();
    if (now >= deadline) break;
    constexpr int64_t kMaxWaitMs = 24LL * 3600 * 1000;
    int64_t waitMs = (deadline - now + 999999) / 1000000;
    if (waitMs > kMaxWaitMs) waitMs = kMaxWaitMs;
    condition_.wait_for(lock, std::chrono::milliseconds(waitMs));
  }
  if (count_ < 1) return false;
  --count_;
  return true;
}

void Semaphore::release(int n) {
  if (n == 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    count_ += n;
  }
  condition_.notify_all();
}

int32_t Semaphore::releaseUpTo(int n, int32_t limit) {
  int32_t count = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (n > 0 && count_ < limit) count_ += std::min<int32_t>(n, limit - count_);
    count = count_;
  }
  condition_.notify_all();
  return count;
}

int32_t Semaphore::available() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

}  // namespace zel
