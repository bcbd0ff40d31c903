// The worker threads a filter graph gets when its processor does not name a count ("avfilter.threads").
// A processor of a thread's pool is freed while that thread ends: on Windows a graph's workers cannot end
// then (their end waits for the loader lock the ending thread holds), so there graphs run on the caller's
// thread alone; elsewhere up to four workers (the cores, at most four).
//
// Threads: any; a constant of the platform.
#pragma once

namespace ffmpeg {

int defaultFilterGraphThreads();

}  // namespace ffmpeg
