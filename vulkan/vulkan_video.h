// VulkanVideo: draws one video frame with Vulkan into a render target someone else owns (the application's
// image or the swap chain of Vk::RenderContext). This half holds the device and queues it is given and the
// frame it is handed, and gets the frame's planes into sampled textures: through a host mapping of the
// frame's GPU buffer, or host planes staged and copied, converted to rgba where a format has no Vulkan plane
// formats.
//
// Threads: every call on the thread that draws (the renderer's draw call); with a separate transfer queue an
// upload blocks that thread until the transfer fence signals.
// Ownership: the device handles and queues are the caller's and must outlive their use here; the node owns
// its command pools, fence, textures and generator, and shares the frame.
#pragma once

#include <memory>

#include "vulkan/vk_api.h"
#include "zel/video_frame.h"

namespace zel::abi {

class VulkanVideo {
 public:
  VulkanVideo();
  ~VulkanVideo();  // waits for the device to go idle, then releases what was made on it
  VulkanVideo(const VulkanVideo&) = delete;
  VulkanVideo& operator=(const VulkanVideo&) = delete;

  // A different device releases everything made on the old one.
  void setDevice(VkInstance instance, VkDevice device, VkPhysicalDevice physicalDevice);
  // The queues (not owned); the first non-null queue of each makes its command pool (and the transfer fence).
  void setGraphicsFamilyAndQueue(unsigned family, VkQueue queue);
  void setTransferFamilyAndQueue(unsigned family, VkQueue queue);
  // The frame to draw next and the sampler filter (VkFilter); a new filter re-makes the textures.
  void setFrame(const VideoFrame& frame, int filter);

  // The record the node's halves share (vulkan/vulkan_video_private.h); tests reach the upload through it.
  struct Private;
  Private& privateRecord() { return *d; }

 private:
  std::unique_ptr<Private> d;
};

}  // namespace zel::abi
