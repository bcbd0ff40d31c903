// The ffmpeg tool's own figures for a run (-benchmark: real time and peak memory) and this process's peak
// memory, for the benchmarks that compare against the tool. Linux (getrusage, the tool on the path).
#pragma once

#include <sys/resource.h>

#include <cstdlib>
#include <string>

#include "tests/ffmpeg/media_demux.h"

namespace zel::bench {

// `ffmpeg ... -benchmark ARGS -f null -`: its rtime in seconds and maxrss in kB; false when it failed.
inline bool toolBenchmark(const std::string& args, double* rtime, long* maxrssKb) {
  std::string out;
  if (!ffmpeg::test::runCommand("ffmpeg -nostdin -hide_banner -nostats -v info -benchmark " + args + " -f null -",
                                &out, true))
    return false;
  const size_t at = out.find("rtime=");
  const size_t rss = out.find("maxrss=");
  if (at == std::string::npos || rss == std::string::npos) return false;
  *rtime = std::atof(out.c_str() + at + 6);
  *maxrssKb = std::atol(out.c_str() + rss + 7);
  return true;
}

inline long ownMaxrssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace zel::bench
