/*
 * Registers a factory with the render loop that turns an application's Vulkan record into a ready
 * context. The loop calls it with a surface and a record; the record's fields are copied into
 * options, from which the context is built. The caller gets either a context that passed every
 * construction step or null.
 */
#include "vulkan/render_context_creator.h"

#include <iostream>

#include "core/format_string.h"
#include "render/surface/render_context_creators.h"
#include "vulkan/vk_loader.h"
#include "zel/log.h"

namespace Vk {

using zel::abi::LogLevel;

Options optionsFrom(const zel::abi::VulkanRenderAPI& api) {
  Options o;
  o.instance = static_cast<VkInstance>(api.instance);
  o.physicalDevice = static_cast<VkPhysicalDevice>(api.physicalDevice);
  o.device = static_cast<VkDevice>(api.device);
  o.debug = api.debug;
  o.frameCount = api.frameCount;
  o.apiVersion = api.apiVersion;
  o.deviceIndex = api.deviceIndex;
  o.unused = nullptr;
  o.graphicsFamily = api.graphicsFamily;
  o.computeFamily = api.computeFamily;
  o.transferFamily = api.transferFamily;
  o.presentFamily = api.presentFamily;
  o.graphicsQueueIndex = api.graphicsQueueIndex;
  o.unusedValue = 8;
  return o;
}

XRS::RenderContext* createVulkanRenderContext(XRS::PlatformSurface* surface, zel::abi::RenderAPI* record) {
  if (!surface || !record || record->type() != zel::abi::RenderAPI::Vulkan) return nullptr;
  if (!zel::vulkanLoaded()) {
    std::clog << LogLevel::Warning << "createVulkanRenderContext: no Vulkan loader in this process" << std::endl;
    return nullptr;
  }
  // The downcast is valid only because type() was compared with Vulkan above, so that check must
  // stay first.
  const Options options = optionsFrom(*static_cast<const zel::abi::VulkanRenderAPI*>(record));
  auto* context = new RenderContext(surface->nativeHandle(), surface->extraResource(), &options);
  // The constructor reports failure through ready() alone. Deleting the context releases whatever
  // handles it had already made.
  if (!context->ready()) {
    std::clog << LogLevel::Warning
              << zel::formatString("createVulkanRenderContext: no Vulkan context for surface %p",
                                   static_cast<void*>(surface))
              << std::endl;
    delete context;
    return nullptr;
  }
  return context;
}

void installVulkanRenderContextCreator() {
  XRS::setRenderContextCreator(zel::abi::RenderAPI::Vulkan, createVulkanRenderContext);
}

}  // namespace Vk
