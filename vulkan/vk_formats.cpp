/*
 * Translates between pixel formats and Vulkan formats and answers size and memory questions about
 * them. plane_formats() first tries the fixed table in fixedPlanes(), then derives a format per
 * plane from sample size, type and channel count through channelFormat(). When a physical device
 * is given, it checks the planes against the device and replaces some unsupported formats before
 * giving up. The channel map is filled along the way and must match the formats finally chosen, so
 * a late change of format can rewrite it. The functions keep no changing state between calls.
 */
#include "vulkan/vk_formats.h"

#include <iostream>

#include "render/shader/shader_generator.h"
#include "zel/log.h"

namespace Vk {

using zel::abi::LogLevel;
namespace pf = zel::abi;

// The result is per block for the BC formats, so sizes must be computed in blocks: a 64x64 BC1
// image is 16 x 16 blocks of 8 bytes, 2048 bytes. VK_FORMAT_R8_UNORM gets its 1 from the default,
// as does a format missing from the table, so a new multi-byte format must be added here.
int bytes_per_texel(VkFormat f) {
  switch (f) {
    case VK_FORMAT_R5G6B5_UNORM_PACK16:
    case VK_FORMAT_B5G6R5_UNORM_PACK16:
    case VK_FORMAT_R5G5B5A1_UNORM_PACK16:
    case VK_FORMAT_B5G5R5A1_UNORM_PACK16:
    case VK_FORMAT_A1R5G5B5_UNORM_PACK16:
    case VK_FORMAT_R8G8_UNORM:
    case VK_FORMAT_R8G8_SNORM:
    case VK_FORMAT_R16_UNORM:
    case VK_FORMAT_R16_SFLOAT:
    case VK_FORMAT_R10X6_UNORM_PACK16:
    case VK_FORMAT_R12X4_UNORM_PACK16: return 2;
    case VK_FORMAT_R8G8B8_UNORM:
    case VK_FORMAT_R8G8B8_SNORM:
    case VK_FORMAT_B8G8R8_UNORM:
    case VK_FORMAT_B8G8R8_SNORM: return 3;
    case VK_FORMAT_R8G8B8A8_UNORM:
    case VK_FORMAT_R8G8B8A8_SNORM:
    case VK_FORMAT_R8G8B8A8_SRGB:
    case VK_FORMAT_B8G8R8A8_UNORM:
    case VK_FORMAT_B8G8R8A8_SNORM:
    case VK_FORMAT_B8G8R8A8_SRGB:
    case VK_FORMAT_A8B8G8R8_UNORM_PACK32:
    case VK_FORMAT_A8B8G8R8_SRGB_PACK32:
    case VK_FORMAT_A2R10G10B10_UNORM_PACK32:
    case VK_FORMAT_A2B10G10R10_UNORM_PACK32:
    case VK_FORMAT_G8B8G8R8_422_UNORM:
    case VK_FORMAT_B8G8R8G8_422_UNORM:
    case VK_FORMAT_R16G16_UNORM:
    case VK_FORMAT_R16G16_SNORM:
    case VK_FORMAT_R16G16_SFLOAT:
    case VK_FORMAT_R32_SFLOAT: return 4;
    case VK_FORMAT_R16G16B16_UNORM:
    case VK_FORMAT_R16G16B16_SNORM:
    case VK_FORMAT_R16G16B16_SFLOAT: return 6;
    case VK_FORMAT_R16G16B16A16_UNORM:
    case VK_FORMAT_R16G16B16A16_SNORM:
    case VK_FORMAT_R16G16B16A16_SFLOAT:
    case VK_FORMAT_R32G32_SFLOAT:
    case VK_FORMAT_BC1_RGB_UNORM_BLOCK:
    case VK_FORMAT_BC4_UNORM_BLOCK: return 8;
    case VK_FORMAT_R32G32B32_SFLOAT: return 12;
    case VK_FORMAT_R32G32B32A32_SFLOAT:
    case VK_FORMAT_BC3_UNORM_BLOCK: return 16;
    default: return 1;
  }
}

// Must list the same BC formats as bytes_per_texel(), or block counts and block bytes stop
// agreeing.
static bool isBlock(VkFormat f) {
  return f == VK_FORMAT_BC1_RGB_UNORM_BLOCK || f == VK_FORMAT_BC3_UNORM_BLOCK || f == VK_FORMAT_BC4_UNORM_BLOCK;
}
int block_width(VkFormat f) { return isBlock(f) ? 4 : 1; }
int block_height(VkFormat f) { return isBlock(f) ? 4 : 1; }

int find_memory_type(VkPhysicalDevice phy, uint32_t typeBits, VkMemoryPropertyFlags wanted) {
  VkPhysicalDeviceMemoryProperties props{};
  vkGetPhysicalDeviceMemoryProperties(phy, &props);
  // Bit i of typeBits stands for memory type i, and the limit of 32 keeps the shift within the
  // mask's width. With typeBits 6, type 0 is skipped and types 1 and 2 are tested in that order.
  // Extra flags on a type do not disqualify it.
  for (uint32_t i = 0; i < props.memoryTypeCount && i < 32; ++i)
    if ((typeBits & (1u << i)) && (props.memoryTypes[i].propertyFlags & wanted) == wanted) return static_cast<int>(i);
  std::clog << LogLevel::Error << "Vulkan: no memory type with flags " << wanted << " among types " << typeBits
            << std::endl;
  return -1;
}

namespace {

// Sampling is needed to draw a plane, and the two transfer bits to copy into and out of it.
constexpr VkFormatFeatureFlags kPlaneFeatures =
    VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;

bool planeSupported(VkPhysicalDevice phy, VkFormat f) {
  VkFormatProperties props{};
  vkGetPhysicalDeviceFormatProperties(phy, f, &props);
  return (props.optimalTilingFeatures & kPlaneFeatures) == kPlaneFeatures;
}

// The fixed cases; 0 planes when the format is not one of them.
int fixedPlanes(const pf::VideoFormat& fmt, VkFormat* planes, float* map) {
  // Writes plane 0 and returns the plane count 1. The map comes from mapOf, which may differ from
  // the format being looked up; pf::unknown leaves the caller's map untouched.
  auto one = [&](VkFormat f, pf::PixelFormat mapOf) {
    planes[0] = f;
    if (map && mapOf != pf::unknown) pf::VideoFormat(mapOf).channelMap4x4(map);
    return 1;
  };
  switch (fmt.format()) {
    case pf::bc4: return one(VK_FORMAT_BC4_UNORM_BLOCK, fmt);
    case pf::bc1: return one(VK_FORMAT_BC1_RGB_UNORM_BLOCK, pf::unknown);
    case pf::bc3:
    case pf::bc3cocgsy: return one(VK_FORMAT_BC3_UNORM_BLOCK, fmt);
    case pf::bc34cocgsy:
      // The count returned by one() is dropped here because a second plane follows; the map is
      // taken from the whole two-plane format.
      one(VK_FORMAT_BC3_UNORM_BLOCK, fmt);
      planes[1] = VK_FORMAT_BC4_UNORM_BLOCK;
      return 2;
    case pf::_0rgb:
    case pf::rgb0:
    case pf::_0bgr:
    case pf::bgr0: return one(VK_FORMAT_R8G8B8A8_UNORM, fmt);
    case pf::rgb565le: return one(VK_FORMAT_R5G6B5_UNORM_PACK16, fmt);
    case pf::rgb555le: return one(VK_FORMAT_R5G5B5A1_UNORM_PACK16, fmt);
    // Packed 4:2:2 is sampled with its chroma in R and B. The bytes U Y V Y fall on B G R G, so
    // the shader sees R=V, G=Y, B=U, which is the order of vyua422. The three cases below follow
    // the same reasoning, with U and V exchanged where the bytes are.
    case pf::uyvy422: return one(VK_FORMAT_B8G8R8G8_422_UNORM, pf::vyua422);
    case pf::vyuy422: return one(VK_FORMAT_B8G8R8G8_422_UNORM, pf::uyva422);
    case pf::yuyv422: return one(VK_FORMAT_G8B8G8R8_422_UNORM, pf::vyua422);
    case pf::yvyu422: return one(VK_FORMAT_G8B8G8R8_422_UNORM, pf::uyva422);
    default: return 0;
  }
}

// Tables are indexed by channels - 1, so two 16-bit integer channels give R16G16_UNORM.
// Combinations without a table, such as 4-byte integers or 1-byte floats, give
// VK_FORMAT_UNDEFINED, which plane_formats() turns into 0 planes.
VkFormat channelFormat(int bytes, bool isFloat, int channels) {
  static const VkFormat unorm8[] = {VK_FORMAT_R8_UNORM, VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8B8_UNORM,
                                    VK_FORMAT_R8G8B8A8_UNORM};
  static const VkFormat unorm16[] = {VK_FORMAT_R16_UNORM, VK_FORMAT_R16G16_UNORM, VK_FORMAT_R16G16B16_UNORM,
                                     VK_FORMAT_R16G16B16A16_UNORM};
  static const VkFormat half[] = {VK_FORMAT_R16_SFLOAT, VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R16G16B16_SFLOAT,
                                  VK_FORMAT_R16G16B16A16_SFLOAT};
  static const VkFormat single[] = {VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32_SFLOAT,
                                    VK_FORMAT_R32G32B32A32_SFLOAT};
  if (channels < 1 || channels > 4) return VK_FORMAT_UNDEFINED;
  const int i = channels - 1;
  if (!isFloat && bytes == 1) return unorm8[i];
  if (!isFloat && bytes == 2) return unorm16[i];
  if (isFloat && bytes == 2) return half[i];
  if (isFloat && bytes == 4) return single[i];
  return VK_FORMAT_UNDEFINED;
}

// True for a single uncompressed plane holding at least three channels that are neither RGB nor
// XYZ; only such formats may take the RGBA fallback.
bool isPackedYUV(const pf::VideoFormat& fmt) {
  return fmt.planeCount() == 1 && fmt.channels() >= 3 && !fmt.isRGB() && !fmt.isXYZ() && !fmt.isCompressed();
}

}  // namespace

int plane_formats(VkPhysicalDevice phy, pf::VideoFormat fmt, VkFormat* planes, float* map) {
  // Palette formats are refused because their samples are indices, not colours.
  if (!fmt.isValid() || fmt.hasPalette() || !planes) return 0;
  int n = fixedPlanes(fmt, planes, map);
  if (n == 0) {
    n = fmt.planeCount();
    if (n < 1 || n > 4) return 0;
    if (map) fmt.channelMap4x4(map);
    // Big-endian samples wider than 8 bits are exposed as two 8-bit channels, since a 16-bit texel
    // would be read in the device's byte order.
    const bool byteSwapped =
        fmt.isBigEndian() && fmt.bitsPerChannel() > 8 && (n > 1 || fmt.channels() == 1 || fmt.isBayer());
    for (int p = 0; p < n; ++p) {
      if (byteSwapped) {
        planes[p] = VK_FORMAT_R8G8_UNORM;
        continue;
      }
      // Rounds bits up to whole bytes: 8 bits give 15 / 8 = 1, 10 bits give 17 / 8 = 2. A Bayer
      // plane counts as one channel, because each texel carries a single colour sample.
      const int bytes = (fmt.bitsPerChannel() + 7) / 8;
      planes[p] = channelFormat(bytes, fmt.isFloat(), fmt.isBayer() ? 1 : fmt.channels(p));
      if (planes[p] == VK_FORMAT_UNDEFINED) return 0;
    }
  }
  bool packedFallback = false;
  // With a null device the formats are returned as derived, with no support check.
  if (phy) {
    for (int p = 0; p < n; ++p) {
      if (planeSupported(phy, planes[p])) continue;
      // R8G8 has the same 2 bytes per texel, so the plane's data keeps its layout, but the sample
      // now arrives split over two channels.
      if (planes[p] == VK_FORMAT_R16_UNORM && planeSupported(phy, VK_FORMAT_R8G8_UNORM)) {
        planes[p] = VK_FORMAT_R8G8_UNORM;
        continue;
      }
      // The unsupported format stays in planes only for the moment; the flag makes the block after
      // the loop replace it.
      if (planes[p] != VK_FORMAT_R16_UNORM && isPackedYUV(fmt)) {
        packedFallback = true;
        continue;
      }
      return 0;
    }
  }
  // The call with a null map only asks whether a generic map applies. The second call overwrites
  // the map written earlier, because the plane now holds RGBA texels. isPackedYUV() guarantees one
  // plane, so setting planes[0] is enough.
  if (isPackedYUV(fmt) && (packedFallback || zel::genericPackedYUVChannelMap(fmt, nullptr))) {
    planes[0] = VK_FORMAT_R8G8B8A8_UNORM;
    if (map) zel::genericPackedYUVChannelMap(fmt, map);
  }
  return n;
}

// Not an exact inverse of plane_formats(): several Vulkan formats share one pixel format, and the
// multi-plane formats here are never produced by that function.
pf::PixelFormat to_pixel_format(VkFormat f) {
  switch (f) {
    case VK_FORMAT_R8_UNORM: return pf::gray;
    case VK_FORMAT_R8G8B8_UNORM: return pf::rgb24;
    case VK_FORMAT_B8G8R8_UNORM: return pf::bgr24;
    case VK_FORMAT_R8G8B8A8_UNORM: return pf::rgba;
    case VK_FORMAT_B8G8R8A8_UNORM: return pf::bgra;
    case VK_FORMAT_R16_UNORM: return pf::gray16le;
    case VK_FORMAT_R16G16B16A16_SFLOAT: return pf::rgbaf16le;
    case VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM: return pf::yuv420p;
    case VK_FORMAT_G8_B8R8_2PLANE_420_UNORM: return pf::nv12;
    case VK_FORMAT_G8_B8_R8_3PLANE_422_UNORM: return pf::yuv422p;
    case VK_FORMAT_G8_B8R8_2PLANE_422_UNORM: return pf::nv16;
    case VK_FORMAT_G8_B8_R8_3PLANE_444_UNORM: return pf::yuv444p;
    case VK_FORMAT_R10X6_UNORM_PACK16: return pf::gray10le;
    case VK_FORMAT_G10X6_B10X6_R10X6_3PLANE_420_UNORM_3PACK16: return pf::yuv420p10le;
    case VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16: return pf::p010le;
    case VK_FORMAT_G10X6_B10X6_R10X6_3PLANE_422_UNORM_3PACK16: return pf::yuv422p10le;
    case VK_FORMAT_G10X6_B10X6R10X6_2PLANE_422_UNORM_3PACK16: return pf::p210le;
    case VK_FORMAT_R12X4_UNORM_PACK16: return pf::gray12le;
    case VK_FORMAT_G12X4_B12X4_R12X4_3PLANE_420_UNORM_3PACK16: return pf::yuv420p12le;
    // The 12 bits sit at the top of each 16-bit word, so the 16-bit p016le describes the same
    // memory layout; the 16-bit two-plane format below maps to it too.
    case VK_FORMAT_G12X4_B12X4R12X4_2PLANE_420_UNORM_3PACK16: return pf::p016le;
    case VK_FORMAT_G12X4_B12X4_R12X4_3PLANE_422_UNORM_3PACK16: return pf::yuv422p12le;
    case VK_FORMAT_G12X4_B12X4R12X4_2PLANE_422_UNORM_3PACK16: return pf::p216le;
    case VK_FORMAT_G12X4_B12X4_R12X4_3PLANE_444_UNORM_3PACK16: return pf::yuv444p12le;
    case VK_FORMAT_G16_B16_R16_3PLANE_420_UNORM: return pf::yuv420p16le;
    case VK_FORMAT_G16_B16R16_2PLANE_420_UNORM: return pf::p016le;
    case VK_FORMAT_G16_B16_R16_3PLANE_422_UNORM: return pf::yuv422p16le;
    case VK_FORMAT_G16_B16R16_2PLANE_422_UNORM: return pf::p216le;
    case VK_FORMAT_G16_B16_R16_3PLANE_444_UNORM: return pf::yuv444p16le;
    default: return pf::unknown;
  }
}

}  // namespace Vk
