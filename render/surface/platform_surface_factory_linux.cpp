/*
 * Tries an X11 surface for a null handle or type 0, and otherwise, or without a usable window,
 * gives a plain one.
 */
#include "render/surface/platform_surface.h"
#include "render/surface/x11_surface.h"

namespace XRS {

std::unique_ptr<PlatformSurface> createPlatformSurface(void* handle, uint8_t type) {
  if (!handle || type == 0) {
    if (auto surface = X11Surface::create(handle)) {
      if (handle || surface->nativeHandle()) return surface;
    }
  }
  return std::make_unique<PlatformSurface>(type);
}

}  // namespace XRS
