// The url "fd:" with the option fd=N reads the open descriptor N. libavformat has the "fd" protocol from
// 6.0 on; an older one (5.1, 4.x) only has "pipe:N", which reads the same descriptor.
//
// Threads: any (the protocol list is read once and kept).
#pragma once

#include <string>

#include "ffmpeg/glue/av_abi.h"

namespace ffmpeg {

// url unchanged, unless it is "fd:", options hold "fd" and this libavformat has no "fd" protocol: then
// "pipe:N", with "fd" taken out of the options.
std::string fdUrlForThisFFmpeg(const std::string& url, avrt::AVDictionary** options);

// The descriptor that FFmpeg reads for target and options as given to the open: N of "pipe:N" (0, the
// standard input, for "pipe:" alone), the option "fd" of "fd:"; -1 for every other target.
int descriptorRead(const std::string& target, const avrt::AVDictionary* options);

}  // namespace ffmpeg
