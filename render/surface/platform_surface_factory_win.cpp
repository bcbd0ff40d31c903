#include <windows.h>

#include "render/surface/platform_surface.h"
#include "render/surface/win32_surface.h"

namespace XRS {

std::unique_ptr<PlatformSurface> createPlatformSurface(void* handle, uint8_t type) {
  if (!handle || type == 0) {
    // Windows Runtime objects (a handle that is no window) have no surface of their own in this build: they
    // get the plain surface below.
    if (!handle || IsWindow(static_cast<HWND>(handle))) {
      auto surface = std::make_unique<Win32Surface>(handle);
      if (handle || surface->nativeHandle()) return surface;
    }
  }
  return std::make_unique<PlatformSurface>(type);
}

}  // namespace XRS
