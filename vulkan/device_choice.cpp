/*
 * Makes the selection decisions for setting up Vulkan from plain values, without calling Vulkan
 * itself. choose_device compares devices through device_type_rank; the queue family and version
 * choices stand alone.
 */
#include "vulkan/device_choice.h"

#include <algorithm>

namespace Vk {

int device_type_rank(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_OTHER: return 1;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 4;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 5;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 3;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 2;
    default: return 0;
  }
}

const char* device_type_name(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_OTHER: return "other";
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return "integrated";
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return "discrete";
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return "virtual";
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return "software";
    default: return nullptr;
  }
}

// An explicit index out of range gives -1 rather than falling back to the automatic choice.
// Automatically, types of software, integrated, discrete, discrete rank 2, 4, 5, 5, so best moves
// from 0 to 1 to 2 and stays there, as an equal rank doesn't replace it.
int choose_device(const std::vector<VkPhysicalDeviceType>& types, int deviceIndex) {
  if (types.empty()) return -1;
  if (deviceIndex >= 0) return deviceIndex < static_cast<int>(types.size()) ? deviceIndex : -1;
  int best = 0;
  for (int i = 1; i < static_cast<int>(types.size()); ++i) {
    const int rank = device_type_rank(types[i]);
    const int bestRank = device_type_rank(types[best]);
    // An unknown best is replaced by anything; an unknown candidate never replaces a known best.
    if (bestRank == 0 || rank > bestRank) best = i;
  }
  return best;
}

QueueFamilies choose_queue_families(const std::vector<VkQueueFamilyProperties>& families,
                                    const std::vector<bool>& canPresent, const QueueFamilies& wanted) {
  QueueFamilies chosen;
  for (int32_t i = 0; i < static_cast<int32_t>(families.size()); ++i) {
    const VkQueueFlags flags = families[i].queueFlags;
    if (chosen.graphics < 0 && (flags & VK_QUEUE_GRAPHICS_BIT)) chosen.graphics = i;
    if (chosen.compute < 0 && (flags & VK_QUEUE_COMPUTE_BIT)) chosen.compute = i;
    if (chosen.transfer < 0 && (flags & VK_QUEUE_TRANSFER_BIT)) chosen.transfer = i;
    // canPresent may be shorter than families; those past its end count as unable to present.
    if (chosen.present < 0 && i < static_cast<int32_t>(canPresent.size()) && canPresent[i]) chosen.present = i;
  }
  // Wanted indices are taken as given, without checking them against the families' number or
  // capabilities. A capability nobody offers or asks for stays -1.
  if (wanted.graphics >= 0) chosen.graphics = wanted.graphics;
  if (wanted.compute >= 0) chosen.compute = wanted.compute;
  if (wanted.transfer >= 0) chosen.transfer = wanted.transfer;
  if (wanted.present >= 0) chosen.present = wanted.present;
  return chosen;
}

uint32_t choose_api_version(uint32_t wanted, uint32_t loaderVersion) {
  // With a 1.1 loader, wanting 1.3 gives 1.1, wanting 1.0 gives 1.0, and wanting 0 gives 1.1.
  return wanted >= VK_MAKE_VERSION(1, 0, 0) ? std::min(wanted, loaderVersion) : loaderVersion;
}

}  // namespace Vk
