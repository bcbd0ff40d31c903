// VulkanTimer: the GPU timer of the Vulkan renderer. Timestamps go into the application's command buffer
// (when the render API gave a command-buffer callback) or into small "marker" command buffers of the timer's
// own submitted around the frame; eight measurements are in flight and begin/stop return the newest finished
// one without waiting.
//
// Threads: the render thread only. Ownership: the device and queue are the caller's; the query pool,
// command pool, command buffers and fences are the timer's.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "vulkan/vk_api.h"
#include "zel/video_renderer.h"

namespace zel::abi {

class VulkanTimer : public HWTimer {
 public:
  static constexpr int kSlots = 8;

  VulkanTimer(VkPhysicalDevice phy, VkDevice dev, VkQueue queue, unsigned family,
              std::function<VkCommandBuffer()> commandBuffer);
  ~VulkanTimer() override;
  VulkanTimer(const VulkanTimer&) = delete;
  VulkanTimer& operator=(const VulkanTimer&) = delete;

  void begin() override;
  // The last finished result in nanoseconds (0 while none came back).
  uint64_t stop() override;
  // False when the device cannot time (no timestamp bits or period) or a Vulkan call failed.
  bool valid() const { return valid_; }

  // Nanoseconds of the slot at the read index once the GPU is done with it, else 0.
  uint64_t takeResult();

 private:
  struct Slot {
    VkFence fence = VK_NULL_HANDLE;
    int kind = 0;  // 0 free, 1 marker command buffers, 2 the application's command buffer
    bool started = false;
    bool pending = false;
  };

  // Checks the device and makes the pools, command buffers and fences; false (partly made) on failure.
  bool make(VkPhysicalDevice phy);
  bool submit(VkCommandBuffer cmd, VkFence fence);
  bool recordResetCommand(int slot);
  bool recordStartCommand(int slot);
  bool recordEndCommand(int slot);
  void release();
  void freeSlot(Slot& slot);
  VkCommandBuffer& command(int slot, int which) { return cmd_[static_cast<size_t>(slot * 3 + which)]; }

  VkDevice dev_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  unsigned family_ = 0;
  std::function<VkCommandBuffer()> commandBuffer_;
  VkQueryPool queryPool_ = VK_NULL_HANDLE;
  VkCommandPool cmdPool_ = VK_NULL_HANDLE;
  std::array<VkCommandBuffer, kSlots * 3> cmd_{};  // per slot: reset, start, end
  std::array<Slot, kSlots> slots_{};
  VkCommandBuffer appCmd_ = VK_NULL_HANDLE;
  float period_ = 0;  // nanoseconds per tick
  uint32_t validBits_ = 0;
  int read_ = 0, write_ = 0;
  uint64_t last_ = 0;
  bool running_ = false;
  bool valid_ = false;
};

}  // namespace zel::abi
