/*
 * Stateless conversions from clock readings, buffer sizes and render statistics to the seconds
 * pacing compares.
 */
#include "player/pacing/playback_clock.h"

#include <algorithm>
#include <cmath>

#include "zel/video_renderer.h"

namespace zel {

double wallClockTime(int64_t nowNs, int64_t baseNs, double rate) {
  const int64_t ms = (nowNs - baseNs) / 1000000;
  return static_cast<double>(ms) * rate / 1000;
}

double audioClockTime(bool held, double audioTime, int64_t rendererMs) {
  if (held) return std::max(0.0, audioTime);
  return static_cast<double>(rendererMs) / 1000;
}

double deviceBufferSeconds(int bufferSamples, int sampleRate) {
  return sampleRate > 0 ? static_cast<double>(bufferSamples) / sampleRate : 0.0;
}

double pacingTolerance(bool audioClock, double deviceBufferSeconds) {
  // 1024 samples at 48000 Hz last about 21 ms, so the cap of about 4.2 ms applies; 128 samples
  // give 2.7 ms.
  return audioClock ? std::min(deviceBufferSeconds, kDefaultPacingTolerance) : kDefaultPacingTolerance;
}

double renderDelayAfterPresent(double presentResult, const abi::RenderStatistics* stats) {
  const double present = std::isfinite(presentResult) ? presentResult : 0.0;
  if (!stats) return present;
  // Microseconds, converted before adding so that the sum cannot overflow an integer; 4000 + 8000
  // is 12 ms, cut to 10 ms below.
  const double drawUs = static_cast<double>(stats->drawTime) + static_cast<double>(stats->gpuTime);
  return present + std::min(kMaxRenderStatsDelay, drawUs / 1e6);
}

}  // namespace zel
