#include "mf/mft_output_times.h"

#include <cmath>

namespace zel {

namespace {

// Packets a transform holds at most before their output is counted as lost: the list stays bounded when
// a transform gives fewer outputs than inputs.
constexpr size_t kMaxWaiting = 256;
// Output times within this of a packet's time are that packet's (units and rounding).
constexpr double kSameTime = 1e-4;

}  // namespace

void MFTOutputTimes::setDelay(double delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  delay_ = delay > 0 ? delay : 0;
}

void MFTOutputTimes::given(double pts, double duration) {
  if (!std::isfinite(pts)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (duration > delay_ && std::isfinite(duration)) delay_ = duration;
  if (!any_ || pts < low_) low_ = pts;
  if (!any_ || pts > high_) high_ = pts;
  any_ = true;
  waiting_.insert(pts);
  if (waiting_.size() > kMaxWaiting) waiting_.erase(waiting_.begin());
}

void MFTOutputTimes::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  any_ = false;
  waiting_.clear();
  hasLast_ = false;
  astray_ = false;
}

void MFTOutputTimes::flushed() {
  std::lock_guard<std::mutex> lock(mutex_);
  any_ = false;
  waiting_.clear();
  astray_ = false;
}

void MFTOutputTimes::dropped(int64_t units) {
  std::lock_guard<std::mutex> lock(mutex_);
  hasLast_ = true;
  last_ = static_cast<double>(units) / 1e7;
}

MFTOutputTimes::Time MFTOutputTimes::outputTime(int64_t units) {
  Time t{static_cast<double>(units) / 1e7, false};
  std::lock_guard<std::mutex> lock(mutex_);
  const bool repeated = hasLast_ && std::fabs(t.seconds - last_) <= kSameTime;
  hasLast_ = true;
  last_ = t.seconds;
  if (!any_) return t;
  const bool inStep = !waiting_.empty() && std::fabs(t.seconds - *waiting_.begin()) <= kSameTime;
  const bool outside = t.seconds < low_ - delay_ - kSameTime || t.seconds > high_ + delay_ + kSameTime;
  if (astray_ ? !inStep : repeated || outside) {
    t.replaced = true;
    t.astray = !astray_;
    astray_ = true;
    if (waiting_.empty()) {
      t.seconds = high_;
    } else {
      t.seconds = *waiting_.begin();
      waiting_.erase(waiting_.begin());
    }
    return t;
  }
  astray_ = false;
  // The packets up to this output's time have given theirs.
  waiting_.erase(waiting_.begin(), waiting_.upper_bound(t.seconds + kSameTime));
  return t;
}

}  // namespace zel
