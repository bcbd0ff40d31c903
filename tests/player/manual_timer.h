// A pacing clock that only moves when pacing sleeps: every sleep is recorded and moves the time to its
// end, so pacing tables run at once and see exactly the waits they asked for. An optional hook runs after
// each sleep (to stop playback or move another clock meanwhile).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "player/pacing/pacing_time.h"

namespace zel::test {

class ManualTimer {
 public:
  explicit ManualTimer(int64_t startNs = 1'000'000'000) : now_(startNs) {}

  // The time source for pacing; it refers to this timer.
  PacingTime time() {
    return {[this] { return now_; }, [this](int64_t deadlineNs) { sleepUntil(deadlineNs); }};
  }
  int64_t nowNs() const { return now_; }
  void sleepUntil(int64_t deadlineNs) {
    sleepsNs.push_back(deadlineNs - now_);
    if (deadlineNs > now_) now_ = deadlineNs;
    if (afterSleep) afterSleep();
  }
  void advanceMs(int64_t ms) { now_ += ms * 1'000'000; }
  int64_t sleptNs() const {
    int64_t total = 0;
    for (int64_t s : sleepsNs) total += s;
    return total;
  }
  int64_t longestSleepNs() const {
    int64_t longest = 0;
    for (int64_t s : sleepsNs) longest = s > longest ? s : longest;
    return longest;
  }

  std::vector<int64_t> sleepsNs;
  std::function<void()> afterSleep;

 private:
  int64_t now_;
};

}  // namespace zel::test
