// The portable rules of the "MFT" video decoder: which streams it refuses at open, the maximum-size
// check, which extra data goes into the input type, the scores of input and output types, the output
// subtype, colour and range tables, the frame size from the display aperture, and the plane layout of a
// locked output buffer (checked against the locked length).
//
// Threads: pure functions of their arguments (the refusals log); any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "mf/mf_guid.h"
#include "zel/color_space.h"
#include "zel/media_info.h"
#include "zel/video_format.h"

namespace zel {

using abi::ColorSpace;
using abi::PixelFormat;
using abi::VideoCodecParameters;
using abi::VideoFormat;

struct VideoOpenRules {
  std::string blacklist;      // a codec name found in it is refused
  bool ignoreProfile = false;  // H.264 profiles above High are accepted
  bool ignoreLevel = true;     // H.264 levels above 5.1 are accepted before Windows 10
  int osMajor = 10;            // the Windows major version
};

// The subtype for the stream, or null when the stream is refused (each refusal logs its line).
const MFGuid* acceptedVideoSubtype(const VideoCodecParameters& parameters, const VideoOpenRules& rules);

// A maximum of 0 is no limit.
bool frameSizeSupported(uint32_t maxWidth, uint32_t maxHeight, int width, int height);

// Whether the stream's extra data is set as MF_MT_USER_DATA: MPEG-4 Part 2 only from a start code,
// H.264 and HEVC never as a length-prefixed configuration record (first byte 1).
bool extraDataGoesToUserData(const std::string& codec, const uint8_t* extra, size_t size);

// 2 when the subtype's FourCC is the stream's codec tag, 1 for the subtype without a tag or another tag,
// -1 for another subtype.
int videoInputTypeScore(bool subtypeMatches, uint32_t codecTag, uint32_t subtypeFourcc);
// -1 outside the output subtype table; 100 for the wanted format; 1 packed; 4 when the bits per channel
// equal the stream's, else 2.
int videoOutputTypeScore(PixelFormat candidate, PixelFormat wanted, PixelFormat stream);

// The output subtype table by FourCC (unknown when not listed).
PixelFormat pixelFormatOfSubtype(uint32_t fourcc);

// The colour description from the type's attributes (absent ones empty); values outside the tables
// leave the field as it starts (primaries and transfer INVALID, matrix UNSPECIFIED, range INVALID).
ColorSpace colorSpaceFromMF(std::optional<uint32_t> primaries, std::optional<uint32_t> transfer,
                            std::optional<uint32_t> matrix, std::optional<uint32_t> nominalRange);
ColorSpace::Range colorRangeFromMF(uint32_t nominalRange);

// The frame size: the display aperture's when there is one that fits in the coded size; a larger one is
// ignored (false) and the coded size stays.
bool applyAperture(int apertureWidth, int apertureHeight, int* width, int* height);

// Where the planes of one locked buffer lie, one after another: plane 0 has `rows` rows of `pitch` bytes,
// later planes their format's rows, with the pitch scaled as their bytes per line are to plane 0's (the
// same pitch for NV12's chroma, half of it for I420's).
struct PlaneLayout {
  int planes = 0;
  size_t offset[4] = {};
  size_t pitch[4] = {};
  int rows[4] = {};
  size_t bytes = 0;  // all planes
};
// False (with a log line) when the planes need more than lockedLength bytes, or the format or sizes are
// unusable; a buffer so short is dropped, never read.
bool planeLayoutIn(const VideoFormat& format, int width, size_t pitch, int rows, size_t lockedLength, PlaneLayout* out);

// The Direct3D 11 output stream attributes a transform gets: set only for a Direct3D 11 device with a
// pool, on Windows 8 (6.2) or later. Sharing is on with "nthandle" or "kmt" non-zero, else as "shared"
// says; a keyed mutex only with "kmt"; shader-resource binding with "shader_resource" 1 or more.
struct D3D11OutputAttributes {
  bool apply = false;
  bool shared = false;
  bool withoutMutex = false;  // MF_SA_D3D11_SHARED_WITHOUT_MUTEX, set with shared
  bool shaderResource = false;
};
D3D11OutputAttributes d3d11OutputAttributes(int d3d, bool hasPool, int osMajor, int osMinor, int32_t nthandle,
                                            int32_t kmt, int32_t shared, int32_t shaderResource);

}  // namespace zel
