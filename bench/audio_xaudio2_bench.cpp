// XAudio2 against the audio renderer tests' simulated device, in one run, one after the other:
//   timestamp() jitter: the standard deviation of (timestamp - wall clock), the constant offset removed, over
//   a 10 s stream of 48 kHz stereo s16 in 10 ms frames; and, since a device may run at its own pace, the
//   clock's rate against the wall clock (a least-squares line) and the deviation from that line;
//   CPU time of the whole process (the device's threads included) per second of that stream.
// Where XAudio2 is not built, only the simulated device is measured.
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/audio/audio_test_support.h"
#include "zel/audio_renderer.h"

namespace {

using zel::abi::AudioFormat;
using zel::abi::AudioRenderer;
using Clock = std::chrono::steady_clock;

const AudioFormat kStereo(AudioFormat::S16, 2, 48000);
constexpr int kSeconds = 10;

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

void measure(const std::string& backend) {
  AudioRenderer renderer;
  renderer.setBackends({backend});
  if (renderer.backend().empty() || renderer.setFormat(kStereo) != kStereo) {
    std::printf("%-8s: not available\n", backend.c_str());
    return;
  }
  std::vector<double> differenceMs;
  std::vector<double> wallMs;
  std::atomic<bool> done{false};
  const double cpuStart = processCpuSeconds();
  const auto start = Clock::now();
  std::thread clock([&] {
    while (!done) {
      const int64_t ts = renderer.timestamp();
      const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (ts > 200) {
        differenceMs.push_back(static_cast<double>(ts) - wall);
        wallMs.push_back(wall);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (int i = 0; i < kSeconds * 100; ++i) renderer.play(zel::test::makeFrame(kStereo, 480, i * 0.01));
  done = true;
  clock.join();
  const double wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpuMs = (processCpuSeconds() - cpuStart) * 1000.0;
  double mean = 0;
  for (double d : differenceMs) mean += d;
  mean /= static_cast<double>(std::max<size_t>(1, differenceMs.size()));
  double var = 0;
  for (double d : differenceMs) var += (d - mean) * (d - mean);
  var /= static_cast<double>(std::max<size_t>(1, differenceMs.size()));
  // The line through (wall, timestamp): timestamp = wall + difference.
  const size_t n = differenceMs.size();
  double mw = 0, mt = 0;
  for (size_t i = 0; i < n; ++i) mw += wallMs[i], mt += wallMs[i] + differenceMs[i];
  mw /= static_cast<double>(std::max<size_t>(1, n));
  mt /= static_cast<double>(std::max<size_t>(1, n));
  double sww = 0, swt = 0;
  for (size_t i = 0; i < n; ++i) {
    sww += (wallMs[i] - mw) * (wallMs[i] - mw);
    swt += (wallMs[i] - mw) * (wallMs[i] + differenceMs[i] - mt);
  }
  const double rate = sww > 0 ? swt / sww : 0;
  double residual = 0;
  for (size_t i = 0; i < n; ++i) {
    const double r = wallMs[i] + differenceMs[i] - (mt + rate * (wallMs[i] - mw));
    residual += r * r;
  }
  residual = std::sqrt(residual / static_cast<double>(std::max<size_t>(1, n)));
  std::printf("%-8s: timestamp jitter %.2f ms standard deviation (%zu samples); clock rate %.3f x wall, %.2f ms"
              " from its line; CPU %.1f ms per second of audio (%.1f s wall)\n",
              renderer.backend().c_str(), std::sqrt(var), n, rate, residual, cpuMs / kSeconds, wallSeconds);
}

}  // namespace

int main() {
  zel::test::registerTestBackends();
  measure("XAudio2");
  measure("sim");
  return 0;
}
