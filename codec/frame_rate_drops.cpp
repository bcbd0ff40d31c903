/*
 * Turns the delay between sending a packet and getting a frame into a number of packets to skip.
 * Sends fill a ring of times, each output takes the oldest one and adds its delay in frames to a
 * running remainder, and takeDrop works off the resulting request.
 */
#include "codec/frame_rate_drops.h"

#include <cmath>
#include <iostream>
#include <string>

#include "core/format_string.h"
#include "zel/log.h"

namespace zel {

void FrameRateDrops::sent(int64_t nowUs) {
  std::lock_guard<std::mutex> lock(mutex_);
  times_[static_cast<size_t>(tail_)] = nowUs;
  tail_ = (tail_ + 1) % kSlots;
  // head_ equal to tail_ means empty, so one slot stays unused and a full ring gives up its oldest
  // time.
  if (tail_ == head_) head_ = (head_ + 1) % kSlots;
}

int FrameRateDrops::decoded(int64_t nowUs, double fps) {
  std::string line;
  int request = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (head_ == tail_) return 0;
    const int64_t sentUs = times_[static_cast<size_t>(head_)];
    head_ = (head_ + 1) % kSlots;
    lateness_ += fps * (static_cast<double>(nowUs - sentUs) * 1e-6);
    // A frame can only be late by a bounded number of frames; a clock jump must not overflow the count.
    const double whole = std::trunc(std::fmin(lateness_, 1e6));
    const int n = static_cast<int>(whole);
    lateness_ -= whole;
    ++framesOut_;
    // At 25 fps a delay of 0.1 s is 2.5 frames: one packet is requested and 0.5 is carried over.
    if (n >= 2) {
      request = n - 1;
      framesDropped_ += request;
      // Replaces a request not yet worked off; it does not add to it.
      dropRequest_.store(request);
      const int64_t total = framesDropped_ + framesOut_;
      line = formatString("DropForFps: drop %d packet(s), rate: %.1f%% (%lld/%lld)", request,
                          static_cast<double>(framesDropped_) * 100.0 / static_cast<double>(total),
                          static_cast<long long>(framesDropped_), static_cast<long long>(total));
    }
  }
  if (!line.empty()) std::clog << abi::LogLevel::Debug << line << std::endl;
  return request;
}

bool FrameRateDrops::takeDrop() {
  int32_t pending = dropRequest_.load();
  while (pending > 0) {
    // A failed exchange reloads pending, so the count cannot fall below zero.
    if (dropRequest_.compare_exchange_weak(pending, pending - 1)) return true;
  }
  return false;
}

void FrameRateDrops::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  head_ = tail_ = 0;
  lateness_ = 0;
  framesOut_ = 0;
  framesDropped_ = 0;
  dropRequest_.store(0);
}

}  // namespace zel
