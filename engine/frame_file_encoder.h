// A one-frame image file written by the default frame writer, with the codec picked from the path:
// what VideoFrame::save does for paths that do not name the frame's pixel format.
//
// Threads: any thread; each call has a writer of its own.
#pragma once

#include <string>

#include "zel/video_frame.h"

namespace zel {

bool encodeFrameToFile(const abi::VideoFrame& frame, const std::string& path);

}  // namespace zel
