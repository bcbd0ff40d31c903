// The map between the library's VideoFormat and FFmpeg's AVPixelFormat of the loaded release, built once
// from FFmpeg's pixel-format descriptors.
//
// Threads: any thread; the first lookup builds the map under a one-time initialisation, later lookups
// only read it.
#pragma once

#include "zel/color_space.h"
#include "zel/video_format.h"

namespace ffmpeg {

using zel::abi::VideoFormat;

// False (out unchanged) for a value outside the map; otherwise out is set, to the invalid format when
// nothing matches the value.
bool toVideoFormat(VideoFormat* out, int avPixelFormat);
// -1 when FFmpeg has no such format; with a full-range colour space the yuvj variant where there is one.
int toAVPixelFormat(const VideoFormat& format, const zel::abi::ColorSpace* cs = nullptr);

}  // namespace ffmpeg
