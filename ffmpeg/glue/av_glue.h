// Small glue between the library's records and FFmpeg: colour-description fields, the start-time rule,
// extradata copies and the names of the encodable codecs.
//
// Threads: any thread; no state. Ownership: setExtradata frees *data with av_freep and leaves a new
// av_mallocz block there that the FFmpeg object owning the member frees.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "zel/color_space.h"

namespace ffmpeg {

using zel::abi::ColorSpace;

// The colour space keeps FFmpeg's code points, so the four values are stored unchanged.
void toColorSpace(ColorSpace* out, int primaries, int transfer, int matrix, int range);
int colorPrimaries(const ColorSpace& cs, int* out = nullptr);
int colorTransfer(const ColorSpace& cs, int* out = nullptr);
int colorMatrix(const ColorSpace& cs, int* out = nullptr);
int colorRange(const ColorSpace& cs, int* out = nullptr);

// True when the start time is usable; otherwise logs it, sets it to 0 and gives false.
bool checkStartTime(int64_t* startTime, int64_t duration);
// Replaces *data with a copy of len bytes of src followed by 64 zero bytes; len <= 0 changes nothing.
void setExtradata(uint8_t** data, int* size, const void* src, int len);
// Names (the codec descriptor's, else the codec's own) of every encoder of this FFmpeg media type.
std::set<std::string> encoderCodecNames(int mediaType);

}  // namespace ffmpeg
