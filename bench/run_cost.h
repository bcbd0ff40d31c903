// Wall time and CPU time (user + system, every thread of this process) of a run, for the benchmarks that
// print both: on a loaded machine the wall time grows with the load, the CPU time far less. Both builds
// (MinGW's clock_gettime has the process clock too).
#pragma once

#include <time.h>

#include <chrono>
#include <vector>

#include "bench/median.h"

namespace zel::bench {

inline double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct RunCost {
  double wall = 0;  // seconds
  double cpu = 0;   // seconds
};

template <typename F>
RunCost measureRun(F&& run) {
  const double cpu0 = processCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  run();
  RunCost c;
  c.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  c.cpu = processCpuSeconds() - cpu0;
  return c;
}

// The median wall time and the median CPU time of a set of runs (each its own median).
inline RunCost medianCost(const std::vector<RunCost>& runs) {
  std::vector<double> wall, cpu;
  for (const RunCost& r : runs) {
    wall.push_back(r.wall);
    cpu.push_back(r.cpu);
  }
  return {median(wall), median(cpu)};
}

}  // namespace zel::bench
