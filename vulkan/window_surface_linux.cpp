// The Xlib surface. The Xlib types that the Vulkan declarations name are declared here as Xlib does, so the
// build needs no X11 headers (the library reaches libX11 at run time, render/surface/x11_api.h).
#include "vulkan/window_surface.h"

#include <cstdint>

using Display = struct _XDisplay;
using Window = unsigned long;
using VisualID = unsigned long;
#include <vulkan/vulkan_xlib.h>

#include "vulkan/vk_check.h"

namespace Vk {

const char* window_surface_extension() { return VK_KHR_XLIB_SURFACE_EXTENSION_NAME; }

VkSurfaceKHR create_window_surface(VkInstance inst, void* window, void* display) {
  const auto create =
      reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(vkGetInstanceProcAddr(inst, "vkCreateXlibSurfaceKHR"));
  if (!create || !display) {
    logFailure("vkx.CreateXlibSurfaceKHR(inst, &info, nullptr, &surface)", VK_ERROR_EXTENSION_NOT_PRESENT, 362,
               "bool Vk::RenderContext::Private::initWSI(void*, SurfaceType, void*)");
    return VK_NULL_HANDLE;
  }
  VkXlibSurfaceCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR;
  info.dpy = static_cast<Display*>(display);
  info.window = static_cast<Window>(reinterpret_cast<uintptr_t>(window));
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  if (const VkResult r = create(inst, &info, nullptr, &surface); r != VK_SUCCESS) {
    logFailure("vkx.CreateXlibSurfaceKHR(inst, &info, nullptr, &surface)", r, 362,
               "bool Vk::RenderContext::Private::initWSI(void*, SurfaceType, void*)");
    return VK_NULL_HANDLE;
  }
  return surface;
}

}  // namespace Vk
