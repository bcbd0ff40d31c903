// Video pacing on the wall clock: 1,500 frames at 25 fps held back by VideoPacing::waitSyncTime, against a
// plain sleepUntil loop to the same times, in the same run (one thread each, side by side, so both see the
// same machine load). Prints the presentation-time error (|time handed on − frame time|, median and p99),
// the mean signed offset and the CPU time per frame of each loop.
//
// The pacer hands a frame on once it is within its tolerance (1/240 s on the wall clock), so it runs twice:
// with that tolerance (as the player paces) and with tolerance 0 (the pacing mechanics alone, which the
// sleepUntil loop is the anchor for).
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench/median.h"
#include "core/clock.h"
#include "player/pacing/playback_clock.h"
#include "player/pacing/video_pacing.h"

namespace {

constexpr int kFrames = 1500;
constexpr double kFrameSeconds = 1.0 / 25;
constexpr double kFirstFrame = 0.2;

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Playing, on the wall clock at rate 1 from baseNs.
class WallHost final : public zel::PacingHost {
 public:
  explicit WallHost(int64_t baseNs) : base_ns_(baseNs) {}
  zel::ClockReading readClock() override { return {.time = zel::wallClockTime(zel::nowNs(), base_ns_, 1.0)}; }
  bool stopped() override { return false; }
  double audioTime() override { return -1; }
  bool videoStarted() override { return true; }
  bool seekPending() override { return false; }
  double renderDelay() override { return 0; }
  double playbackRate() override { return 1.0; }
  int syncIntervalMs() override { return 0; }

 private:
  int64_t base_ns_;
};

struct Run {
  explicit Run(const char* n) : name(n) {}
  const char* name;
  std::vector<double> errorsMs;  // signed: positive is late
  double cpuSeconds = 0;
};

double frameTime(int i) { return kFirstFrame + i * kFrameSeconds; }

void paced(int64_t baseNs, double tolerance, Run* run) {
  WallHost host(baseNs);
  zel::VideoPacing pacing(host, &host);
  const double cpu = threadCpuSeconds();
  for (int i = 0; i < kFrames; ++i) {
    pacing.waitSyncTime(frameTime(i), tolerance);
    run->errorsMs.push_back((static_cast<double>(zel::nowNs() - baseNs) / 1e9 - frameTime(i)) * 1000);
  }
  run->cpuSeconds = threadCpuSeconds() - cpu;
}

void anchor(int64_t baseNs, Run* run) {
  const double cpu = threadCpuSeconds();
  for (int i = 0; i < kFrames; ++i) {
    zel::sleepUntil(baseNs + static_cast<int64_t>(frameTime(i) * 1e9));
    run->errorsMs.push_back((static_cast<double>(zel::nowNs() - baseNs) / 1e9 - frameTime(i)) * 1000);
  }
  run->cpuSeconds = threadCpuSeconds() - cpu;
}

struct Figures {
  double medianMs, p99Ms, meanMs, cpuUsPerFrame;
};

Figures figuresOf(const Run& run, double shiftMs) {
  std::vector<double> absolute;
  double sum = 0;
  for (double e : run.errorsMs) {
    absolute.push_back(std::abs(e + shiftMs));
    sum += e;
  }
  std::sort(absolute.begin(), absolute.end());
  return {zel::bench::median(absolute), absolute[absolute.size() * 99 / 100], sum / run.errorsMs.size(),
          run.cpuSeconds * 1e6 / run.errorsMs.size()};
}

void print(const char* name, const Figures& f) {
  std::printf("  %-44s error median %7.3f ms, p99 %7.3f ms, mean offset %+7.3f ms, CPU %7.1f us/frame\n", name,
              f.medianMs, f.p99Ms, f.meanMs, f.cpuUsPerFrame);
}

}  // namespace

int main() {
  const double tolerance = zel::kDefaultPacingTolerance;
  std::printf("%d frames at 25 fps (%.0f s), one thread per loop, in the same run\n", kFrames,
              kFrames * kFrameSeconds);
  const int64_t baseNs = zel::nowNs();
  Run sleepRun("sleepUntil to the frame times (anchor)");
  Run pacedRun("waitSyncTime, tolerance 1/240 s");
  Run exactRun("waitSyncTime, tolerance 0");
  std::thread a(anchor, baseNs, &sleepRun);
  std::thread p(paced, baseNs, tolerance, &pacedRun);
  std::thread x(paced, baseNs, 0.0, &exactRun);
  a.join();
  p.join();
  x.join();
  const Figures anchorFigures = figuresOf(sleepRun, 0);
  const Figures pacedFigures = figuresOf(pacedRun, 0);
  const Figures edgeFigures = figuresOf(pacedRun, tolerance * 1000);
  const Figures exactFigures = figuresOf(exactRun, 0);
  print(sleepRun.name, anchorFigures);
  print(pacedRun.name, pacedFigures);
  print("  the same, against frame time - tolerance", edgeFigures);
  print(exactRun.name, exactFigures);
  std::printf("p99 against the anchor's: tolerance 0 %+.3f ms, tolerance 1/240 s to its edge %+.3f ms (goal <= +1 ms)\n",
              exactFigures.p99Ms - anchorFigures.p99Ms, edgeFigures.p99Ms - anchorFigures.p99Ms);
  std::printf("CPU per paced frame: %.1f us (tolerance 1/240 s), %.1f us (0), anchor %.1f us: %.2f and %.2f times\n",
              pacedFigures.cpuUsPerFrame, exactFigures.cpuUsPerFrame, anchorFigures.cpuUsPerFrame,
              pacedFigures.cpuUsPerFrame / anchorFigures.cpuUsPerFrame,
              exactFigures.cpuUsPerFrame / anchorFigures.cpuUsPerFrame);
  return 0;
}
