// CPU time of this process (every thread, user + system), for benchmarks that print it beside wall time.
#pragma once

#include <time.h>

namespace zel::bench {

inline double processCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

}  // namespace zel::bench
