#include "ffmpeg/glue/av_time.h"

#include <cfloat>
#include <cmath>

#include "ffmpeg/glue/avrt.h"

namespace ffmpeg {

double fromFrameTime(int64_t ticks, const avrt::AVRational& timeBase) {
  if (ticks == INT64_MAX || ticks == INT64_MIN || timeBase.den == 0) return DBL_MAX;
  return static_cast<double>(ticks) * timeBase.num / timeBase.den;
}

int64_t toFrameTime(double seconds, const avrt::AVRational& timeBase) {
  if (seconds == DBL_MAX) return INT64_MAX;
  const double us = seconds * 1000000.0;
  // Times that do not fit are no times.
  if (!std::isfinite(us) || std::fabs(us) >= 9.2e18) return INT64_MAX;
  return avrt::av_rescale_q(static_cast<int64_t>(us), {1, 1000000}, timeBase);
}

}  // namespace ffmpeg
