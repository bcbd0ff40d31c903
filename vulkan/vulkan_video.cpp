// VulkanVideo's device, queues and frame, and the release of what was made on a device.
#include "vulkan/vulkan_video.h"

#include <iostream>

#include "vulkan/vk_check.h"
#include "vulkan/vulkan_video_private.h"
#include "zel/log.h"

namespace zel::abi {

using Vk::logFailure;

// Keeps the device, queues and current frame for the drawing code, and tears down what was made on
// a device. setDevice comes first, since the queue setters create their pools and fence on the
// stored device. After a change of device those are gone and the queue setters have to be called
// again. Teardown runs through releaseDeviceObjects, both there and in the destructor.
VulkanVideo::VulkanVideo() : d(std::make_unique<Private>()) {}

VulkanVideo::~VulkanVideo() { d->releaseDeviceObjects(); }

// A texture's destructor leaves its Vulkan objects alone, so destroy() has to run before the list
// is cleared.
void VulkanVideo::Private::destroyTextures() {
  for (auto& t : textures)
    if (t) t->destroy();
  textures.clear();
  textureCount = 0;
}

// Works on the stored dev, which must still be the device the objects were made on. Handles are
// nulled so that a later setup, or a second release, starts clean.
void VulkanVideo::Private::releaseDeviceObjects() {
  if (!dev) return;
  resetPipeline();  // waits for the device first
  for (VkShaderModule* m : {&vertexModule, &fragmentModule}) {
    if (*m) vkDestroyShaderModule(dev, *m, nullptr);
    *m = VK_NULL_HANDLE;
  }
  for (VkFramebuffer& fb : framebuffers) {
    if (fb) vkDestroyFramebuffer(dev, fb, nullptr);
    fb = VK_NULL_HANDLE;  // the list keeps its length
  }
  currentFramebuffer = VK_NULL_HANDLE;
  destroyTargetViews();
  destroyRenderPass();
  renderPass = VK_NULL_HANDLE;
  if (vertexBuffer) vertexBuffer->destroy();
  vertexBuffer.reset();
  destroyTextures();
  if (transFence) vkDestroyFence(dev, transFence, nullptr);
  if (transCmdPool) vkDestroyCommandPool(dev, transCmdPool, nullptr);
  if (gfxCmdPool) vkDestroyCommandPool(dev, gfxCmdPool, nullptr);
  transFence = VK_NULL_HANDLE;
  transCmdPool = gfxCmdPool = VK_NULL_HANDLE;
}

void VulkanVideo::setDevice(VkInstance instance, VkDevice device, VkPhysicalDevice physicalDevice) {
  if (device != d->dev) {
    std::clog << LogLevel::Debug << "device change: " << static_cast<const void*>(d->dev) << "=>"
              << static_cast<const void*>(device) << std::endl;
    // With no sampled format known, ensureShader refuses to build until one is set again.
    d->sampledFormat = -1;
    // Has to precede the assignment of the new device below.
    d->releaseDeviceObjects();
  }
  d->inst = instance;
  d->dev = device;
  d->phy = physicalDevice;
}

void VulkanVideo::setGraphicsFamilyAndQueue(unsigned family, VkQueue queue) {
  d->gfxQueue = queue;
  // The family counts when the pool is made; later calls just replace the queue.
  if (!queue || d->gfxCmdPool) return;
  VkCommandPoolCreateInfo cpi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0, family};
  if (const VkResult r = vkCreateCommandPool(d->dev, &cpi, nullptr, &d->gfxCmdPool); r != VK_SUCCESS) {
    d->gfxCmdPool = VK_NULL_HANDLE;
    logFailure("vkCreateCommandPool(d->dev, &cpi, nullptr, &d->gfxCmdPool)", r, 934,
               "void zel::abi::VulkanVideo::setGraphicsFamilyAndQueue(unsigned int, VkQueue)");
  }
}

void VulkanVideo::setTransferFamilyAndQueue(unsigned family, VkQueue queue) {
  static const char* const kSig = "void zel::abi::VulkanVideo::setTransferFamilyAndQueue(unsigned int, VkQueue)";
  d->transQueue = queue;
  if (!queue) return;
  if (!d->transCmdPool) {
    VkCommandPoolCreateInfo cpi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0, family};
    if (const VkResult r = vkCreateCommandPool(d->dev, &cpi, nullptr, &d->transCmdPool); r != VK_SUCCESS) {
      d->transCmdPool = VK_NULL_HANDLE;
      logFailure("vkCreateCommandPool(d->dev, &cpi, nullptr, &d->transCmdPool)", r, 949, kSig);
      return;
    }
  }
  // Tested apart from the pool, so a call after a failed fence creation retries the fence alone.
  if (!d->transFence) {
    VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
    if (const VkResult r = vkCreateFence(d->dev, &fi, nullptr, &d->transFence); r != VK_SUCCESS) {
      d->transFence = VK_NULL_HANDLE;
      logFailure("vkCreateFence(d->dev, &fi, nullptr, &d->transFence)", r, 953, kSig);
    }
  }
}

void VulkanVideo::setFrame(const VideoFrame& frame, int filter) {
  // Compared before the stored frame is replaced on the next line.
  d->frameChanged = frame.id() != d->frame.id();
  d->frame = frame;
  d->alphaBlending = frame.format().hasAlpha();
  d->timestamp = frame.timestamp();
  d->width = frame.width();
  d->height = frame.height();
  // The filter is part of a texture's sampler, so existing textures cannot take on a new one.
  if (filter != d->filter) d->destroyTextures();
  d->filter = static_cast<VkFilter>(filter);
}

}  // namespace zel::abi
