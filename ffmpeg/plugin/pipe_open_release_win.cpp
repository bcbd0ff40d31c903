#include "ffmpeg/plugin/pipe_open_release.h"

namespace ffmpeg {

// Opening a Windows named pipe with no server fails at once instead of waiting.
bool releasePipeOpen(const std::string&) { return true; }

}  // namespace ffmpeg
