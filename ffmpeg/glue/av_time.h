// Frame times between the library (seconds, DBL_MAX for none) and FFmpeg (ticks of a time base).
//
// Threads: any thread; no state.
#pragma once

#include <cstdint>

#include "ffmpeg/glue/av_types.h"

namespace ffmpeg {

// DBL_MAX for AV_NOPTS_VALUE and INT64_MAX.
double fromFrameTime(int64_t ticks, const avrt::AVRational& timeBase);
// INT64_MAX for DBL_MAX; else the time in ticks of timeBase (through microseconds, truncated).
int64_t toFrameTime(double seconds, const avrt::AVRational& timeBase);

}  // namespace ffmpeg
