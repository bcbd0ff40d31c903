// The pure choices of swap-chain creation, made from the records the surface reports: image count, extent,
// the surface format for a wanted output colour space, and the colour space a VkColorSpaceKHR stands for.
// Any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "vulkan/vk_api.h"
#include "zel/color_space.h"

namespace Vk {

// What the context aims at without a hint: BT709 primaries, unspecified transfer, RGB, full range.
zel::abi::ColorSpace default_target_color_space();
// PQ or HLG transfer, or wide range.
bool is_hdr(const zel::abi::ColorSpace& cs);

// Minimum + 1, limited by a non-zero maximum.
uint32_t swapchain_image_count(const VkSurfaceCapabilitiesKHR& caps);
// A requested side below 1 takes the current extent's unless that is 0xFFFFFFFF; both are then clamped to
// the minimum and maximum extent.
VkExtent2D swapchain_extent(const VkSurfaceCapabilitiesKHR& caps, int width, int height);

// Fills the fields of *out that the colour space defines (others stay as they are); false, *out untouched,
// for a colour space the context does not support.
bool to_color_space(VkColorSpaceKHR space, zel::abi::ColorSpace* out);

// The score of one listed format for target; negative when the format is not a candidate.
int surface_format_score(const VkSurfaceFormatKHR& format, const zel::abi::ColorSpace& target);
// The index of the best-scoring format (the earlier on a tie), 0 when none scores; 0 for an empty list.
size_t choose_surface_format(const std::vector<VkSurfaceFormatKHR>& formats, const zel::abi::ColorSpace& target);

}  // namespace Vk
