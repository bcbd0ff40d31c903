/*
 * Turns per-packet skip counts into per-frame trims. given queues a packet's counts under its
 * time, trimFor takes from the queue what has come due for an output frame, and start samples that
 * exceed the frame wait in carry_. The mutex guards queue and carry, which reset drops together.
 */
#include "mf/mft_audio_trim.h"

#include <algorithm>
#include <cmath>

namespace zel {

namespace {

constexpr double kSameTime = 1e-3;
// Packets with skip samples a transform may hold at most before their output is counted as lost.
constexpr size_t kMaxRecords = 64;

// Widening before the shift keeps a top byte of 0x80 or more out of int's sign bit.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

bool skipSamplesOf(const std::map<int32_t, std::vector<uint8_t>>& sideData, SkipSamples* out) {
  const auto it = sideData.find(kSkipSamplesSideData);
  if (it == sideData.end() || it->second.size() < 8) return false;
  out->start = le32(it->second.data());
  out->end = le32(it->second.data() + 4);
  return true;
}

void MFTAudioTrim::given(double pts, const std::map<int32_t, std::vector<uint8_t>>& sideData) {
  SkipSamples skip;
  if (sideData.empty() || !skipSamplesOf(sideData, &skip) || (skip.start == 0 && skip.end == 0)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!std::isfinite(pts)) {
    carry_ += skip.start;  // no time to match: the next frame's start
    return;
  }
  records_.push_back({pts, skip});
  if (records_.size() > kMaxRecords) records_.pop_front();
}

void MFTAudioTrim::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
  carry_ = 0;
}

MFTAudioTrim::Trim MFTAudioTrim::trimFor(double time, int samples) {
  Trim trim;
  std::lock_guard<std::mutex> lock(mutex_);
  if (records_.empty() && carry_ == 0) return trim;
  // Relies on records_ being in time order. A start of 2112 at time 0 with frames of 1024 gives
  // fronts of 1024, 1024 and 64.
  while (!records_.empty() && records_.front().pts <= time + kSameTime) {
    const Record r = records_.front();
    records_.pop_front();
    carry_ += r.skip.start;
    if (r.skip.end > 0 && std::fabs(r.pts - time) <= kSameTime) trim.back = static_cast<int>(std::min<int64_t>(r.skip.end, samples));
  }
  // The end discard claims its samples first, so front and back together never exceed the frame.
  const int64_t room = std::max<int64_t>(samples - trim.back, 0);
  trim.front = static_cast<int>(std::min<int64_t>(carry_, room));
  carry_ -= trim.front;
  return trim;
}

}  // namespace zel
