// The playback clock's arithmetic: the wall clock that runs at the playback rate from a base point, the
// audio renderer's position as the clock, the tolerance of pacing and the render delay it allows for.
//
// Threads: pure functions, any thread.
#pragma once

#include <cstdint>

namespace zel::abi {
struct RenderStatistics;
}

namespace zel {

// Pacing tolerance without the audio clock: a frame this close to its time is on time.
inline constexpr double kDefaultPacingTolerance = 1.0 / 240;
// The render statistics' share of the render delay is at most this (s).
inline constexpr double kMaxRenderStatsDelay = 0.01;

// Whole ms since baseNs (truncated toward zero) × rate, in s. The base media time is not added: callers
// subtract it from frame times instead.
double wallClockTime(int64_t nowNs, int64_t baseNs, double rate);
// The audio master's clock: while held (a seek pending, or no frame played since the seek or the start) the
// time the audio resumes from (not below 0), otherwise the renderer's position (ms).
double audioClockTime(bool held, double audioTime, int64_t rendererMs);
// Seconds of one audio device buffer; 0 when the rate is not positive.
double deviceBufferSeconds(int bufferSamples, int sampleRate);
// How close a frame must be to its time: one audio device buffer when the audio renderer is the clock, at
// most kDefaultPacingTolerance.
double pacingTolerance(bool audioClock, double deviceBufferSeconds);
// The delay between handing a frame on and its picture showing: the presentation callback's answer plus
// the renderer's average draw and GPU time (at most 10 ms). A non-finite answer counts as 0: it would
// reach every later pacing step.
double renderDelayAfterPresent(double presentResult, const abi::RenderStatistics* stats);

}  // namespace zel
