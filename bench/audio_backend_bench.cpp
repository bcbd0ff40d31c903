// Figures of one audio back-end against the audio renderer tests' simulated device, in one run:
//   timestamp() jitter: the standard deviation of (timestamp - wall clock) over a stream of 48 kHz stereo
//   s16 (the constant offset removed), sampled every 2 ms; also the rate at which the clock advances
//   (audio ms per wall ms, a least-squares slope) and the deviation left around that line, so that a device
//   running faster or slower than the wall clock shows as rate, not as jitter;
//   CPU time of the whole process per second of audio played, in a second pass without the sampler.
// Usage: zel_audio_backend_bench BACKEND [SECONDS]   (BACKEND is a registry name: "DSound", "XAudio2", ...)
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/run_cost.h"
#include "tests/audio/audio_test_support.h"
#include "zel/audio_renderer.h"

namespace {

using zel::abi::AudioFormat;
using zel::abi::AudioRenderer;
using Clock = std::chrono::steady_clock;

const AudioFormat kStereo(AudioFormat::S16, 2, 48000);
constexpr int kFrameSamples = 1024;  // four device buffers of the default 256 samples

using zel::bench::processCpuSeconds;

// Zero-initialised where declared (Figures f{}).
struct Figures {
  double jitterMs, rate, residualMs;
  size_t samples;
  double cpuMsPerSecond, wallPerAudioSecond;
};

// Plays `seconds` of audio; with sample, records (wall ms, timestamp ms) pairs every 2 ms.
bool playStream(const std::string& backend, double seconds, std::vector<std::pair<double, double>>* sample,
                double* wallSeconds) {
  AudioRenderer renderer;
  renderer.setBackends({backend});
  if (renderer.backend().empty() || renderer.setFormat(kStereo) != kStereo) return false;
  const int frames = static_cast<int>(seconds * kStereo.sampleRate() / kFrameSamples);
  std::atomic<bool> done{false};
  const auto start = Clock::now();
  std::thread clock;
  if (sample) {
    clock = std::thread([&] {
      while (!done) {
        const int64_t ts = renderer.timestamp();
        const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (ts > 200) sample->emplace_back(wall, static_cast<double>(ts));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  for (int i = 0; i < frames; ++i)
    renderer.play(zel::test::makeFrame(kStereo, kFrameSamples, static_cast<double>(i) * kFrameSamples / 48000.0));
  done = true;
  if (clock.joinable()) clock.join();
  *wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  return true;
}

bool measure(const std::string& backend, double seconds, Figures* out) {
  std::vector<std::pair<double, double>> points;
  double wall = 0;
  if (!playStream(backend, seconds, &points, &wall)) return false;
  const double n = static_cast<double>(std::max<size_t>(1, points.size()));
  double meanWall = 0, meanTs = 0, meanDiff = 0;
  for (const auto& [w, t] : points) {
    meanWall += w;
    meanTs += t;
    meanDiff += t - w;
  }
  meanWall /= n;
  meanTs /= n;
  meanDiff /= n;
  double varDiff = 0, sxy = 0, sxx = 0;
  for (const auto& [w, t] : points) {
    varDiff += (t - w - meanDiff) * (t - w - meanDiff);
    sxy += (w - meanWall) * (t - meanTs);
    sxx += (w - meanWall) * (w - meanWall);
  }
  out->samples = points.size();
  out->jitterMs = std::sqrt(varDiff / n);
  out->rate = sxx > 0 ? sxy / sxx : 0;
  double residual = 0;
  for (const auto& [w, t] : points) {
    const double r = t - (meanTs + out->rate * (w - meanWall));
    residual += r * r;
  }
  out->residualMs = std::sqrt(residual / n);

  const double cpuStart = processCpuSeconds();
  if (!playStream(backend, seconds, nullptr, &wall)) return false;
  out->cpuMsPerSecond = (processCpuSeconds() - cpuStart) * 1000.0 / seconds;
  out->wallPerAudioSecond = wall / seconds;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s BACKEND [SECONDS]\n", argv[0]);
    return 2;
  }
  const std::string backend = argv[1];
  const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
  if (!(seconds > 0)) return 2;
  zel::test::registerTestBackends();
  int failures = 0;
  for (const std::string& name : {backend, std::string("sim")}) {
    Figures f{};
    if (!measure(name, seconds, &f)) {
      std::printf("%s: the back-end does not open\n", name.c_str());
      ++failures;
      continue;
    }
    std::printf(
        "%-8s timestamp jitter %.2f ms sd against the wall clock (%zu samples, %.0f s of 48 kHz stereo s16); "
        "clock rate %.3f audio ms per wall ms, %.2f ms sd around that line; CPU %.1f ms per second of audio "
        "(%.2f s wall per audio second)\n",
        name.c_str(), f.jitterMs, f.samples, seconds, f.rate, f.residualMs, f.cpuMsPerSecond, f.wallPerAudioSecond);
  }
  return failures;
}
