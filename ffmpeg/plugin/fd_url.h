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

}  // namespace ffmpeg
