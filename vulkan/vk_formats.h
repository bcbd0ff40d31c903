// Format facts of the Vulkan resources: bytes per texel (per block for block-compressed formats), block
// sizes, the memory-type search, the Vulkan formats of a pixel format's planes and the reverse mapping.
//
// Threads: any thread; plane_formats and find_memory_type query the physical device, which Vulkan allows
// from any thread.
#pragma once

#include <cstdint>

#include "vulkan/vk_api.h"
#include "zel/video_format.h"

namespace Vk {

// Bytes of one texel, or of one block for a block-compressed format; 1 for formats outside the table.
int bytes_per_texel(VkFormat format);
// 4 for the BC formats, 1 otherwise.
int block_width(VkFormat format);
int block_height(VkFormat format);

// The first memory type allowed by typeBits whose flags hold every wanted flag; -1 (logged) when none does.
int find_memory_type(VkPhysicalDevice phy, uint32_t typeBits, VkMemoryPropertyFlags wanted);

// The planes' formats (up to 4) and the 4x4 channel map; the number of planes, 0 when the format cannot be
// drawn. With a physical device every plane must be sampled and copied both ways in optimal tiling.
int plane_formats(VkPhysicalDevice phy, zel::abi::VideoFormat format, VkFormat* planes, float* channelMap);

// The pixel format a Vulkan format holds; -1 when there is none.
zel::abi::PixelFormat to_pixel_format(VkFormat format);

}  // namespace Vk
