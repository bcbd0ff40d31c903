// Pixel formats to and from DXGI formats: the per-plane texture formats of a pixel format, the check of
// those formats against a device's sampling support (with its fallbacks), the shader-view formats of each
// plane, and the names of DXGI formats and colour spaces for log lines.
//
// Threads: pure functions, any thread. checkDXGIFormats calls the support query on the caller's thread.
// Ownership: callers own every array passed in; names point to static text.
#pragma once

#include <cstdint>
#include <functional>

#include "d3d/dxgi_values.h"
#include "zel/video_format.h"

namespace zel {

// Sets format's pixel format for a DXGI format with a row; leaves it unchanged otherwise.
void videoFormatFromDXGI(abi::VideoFormat& format, uint32_t dxgiFormat);

// Writes the DXGI format of each plane into formats[0..3] and, for most formats, the 4x4 channel matrix
// (column-major, as VideoFormat::channelMap4x4; null skips it). The number of planes written, 0 when the
// format cannot be sampled. A format without a fixed row keeps a caller-preset non-zero formats[0].
int toDXGIFormats(abi::VideoFormat format, uint32_t formats[4], float* channelMatrix);

// One device's answer for a format: true with the D3D11_FORMAT_SUPPORT (or D3D12_FORMAT_SUPPORT1) bits
// in *support, false when the query failed (the query logs its failure).
using FormatSupportQuery = std::function<bool(uint32_t dxgiFormat, uint32_t* support)>;
// toDXGIFormats, then each plane's format checked with query (null: no check). retryR16AsR8G8 (the
// Direct3D 11 rule) replaces an unusable R16_UNORM plane with R8G8_UNORM when that one is usable. A
// single-plane packed YUV format that nothing can sample, or with the generic packed-YUV switch on, is
// sampled as R8G8B8A8 with the generic channel map. The plane count, or 0.
int checkDXGIFormats(abi::VideoFormat format, uint32_t formats[4], float* channelMatrix,
                     const FormatSupportQuery& query, bool retryR16AsR8G8);

// The shader-resource view format of each plane of a DXGI texture format; 1 or 2.
int planeViewFormats(uint32_t dxgiFormat, uint32_t viewFormats[2]);

// "DXGI_FORMAT_NV12" and the other named formats; "DXGI_FORMAT_UNKNOWN" for every other value.
const char* dxgiFormatName(uint32_t dxgiFormat);
// The colour space's name without "DXGI_COLOR_SPACE_"; "RESERVED" for 4, "CUSTOM" for -1, else "?".
const char* colorSpaceName(uint32_t dxgiColorSpace);

}  // namespace zel
