// Frames whose alpha picture travels inside the coded picture (below it, or to its right) become frames
// with an alpha plane, without copying: every plane of the result views the source's planes and keeps
// them alive.
#pragma once

#include <cstdint>

#include "zel/video_frame.h"

namespace zel {

enum class AlphaPacking : uint8_t { None = 0, Bottom = 1, Right = 2 };

// The repacked frame, or an invalid frame (logged) when the source's planes cannot hold the views the
// packing needs or its format has no form with alpha.
abi::VideoFrame repackAlpha(const abi::VideoFrame& source, AlphaPacking packing);

}  // namespace zel
