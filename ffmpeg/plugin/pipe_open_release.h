// Releasing an open that waits in the kernel: opening a named pipe (FIFO) for reading blocks until a
// writer opens it, and FFmpeg's interrupt callback is not polled while it waits. Opening the pipe for
// writing without blocking and closing it at once ends that wait; the reader then sees the end of input.
// The byte IO opens a named pipe itself and hands FFmpeg the descriptor, so that it can wait for its
// input where an abort reaches it (descriptor_wait.h).
//
// Threads: any thread (the one that aborts the blocked reader).
#pragma once

#include <string>

namespace ffmpeg {

// The local file path a URL names ("file:" or no scheme), or empty for other protocols.
std::string localPathOf(const std::string& url);

// When path is a named pipe, opens it for writing without blocking and closes it again. False only for a
// named pipe that no reader has opened yet (nothing to release so far); true when released, for other
// files, and on systems whose pipe opens do not wait for the other end.
bool releasePipeOpen(const std::string& path);

// Opens the named pipe at path for reading, waiting for a writer (releasePipeOpen ends the wait): the
// descriptor, or -1 on failure. *isPipe false (and -1) when path is no named pipe, and on systems whose
// named pipes are no files. The caller closes the descriptor with closePipeDescriptor.
int openNamedPipeForReading(const std::string& path, bool* isPipe);
void closePipeDescriptor(int fd);

}  // namespace ffmpeg
