// VideoFrame::save encodes a frame into a one-frame file through the frame writer, which lives above this
// folder: the load sequence installs the function that does it.
//
// Threads: the setter runs in the load sequence (and in tests, before any save); the function may be
// called from any thread.
#pragma once

#include <string>

#include "zel/video_frame.h"

namespace zel {

// True when the file was written.
using FrameFileEncoder = bool (*)(const abi::VideoFrame& frame, const std::string& path);

// Returns the previous function; null: encoding fails with a log line.
FrameFileEncoder setFrameFileEncoder(FrameFileEncoder encoder);

}  // namespace zel
