// The Vulkan creator of the render loop's contexts (render API type 2), installed at load: it turns the
// application's VulkanRenderAPI record into Vk::Options and makes a Vk::RenderContext for the surface's
// window (the render loop then writes the context's handles and callbacks back into the record).
//
// Threads: createVulkanRenderContext runs on the render loop's rendering thread; the install runs in the
// load sequence. Ownership: the caller owns the context made; the record stays the application's.
#pragma once

#include "render/surface/platform_surface.h"
#include "render/surface/render_context.h"
#include "vulkan/render_context.h"
#include "zel/render_api.h"

namespace Vk {

// The record's instance, devices, debug flag, frame count, API version, device index, queue families and
// graphics queue index.
Options optionsFrom(const zel::abi::VulkanRenderAPI& api);
// Null (logged) without a Vulkan record, without the Vulkan loader, or when the context cannot be made.
XRS::RenderContext* createVulkanRenderContext(XRS::PlatformSurface* surface, zel::abi::RenderAPI* record);
// Installs createVulkanRenderContext as the render loop's creator of type 2.
void installVulkanRenderContextCreator();

}  // namespace Vk
