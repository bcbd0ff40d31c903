// The pure choices of context creation, made from the records Vulkan reports: which physical device, which
// queue families, which API version. Any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "vulkan/vk_api.h"

namespace Vk {

// The type's rank (discrete 5, integrated 4, virtual 3, software 2, other 1; 0 outside the table) and its
// name in log lines (null outside the table).
int device_type_rank(VkPhysicalDeviceType type);
const char* device_type_name(VkPhysicalDeviceType type);

// The chosen device: deviceIndex when non-negative (-1 when beyond the list), else the best-ranked type,
// the earlier device on a tie; -1 for an empty list.
int choose_device(const std::vector<VkPhysicalDeviceType>& types, int deviceIndex);

struct QueueFamilies {
  int32_t graphics = -1;
  int32_t compute = -1;
  int32_t transfer = -1;
  int32_t present = -1;
};
// The first family with each capability (present: the first whose canPresent entry is true; canPresent may
// be empty when there is no surface), then each non-negative wanted index overrides its automatic choice.
QueueFamilies choose_queue_families(const std::vector<VkQueueFamilyProperties>& families,
                                    const std::vector<bool>& canPresent, const QueueFamilies& wanted);

// The loader's version when wanted is below 1.0.0, else the smaller of the two.
uint32_t choose_api_version(uint32_t wanted, uint32_t loaderVersion);

}  // namespace Vk
