// DXGI and Direct3D values the format and colour tables, the HDR10 record and the feature-level rules use,
// taken from the documented enumerations and layouts so that the tables build and are tested on every
// platform. The Windows files check them against the system's headers at compile time.
//
// Threads: constants only.
#pragma once

#include <cstdint>

namespace zel::dxgi {

// DXGI_FORMAT values.
enum Format : uint32_t {
  UNKNOWN = 0,
  R32G32B32A32_FLOAT = 2,
  R32G32B32_FLOAT = 6,
  R16G16B16A16_FLOAT = 10,
  R16G16B16A16_UNORM = 11,
  R32G32_FLOAT = 16,
  R10G10B10A2_UNORM = 24,
  R8G8B8A8_UNORM = 28,
  R16G16_FLOAT = 34,
  R16G16_UNORM = 35,
  R32_FLOAT = 41,
  R8G8_UNORM = 49,
  R16_FLOAT = 54,
  R16_UNORM = 56,
  R8_UNORM = 61,
  R8G8_B8G8_UNORM = 68,
  G8R8_G8B8_UNORM = 69,
  BC1_UNORM = 71,
  BC3_UNORM = 77,
  BC4_UNORM = 80,
  B5G6R5_UNORM = 85,
  B5G5R5A1_UNORM = 86,
  B8G8R8A8_UNORM = 87,
  B8G8R8X8_UNORM = 88,
  AYUV = 100,
  Y410 = 101,
  Y416 = 102,
  NV12 = 103,
  P010 = 104,
  P016 = 105,
  OPAQUE_420 = 106,  // DXGI_FORMAT_420_OPAQUE
  YUY2 = 107,
  Y210 = 108,
  Y216 = 109,
  NV11 = 110,
  P208 = 130,
};

// DXGI_COLOR_SPACE_TYPE values (0 to 24, and CUSTOM).
enum ColorSpaceType : uint32_t {
  RGB_FULL_G22_NONE_P709 = 0,
  RGB_FULL_G10_NONE_P709 = 1,
  RGB_STUDIO_G22_NONE_P709 = 2,
  RGB_STUDIO_G22_NONE_P2020 = 3,
  RESERVED = 4,
  YCBCR_FULL_G22_NONE_P709_X601 = 5,
  YCBCR_STUDIO_G22_LEFT_P601 = 6,
  YCBCR_FULL_G22_LEFT_P601 = 7,
  YCBCR_STUDIO_G22_LEFT_P709 = 8,
  YCBCR_FULL_G22_LEFT_P709 = 9,
  YCBCR_STUDIO_G22_LEFT_P2020 = 10,
  YCBCR_FULL_G22_LEFT_P2020 = 11,
  RGB_FULL_G2084_NONE_P2020 = 12,
  YCBCR_STUDIO_G2084_LEFT_P2020 = 13,
  RGB_STUDIO_G2084_NONE_P2020 = 14,
  YCBCR_STUDIO_G22_TOPLEFT_P2020 = 15,
  YCBCR_STUDIO_G2084_TOPLEFT_P2020 = 16,
  RGB_FULL_G22_NONE_P2020 = 17,
  YCBCR_STUDIO_GHLG_TOPLEFT_P2020 = 18,
  YCBCR_FULL_GHLG_TOPLEFT_P2020 = 19,
  RGB_STUDIO_G24_NONE_P709 = 20,
  RGB_STUDIO_G24_NONE_P2020 = 21,
  YCBCR_STUDIO_G24_LEFT_P709 = 22,
  YCBCR_STUDIO_G24_LEFT_P2020 = 23,
  YCBCR_STUDIO_G24_TOPLEFT_P2020 = 24,
  CUSTOM = 0xFFFFFFFFu,
};

// DXGI_HDR_METADATA_HDR10: chromaticities in units of 0.00002, luminances in units of 0.0001 cd/m2.
struct HDRMetadataHDR10 {
  uint16_t RedPrimary[2];
  uint16_t GreenPrimary[2];
  uint16_t BluePrimary[2];
  uint16_t WhitePoint[2];
  uint32_t MaxMasteringLuminance;
  uint32_t MinMasteringLuminance;
  uint16_t MaxContentLightLevel;
  uint16_t MaxFrameAverageLightLevel;
};
static_assert(sizeof(HDRMetadataHDR10) == 28);

// D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_SHADER_SAMPLE (the same bits in
// D3D12_FORMAT_SUPPORT1): a plane format is usable when both are set.
constexpr uint32_t kSampledTexture2DSupport = 0x20 | 0x200;

}  // namespace zel::dxgi

namespace zel::d3d {

// D3D_FEATURE_LEVEL values.
enum FeatureLevel : uint32_t {
  Level_9_1 = 0x9100,
  Level_9_2 = 0x9200,
  Level_9_3 = 0x9300,
  Level_10_0 = 0xa000,
  Level_10_1 = 0xa100,
  Level_11_0 = 0xb000,
  Level_11_1 = 0xb100,
  Level_12_0 = 0xc000,
  Level_12_1 = 0xc100,
  Level_12_2 = 0xc200,
};

}  // namespace zel::d3d
