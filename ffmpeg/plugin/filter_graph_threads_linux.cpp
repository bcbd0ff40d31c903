#include "ffmpeg/plugin/filter_graph_threads.h"

#include <algorithm>
#include <thread>

namespace ffmpeg {

// Workers end at a thread's exit like at any other time. Up to four: measured on 1080p (yadif, scale)
// they give most of what a worker a core gives, for little more CPU than one thread (a worker a core cost
// a quarter to a half more CPU for a further 10-20 % of wall time).
int defaultFilterGraphThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, 4u));
}

}  // namespace ffmpeg
