// Helpers of the Vulkan tests and the benchmark: a scoped swap of one loader table entry, a window surface on
// the display they run on, a clear through a render pass, and an instance and device made with raw calls.
//
// Threads: the test's own thread. Ownership: a swap restores its entry when it goes.
#pragma once

#include <memory>

#include "render/surface/platform_surface.h"
#include "tests/support/log_capture.h"
#include "vulkan/vk_loader.h"

namespace zel::test {

// Replaces one entry of the loader table while it lives.
template <typename F>
class EntrySwap {
 public:
  EntrySwap(F& slot, F replacement) : slot_(slot), saved_(slot) { slot_ = replacement; }
  ~EntrySwap() { slot_ = saved_; }
  EntrySwap(const EntrySwap&) = delete;
  EntrySwap& operator=(const EntrySwap&) = delete;
  F original() const { return saved_; }

 private:
  F& slot_;
  F saved_;
};

// A window of the library's own platform surface, or null when there is no window system here.
inline std::unique_ptr<XRS::PlatformSurface> makeWindowSurface(int width, int height) {
  auto surface = XRS::createPlatformSurface(nullptr, 0);
  if (!surface || !surface->nativeHandle()) return nullptr;
  surface->resize(width, height);
  return surface;
}

// Records the render pass over the framebuffer, clearing it to one colour.
inline void recordClear(VkCommandBuffer cmd, VkRenderPass rp, VkFramebuffer fb, uint32_t width, uint32_t height,
                        float red = 0.2f) {
  VkClearValue clear{};
  clear.color = {{red, 0.5f, 0.25f, 1.0f}};
  VkRenderPassBeginInfo info{};
  info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  info.renderPass = rp;
  info.framebuffer = fb;
  info.renderArea = {{0, 0}, {width, height}};
  info.clearValueCount = 1;
  info.pClearValues = &clear;
  vkCmdBeginRenderPass(cmd, &info, VK_SUBPASS_CONTENTS_INLINE);
  vkCmdEndRenderPass(cmd);
}

// An instance, the first physical device and a device with one queue of family 0, made without the library;
// the caller destroys them. Handles stay null from the first call that fails.
struct RawDevice {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
};
// A device with one queue of family 0; null when it cannot be made.
inline VkDevice makeOneQueueDevice(VkPhysicalDevice physicalDevice) {
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo qi{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
  VkDeviceCreateInfo di{};
  di.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  di.queueCreateInfoCount = 1;
  di.pQueueCreateInfos = &qi;
  VkDevice device = VK_NULL_HANDLE;
  return vkCreateDevice(physicalDevice, &di, nullptr, &device) == VK_SUCCESS ? device : VK_NULL_HANDLE;
}

inline RawDevice makeRawDevice() {
  RawDevice raw;
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO, nullptr, "test", 0, "test", 0, VK_API_VERSION_1_1};
  VkInstanceCreateInfo ii{};
  ii.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  ii.pApplicationInfo = &app;
  if (vkCreateInstance(&ii, nullptr, &raw.instance) != VK_SUCCESS) return RawDevice{};
  uint32_t n = 1;
  if (vkEnumeratePhysicalDevices(raw.instance, &n, &raw.physicalDevice) < 0 || !raw.physicalDevice) return raw;
  raw.device = makeOneQueueDevice(raw.physicalDevice);
  return raw;
}

// Begins a one-time command buffer; false when the call fails.
inline bool beginOneTimeCommands(VkCommandBuffer cmd) {
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                              VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
  return vkBeginCommandBuffer(cmd, &bi) == VK_SUCCESS;
}

// Ends the command buffer, submits it alone and waits for the queue to go idle; false when a call fails.
inline bool submitAndWait(VkQueue queue, VkCommandBuffer cmd) {
  if (vkEndCommandBuffer(cmd) != VK_SUCCESS) return false;
  VkSubmitInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cmd;
  return vkQueueSubmit(queue, 1, &si, VK_NULL_HANDLE) == VK_SUCCESS && vkQueueWaitIdle(queue) == VK_SUCCESS;
}

// Messages of the validation layer (errors starting "vk ") that the log took.
inline size_t validationErrors(const LogCapture& log) {
  size_t n = 0;
  for (const auto& m : log.messages())
    if (m.first == abi::LogLevel::Error && m.second.rfind("vk ", 0) == 0) ++n;
  return n;
}

}  // namespace zel::test
