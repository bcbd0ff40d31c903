// The Win32 surface.
#include "vulkan/window_surface.h"

#include <windows.h>

#include <vulkan/vulkan_win32.h>

#include "vulkan/vk_check.h"

namespace Vk {

// Turns an HWND into a Vulkan surface; the extension named here must be enabled on the instance,
// because creation fetches its command through that instance.
const char* window_surface_extension() { return VK_KHR_WIN32_SURFACE_EXTENSION_NAME; }

VkSurfaceKHR create_window_surface(VkInstance inst, void* window, void*) {
  const auto create =
      reinterpret_cast<PFN_vkCreateWin32SurfaceKHR>(vkGetInstanceProcAddr(inst, "vkCreateWin32SurfaceKHR"));
  // The lookup gives null when the instance lacks the extension, which is logged as such.
  if (!create) {
    logFailure("vkx.CreateWin32SurfaceKHR(inst, &info, nullptr, &surface)", VK_ERROR_EXTENSION_NOT_PRESENT, 362,
               "bool Vk::RenderContext::Private::initWSI(void*, SurfaceType, void*)");
    return VK_NULL_HANDLE;
  }
  const auto hwnd = static_cast<HWND>(window);
  VkWin32SurfaceCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_WIN32_SURFACE_CREATE_INFO_KHR;
  // The module handle is read from the window itself, so callers pass only the HWND.
  info.hinstance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(hwnd, GWLP_HINSTANCE));
  info.hwnd = hwnd;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  if (const VkResult r = create(inst, &info, nullptr, &surface); r != VK_SUCCESS) {
    logFailure("vkx.CreateWin32SurfaceKHR(inst, &info, nullptr, &surface)", r, 362,
               "bool Vk::RenderContext::Private::initWSI(void*, SurfaceType, void*)");
    return VK_NULL_HANDLE;
  }
  return surface;
}

}  // namespace Vk
