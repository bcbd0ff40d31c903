#include <windows.h>

#include "render/surface/platform_surface.h"
#include "render/surface/win32_surface.h"
#include "render/surface/winrt_surface.h"

namespace XRS {

std::unique_ptr<PlatformSurface> createPlatformSurface(void* handle, uint8_t type) {
  if (!handle || type == 0) {
    // A handle that is no window is a Windows Runtime object: a CoreWindow or a swap-chain panel.
    std::unique_ptr<PlatformSurface> surface;
    if (!handle || IsWindow(static_cast<HWND>(handle)))
      surface = std::make_unique<Win32Surface>(handle);
    else
      surface = std::make_unique<WinRTSurface>();
    if (handle || surface->nativeHandle()) return surface;
  }
  return std::make_unique<PlatformSurface>(type);
}

}  // namespace XRS
