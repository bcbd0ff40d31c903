// DropRateLimiter: decides whether a late video frame may be dropped so that, since the expected ratio
// last changed, the share of drops among all decisions stays at most that ratio (0.5: at most every second
// late frame goes).
//
// Threads: no lock of its own; its owner (VideoPacing) lets one caller in at a time.
#pragma once

#include <cstdint>

namespace zel {

class DropRateLimiter {
 public:
  // x: the share of decisions that may drop (the VO_DROP value). A new x starts the count afresh.
  bool allow(float x);
  // Everything back to the start, the drop count too.
  void reset();
  // The ratio and its count start afresh; the drop count stays.
  void restartRatio();

  int32_t drops() const { return drops_; }
  float ratio() const { return ratio_; }
  float decisions() const { return decisions_; }
  float expectedRatio() const { return expected_; }

 private:
  int32_t drops_ = 0;
  float ratio_ = 0;
  float decisions_ = 0;
  float expected_ = 0;
};

}  // namespace zel
