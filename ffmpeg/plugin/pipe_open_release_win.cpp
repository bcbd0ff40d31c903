#include "ffmpeg/plugin/pipe_open_release.h"

namespace ffmpeg {

// Opening a Windows named pipe with no server fails at once instead of waiting.
bool releasePipeOpen(const std::string&) { return true; }

// Named pipes are no files here ("\\.\pipe\name" opens through the file protocol).
int openNamedPipeForReading(const std::string&, bool* isPipe) {
  *isPipe = false;
  return -1;
}

void closePipeDescriptor(int) {}

}  // namespace ffmpeg
