/*
 * Holds the decisions behind a swap chain as functions of their arguments alone, with no Vulkan
 * calls and no shared state. Image count and extent are fitted to the surface's limits. For the
 * format, each candidate's colour space is translated, scored against the target, and the highest
 * score wins.
 */
#include "vulkan/swapchain_choice.h"

#include <algorithm>

namespace Vk {

using zel::abi::ColorSpace;
using P = ColorSpace::Primary;
using T = ColorSpace::Transfer;
using M = ColorSpace::Matrix;
using R = ColorSpace::Range;

ColorSpace default_target_color_space() { return ColorSpace{P::BT709, T::UNSPECIFIED, M::RGB, R::Full}; }

bool is_hdr(const ColorSpace& cs) { return cs.transfer == T::PQ || cs.transfer == T::HLG || cs.range == R::Wide; }

// One image above the minimum, within the maximum, where 0 means no limit. Minimum 2 gives 3, but
// 2 if the maximum is also 2.
uint32_t swapchain_image_count(const VkSurfaceCapabilitiesKHR& caps) {
  const uint32_t count = caps.minImageCount + 1;
  return caps.maxImageCount != 0 && caps.maxImageCount < count ? caps.maxImageCount : count;
}

VkExtent2D swapchain_extent(const VkSurfaceCapabilitiesKHR& caps, int width, int height) {
  const auto side = [](int requested, uint32_t current, uint32_t low, uint32_t high) {
    // A request below 1 takes the surface's current size; 0xFFFFFFFF there means the surface has
    // none, so 0 is clamped up to the minimum.
    uint32_t v = requested >= 1 ? static_cast<uint32_t>(requested) : (current != 0xFFFFFFFFu ? current : 0u);
    // std::clamp requires low <= high, which the inner max ensures.
    return std::clamp(v, low, std::max(low, high));
  };
  return {side(width, caps.currentExtent.width, caps.minImageExtent.width, caps.maxImageExtent.width),
          side(height, caps.currentExtent.height, caps.minImageExtent.height, caps.maxImageExtent.height)};
}

// Returns false and leaves out untouched for an unlisted space. The cases using set keep the
// caller's matrix and range.
bool to_color_space(VkColorSpaceKHR space, ColorSpace* out) {
  const auto set = [out](P p, T t) {
    out->primaries = p;
    out->transfer = t;
    return true;
  };
  const auto setAll = [out](P p, T t, R r) {
    *out = ColorSpace{p, t, M::RGB, r};
    return true;
  };
  switch (space) {
    case VK_COLOR_SPACE_SRGB_NONLINEAR_KHR:
    case VK_COLOR_SPACE_BT709_NONLINEAR_EXT: return setAll(P::BT709, T::UNSPECIFIED, R::Full);
    case VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT: return set(P::P3_D65, T::sRGB);
    case VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT: return setAll(P::BT709, T::scRGBLinear, R::Wide);
    case VK_COLOR_SPACE_DISPLAY_P3_LINEAR_EXT: return set(P::P3_D65, T::LINEAR);
    case VK_COLOR_SPACE_DCI_P3_NONLINEAR_EXT: return set(P::DCI_P3, T::sRGB);
    case VK_COLOR_SPACE_BT709_LINEAR_EXT: return set(P::BT709, T::LINEAR);
    case VK_COLOR_SPACE_BT2020_LINEAR_EXT: return set(P::BT2100, T::LINEAR);
    case VK_COLOR_SPACE_HDR10_ST2084_EXT: return set(P::BT2100, T::PQ);
    case VK_COLOR_SPACE_HDR10_HLG_EXT: return set(P::BT2100, T::HLG);
    case VK_COLOR_SPACE_EXTENDED_SRGB_NONLINEAR_EXT: return setAll(P::BT709, T::sRGB, R::Wide);
    default: return false;
  }
}

// Returns -1 for an unusable pair. For the default target, B8G8R8A8_UNORM in sRGB nonlinear scores
// 8 + 1000 + 2000 + 200 = 3208.
int surface_format_score(const VkSurfaceFormatKHR& format, const ColorSpace& target) {
  ColorSpace candidate{P::INVALID, T::INVALID, M::RGB, R::INVALID};
  if (!to_color_space(format.colorSpace, &candidate)) return -1;
  const bool hdrTarget = is_hdr(target);
  int score = 0;
  switch (format.format) {
    case VK_FORMAT_R8G8B8_UNORM:
    case VK_FORMAT_B8G8R8_UNORM:
    case VK_FORMAT_R8G8B8A8_UNORM:
    case VK_FORMAT_B8G8R8A8_UNORM: score = 8; break;
    case VK_FORMAT_R16G16B16_UNORM:
    case VK_FORMAT_R16G16B16A16_UNORM: score = 16; break;
    case VK_FORMAT_R16G16B16_SFLOAT:
    case VK_FORMAT_R16G16B16A16_SFLOAT:
      if (!hdrTarget) return -1;
      score = 16;
      break;
    case VK_FORMAT_A2R10G10B10_UNORM_PACK32:
    case VK_FORMAT_A2B10G10R10_UNORM_PACK32:
      if (!hdrTarget) return -1;
      score = target.transfer == T::LINEAR || target.transfer == T::scRGBLinear ? 10 : 20;
      break;
    default: return -1;
  }
  // These weights exceed the format scores, so bit depth decides only between equal colour
  // matches.
  if (is_hdr(candidate) == hdrTarget) score += 1000;
  if (candidate.primaries == target.primaries) score += 2000;
  if (candidate.transfer == target.transfer) score += 200;
  return score;
}

size_t choose_surface_format(const std::vector<VkSurfaceFormatKHR>& formats, const ColorSpace& target) {
  size_t best = 0;
  int bestScore = -1;
  for (size_t i = 0; i < formats.size(); ++i) {
    const int score = surface_format_score(formats[i], target);
    // Strictly greater keeps the earlier entry on a tie; if all score -1, index 0 remains.
    if (score > bestScore) {
      best = i;
      bestScore = score;
    }
  }
  return best;
}

}  // namespace Vk
