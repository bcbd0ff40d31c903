/*
 * Asks a Vulkan device, reached through FFmpeg's hardware device context, whether shaders may keep
 * both 8-bit and 16-bit values in push constants. The query function is looked up through the
 * context's own loader and fills a chain of feature records; a missing context, loader, device or
 * function gives false.
 */
#include "ffmpeg/plugin/vulkan_push_constants.h"

#include <cstdint>

#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/avrt.h"

namespace ffmpeg {
namespace {

// The few Vulkan records of the query, as the Vulkan headers lay them out.
constexpr int32_t kFeatures2 = 1000059000;        // VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2
constexpr int32_t k16BitStorage = 1000083000;     // VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_16BIT_STORAGE_FEATURES
constexpr int32_t k8BitStorage = 1000177000;      // VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_8BIT_STORAGE_FEATURES
struct Storage16 {
  int32_t sType = k16BitStorage;
  void* pNext = nullptr;
  uint32_t storageBuffer16BitAccess = 0, uniformAndStorageBuffer16BitAccess = 0, storagePushConstant16 = 0,
           storageInputOutput16 = 0;
};
struct Storage8 {
  int32_t sType = k8BitStorage;
  void* pNext = nullptr;
  uint32_t storageBuffer8BitAccess = 0, uniformAndStorageBuffer8BitAccess = 0, storagePushConstant8 = 0;
};
struct Features2 {
  int32_t sType = kFeatures2;
  void* pNext = nullptr;
  uint32_t features[55] = {};  // VkPhysicalDeviceFeatures
};
// With 8-byte pointers the header takes 16 bytes and the 55 flags 220; the sum of 236 is padded to
// 240.
static_assert(sizeof(Features2) == 240);

using GetInstanceProcAddr = void* (*)(void* instance, const char* name);
using GetFeatures2 = void (*)(void* physicalDevice, Features2* features);

}  // namespace

bool vulkanPushConstants8And16(avrt::AVBufferRef* deviceContext) {
  if (!deviceContext) return false;
  auto* dc = reinterpret_cast<avrt::AVHWDeviceContext*>(AVGET(deviceContext, data).get());
  auto* vk = static_cast<avrt::AVVulkanDeviceContext*>(static_cast<void*>(AVGET(dc, hwctx)));
  auto gpa = reinterpret_cast<GetInstanceProcAddr>(static_cast<void*>(AVGET(vk, get_proc_addr)));
  void* instance = AVGET(vk, inst);
  void* physical = AVGET(vk, phys_dev);
  if (!gpa || !physical) return false;
  auto query = reinterpret_cast<GetFeatures2>(gpa(instance, "vkGetPhysicalDeviceFeatures2"));
  // An instance that offers the query only as an extension knows it by the KHR name.
  if (!query) query = reinterpret_cast<GetFeatures2>(gpa(instance, "vkGetPhysicalDeviceFeatures2KHR"));
  if (!query) return false;
  Storage8 s8;
  Storage16 s16;
  // One call fills all three records by following pNext: features, then s16, then s8. The flags
  // start at 0, so a record left unfilled reads as unsupported.
  s16.pNext = &s8;
  Features2 features;
  features.pNext = &s16;
  query(physical, &features);
  return s8.storagePushConstant8 && s16.storagePushConstant16;
}

}  // namespace ffmpeg
