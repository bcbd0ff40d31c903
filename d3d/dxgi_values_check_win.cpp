// The library's own DXGI and Direct3D values checked against the system headers: a mistyped value fails
// the Windows build. (The G24 colour spaces 20-24 are newer than these headers.)
#include <windows.h>
#include <d3d11.h>
#include <dxgi1_6.h>
#include <dxgiformat.h>

#include <cstddef>

#include "d3d/dxgi_values.h"

namespace zel::dxgi {
namespace {

// Compares the library's own constants with the system's at compile time and produces no code that
// runs. The tables built on those constants pass plain numbers to and from DXGI and Direct3D, so
// each pair has to be equal. The helper takes both sides as uint32_t, which lets constants of
// unrelated enumerations be compared without a cast at each line. Further assertions compare the
// HDR10 record's size and member offsets, because that record is handed to DXGI as raw memory. A
// value added to the library's enumerations needs its own line here to be covered.
constexpr bool same(uint32_t ours, uint32_t system) { return ours == system; }

// The library's names carry no DXGI_FORMAT_ prefix and live in their own namespace, so both sets
// can be visible in one file.
static_assert(same(R32G32B32A32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT));
static_assert(same(R32G32B32_FLOAT, DXGI_FORMAT_R32G32B32_FLOAT));
static_assert(same(R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT));
static_assert(same(R16G16B16A16_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM));
static_assert(same(R32G32_FLOAT, DXGI_FORMAT_R32G32_FLOAT));
static_assert(same(R10G10B10A2_UNORM, DXGI_FORMAT_R10G10B10A2_UNORM));
static_assert(same(R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM));
static_assert(same(R16G16_FLOAT, DXGI_FORMAT_R16G16_FLOAT));
static_assert(same(R16G16_UNORM, DXGI_FORMAT_R16G16_UNORM));
static_assert(same(R32_FLOAT, DXGI_FORMAT_R32_FLOAT));
static_assert(same(R8G8_UNORM, DXGI_FORMAT_R8G8_UNORM));
static_assert(same(R16_FLOAT, DXGI_FORMAT_R16_FLOAT));
static_assert(same(R16_UNORM, DXGI_FORMAT_R16_UNORM));
static_assert(same(R8_UNORM, DXGI_FORMAT_R8_UNORM));
static_assert(same(R8G8_B8G8_UNORM, DXGI_FORMAT_R8G8_B8G8_UNORM));
static_assert(same(G8R8_G8B8_UNORM, DXGI_FORMAT_G8R8_G8B8_UNORM));
static_assert(same(BC1_UNORM, DXGI_FORMAT_BC1_UNORM));
static_assert(same(BC3_UNORM, DXGI_FORMAT_BC3_UNORM));
static_assert(same(BC4_UNORM, DXGI_FORMAT_BC4_UNORM));
static_assert(same(B5G6R5_UNORM, DXGI_FORMAT_B5G6R5_UNORM));
static_assert(same(B5G5R5A1_UNORM, DXGI_FORMAT_B5G5R5A1_UNORM));
static_assert(same(B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM));
static_assert(same(B8G8R8X8_UNORM, DXGI_FORMAT_B8G8R8X8_UNORM));
static_assert(same(AYUV, DXGI_FORMAT_AYUV));
static_assert(same(Y410, DXGI_FORMAT_Y410));
static_assert(same(Y416, DXGI_FORMAT_Y416));
static_assert(same(NV12, DXGI_FORMAT_NV12));
static_assert(same(P010, DXGI_FORMAT_P010));
static_assert(same(P016, DXGI_FORMAT_P016));
static_assert(same(YUY2, DXGI_FORMAT_YUY2));
static_assert(same(Y210, DXGI_FORMAT_Y210));
static_assert(same(Y216, DXGI_FORMAT_Y216));
static_assert(same(NV11, DXGI_FORMAT_NV11));
static_assert(same(P208, DXGI_FORMAT_P208));
// The words are swapped in the library's name because an identifier can't begin with a digit, as
// 420_OPAQUE would without its prefix.
static_assert(same(OPAQUE_420, DXGI_FORMAT_420_OPAQUE));
// The swap chain code passes system colour-space values straight to functions such as
// colorSpaceName, which works only while the two numberings agree. Its HDR log test also uses 12
// and 17 as bare numbers, the two full-range RGB P2020 values checked below.
static_assert(same(RGB_FULL_G22_NONE_P709, DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709));
static_assert(same(RGB_FULL_G10_NONE_P709, DXGI_COLOR_SPACE_RGB_FULL_G10_NONE_P709));
static_assert(same(RGB_STUDIO_G22_NONE_P709, DXGI_COLOR_SPACE_RGB_STUDIO_G22_NONE_P709));
static_assert(same(RGB_STUDIO_G22_NONE_P2020, DXGI_COLOR_SPACE_RGB_STUDIO_G22_NONE_P2020));
static_assert(same(RESERVED, DXGI_COLOR_SPACE_RESERVED));
static_assert(same(YCBCR_FULL_G22_NONE_P709_X601, DXGI_COLOR_SPACE_YCBCR_FULL_G22_NONE_P709_X601));
static_assert(same(YCBCR_STUDIO_G22_LEFT_P601, DXGI_COLOR_SPACE_YCBCR_STUDIO_G22_LEFT_P601));
static_assert(same(YCBCR_FULL_G22_LEFT_P601, DXGI_COLOR_SPACE_YCBCR_FULL_G22_LEFT_P601));
static_assert(same(YCBCR_STUDIO_G22_LEFT_P709, DXGI_COLOR_SPACE_YCBCR_STUDIO_G22_LEFT_P709));
static_assert(same(YCBCR_FULL_G22_LEFT_P709, DXGI_COLOR_SPACE_YCBCR_FULL_G22_LEFT_P709));
static_assert(same(YCBCR_STUDIO_G22_LEFT_P2020, DXGI_COLOR_SPACE_YCBCR_STUDIO_G22_LEFT_P2020));
static_assert(same(YCBCR_FULL_G22_LEFT_P2020, DXGI_COLOR_SPACE_YCBCR_FULL_G22_LEFT_P2020));
static_assert(same(RGB_FULL_G2084_NONE_P2020, DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020));
static_assert(same(YCBCR_STUDIO_G2084_LEFT_P2020, DXGI_COLOR_SPACE_YCBCR_STUDIO_G2084_LEFT_P2020));
static_assert(same(RGB_STUDIO_G2084_NONE_P2020, DXGI_COLOR_SPACE_RGB_STUDIO_G2084_NONE_P2020));
static_assert(same(YCBCR_STUDIO_G22_TOPLEFT_P2020, DXGI_COLOR_SPACE_YCBCR_STUDIO_G22_TOPLEFT_P2020));
static_assert(same(YCBCR_STUDIO_G2084_TOPLEFT_P2020, DXGI_COLOR_SPACE_YCBCR_STUDIO_G2084_TOPLEFT_P2020));
static_assert(same(RGB_FULL_G22_NONE_P2020, DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P2020));
static_assert(same(YCBCR_STUDIO_GHLG_TOPLEFT_P2020, DXGI_COLOR_SPACE_YCBCR_STUDIO_GHLG_TOPLEFT_P2020));
static_assert(same(YCBCR_FULL_GHLG_TOPLEFT_P2020, DXGI_COLOR_SPACE_YCBCR_FULL_GHLG_TOPLEFT_P2020));
// If the system's enumeration is signed, its value is -1, which becomes 0xFFFFFFFF when converted
// to uint32_t and so equals the library's constant.
static_assert(same(CUSTOM, DXGI_COLOR_SPACE_CUSTOM));
// The two flags are checked as one mask: 0x20 | 0x200 is 0x220.
static_assert(same(kSampledTexture2DSupport, D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_SHADER_SAMPLE));
// Four pairs of 16-bit values take 16 bytes, two 32-bit luminances 8 and two 16-bit light levels
// 4, 28 in all. hintOutput passes this size to SetHDRMetaData along with the record.
static_assert(sizeof(HDRMetadataHDR10) == sizeof(DXGI_HDR_METADATA_HDR10));
// Equal sizes alone would not reveal members in a different order. This one pins the start of the
// luminances, at byte 16, just after the chromaticities.
static_assert(offsetof(HDRMetadataHDR10, MaxMasteringLuminance) == offsetof(DXGI_HDR_METADATA_HDR10, MaxMasteringLuminance));
// The last member, at byte 26, pins the end of the record.
static_assert(offsetof(HDRMetadataHDR10, MaxFrameAverageLightLevel) == offsetof(DXGI_HDR_METADATA_HDR10, MaxFrameAverageLightLevel));
// The levels are in the sibling namespace zel::d3d, found from here through the enclosing zel. The
// top hex digit is the major version and the next one the minor, so 0xb100 is 11.1 and a plain
// numeric comparison orders the levels.
static_assert(same(d3d::Level_9_1, D3D_FEATURE_LEVEL_9_1));
static_assert(same(d3d::Level_9_2, D3D_FEATURE_LEVEL_9_2));
static_assert(same(d3d::Level_9_3, D3D_FEATURE_LEVEL_9_3));
static_assert(same(d3d::Level_10_0, D3D_FEATURE_LEVEL_10_0));
static_assert(same(d3d::Level_10_1, D3D_FEATURE_LEVEL_10_1));
static_assert(same(d3d::Level_11_0, D3D_FEATURE_LEVEL_11_0));
static_assert(same(d3d::Level_11_1, D3D_FEATURE_LEVEL_11_1));
static_assert(same(d3d::Level_12_0, D3D_FEATURE_LEVEL_12_0));
static_assert(same(d3d::Level_12_1, D3D_FEATURE_LEVEL_12_1));

}  // namespace
}  // namespace zel::dxgi
