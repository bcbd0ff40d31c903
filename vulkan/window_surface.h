// The window surface of the render context, one file per OS: a Win32 surface for an HWND on Windows, an
// Xlib surface for an X11 window and its Display* on Linux.
//
// Threads: the render context's thread. Ownership: the surface made belongs to the caller (destroyed with
// vkDestroySurfaceKHR before its instance).
#pragma once

#include "vulkan/vk_api.h"

namespace Vk {

// The instance extension the window surface needs ("VK_KHR_win32_surface" / "VK_KHR_xlib_surface").
const char* window_surface_extension();
// Makes the surface through the instance's surface-creation command; null (the failure logged) when it
// cannot. display is the X11 Display* on Linux, unused on Windows.
VkSurfaceKHR create_window_surface(VkInstance inst, void* window, void* display);

}  // namespace Vk
