/*
 * Keeps a running share of drops and permits another only while that share, counted as if the
 * present frame were kept, is below the limit.
 */
#include "player/pacing/drop_rate_limiter.h"

#include <iostream>

#include "core/format_string.h"
#include "zel/log.h"

namespace zel {

using abi::LogLevel;

bool DropRateLimiter::allow(float x) {
  if (x != expected_) {
    std::clog << LogLevel::Debug << formatString("expected drop rate: %f => %f", expected_, x) << std::endl;
    expected_ = x;
    ratio_ = 0;
    decisions_ = 0;
  }
  const float next = decisions_ + 1;
  const float kept = ratio_ * decisions_ / next;
  decisions_ = next;
  // At x = 0.5 from a fresh start, kept runs 0, 0.5, 0.33: drop, keep, drop.
  if (kept >= x) {
    ratio_ = kept;
    return false;
  }
  ++drops_;
  ratio_ += (1 - ratio_) / next;
  return true;
}

void DropRateLimiter::reset() { *this = DropRateLimiter(); }

void DropRateLimiter::restartRatio() {
  ratio_ = 0;
  decisions_ = 0;
  expected_ = 0;
}

}  // namespace zel
