#include "ffmpeg/plugin/filter_graph_threads.h"

namespace ffmpeg {

// A graph freed while its thread ends would wait for ever for its workers (the loader lock).
int defaultFilterGraphThreads() { return 1; }

}  // namespace ffmpeg
