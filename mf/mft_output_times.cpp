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
  waiting_.push_back(pts);
  if (waiting_.size() > kMaxWaiting) waiting_.pop_front();
}

void MFTOutputTimes::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  any_ = false;
  waiting_.clear();
}

MFTOutputTimes::Time MFTOutputTimes::outputTime(int64_t units) {
  Time t{static_cast<double>(units) / 1e7, false};
  std::lock_guard<std::mutex> lock(mutex_);
  if (!any_) return t;
  if (t.seconds < low_ - delay_ - kSameTime || t.seconds > high_ + delay_ + kSameTime) {
    t.seconds = waiting_.empty() ? high_ : waiting_.front();
    t.replaced = true;
    if (!waiting_.empty()) waiting_.pop_front();
    return t;
  }
  // The packets up to this output's time have given theirs.
  while (!waiting_.empty() && waiting_.front() <= t.seconds + kSameTime) waiting_.pop_front();
  return t;
}

}  // namespace zel
