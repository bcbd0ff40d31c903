/*
 * Converts times between seconds and time-base ticks, mapping the "no time" values of each side
 * onto each other.
 */
#include "ffmpeg/glue/av_time.h"

#include <cfloat>

#include "core/time_units.h"
#include "ffmpeg/glue/avrt.h"

namespace ffmpeg {

double fromFrameTime(int64_t ticks, const avrt::AVRational& timeBase) {
  if (ticks == INT64_MAX || ticks == INT64_MIN || timeBase.den == 0) return DBL_MAX;
  // The product is formed in double, so large tick counts cannot overflow an integer.
  return static_cast<double>(ticks) * timeBase.num / timeBase.den;
}

int64_t toFrameTime(double seconds, const avrt::AVRational& timeBase) {
  if (seconds == DBL_MAX) return INT64_MAX;
  // Times that do not fit are no times.
  const int64_t us = zel::secondsToUs(seconds, INT64_MAX);
  if (zel::saturated(us)) return INT64_MAX;
  // With a time base of 1/90000, 0.5 s becomes 500000 us and then 45000 ticks.
  return avrt::av_rescale_q(us, {1, 1000000}, timeBase);
}

}  // namespace ffmpeg
