// PictureSpacing: how long a decoded picture stays on screen, from the times of the pictures themselves.
// The container's frame duration is wrong on variable-frame-rate media (a Matroska file says 33 ms for
// pictures 67 ms apart), so the span of the latest pictures decoded one after another is used where it is
// known. The smallest of the last few spans is taken: a picture the codec lost, or one skipped by a drop
// that was not reported, widens one span but not all of them.
//
// Threads: none of its own; the owner serialises the calls (VideoDecoder under its drop mutex).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>

namespace zel {

class PictureSpacing {
 public:
  // A picture at `seconds` followed the previous one noted without a gap in between.
  void note(double seconds) {
    if (!std::isfinite(seconds)) return;
    if (std::isfinite(previous_) && seconds > previous_) {
      spans_[next_] = seconds - previous_;
      next_ = (next_ + 1) % spans_.size();
      if (count_ < spans_.size()) ++count_;
    }
    previous_ = seconds;
  }
  // The next picture does not follow the last one noted (a flush, a seek, a drop).
  void interrupt() { previous_ = NAN; }
  // The on-screen span of a picture; `fallback` (the frame's own duration) when no span is known yet.
  double span(double fallback) const {
    if (count_ == 0) return fallback;
    double smallest = spans_[0];
    for (size_t i = 1; i < count_; ++i) smallest = std::fmin(smallest, spans_[i]);
    return smallest;
  }

 private:
  std::array<double, 8> spans_{};
  size_t next_ = 0;
  size_t count_ = 0;
  double previous_ = NAN;
};

}  // namespace zel
