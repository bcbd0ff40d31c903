/*
 * Looks up vaCreateSurfaces by name at run time, while destroying goes through va_api.h; both turn
 * libva's status into a bool.
 */
#include "support/va_surfaces.h"

#include "core/module_loader.h"
#include "hwbuffer/va_api.h"

namespace zel::test {

bool createVaSurfaces(void* display, unsigned width, unsigned height, uint32_t* surfaces, unsigned count) {
  using Create = va::VAStatus(void*, unsigned, unsigned, unsigned, uint32_t*, unsigned, void*, unsigned);
  // Resolved once, on the first call; a missing library or symbol leaves it null, and later calls
  // return false too.
  static auto* const create = [] {
    void* module = va::loadVaLibrary(nullptr);
    return module ? reinterpret_cast<Create*>(findModuleSymbol("VA-API test", module, "vaCreateSurfaces", false))
                  : nullptr;
  }();
  constexpr unsigned kYuv420 = 0x1;
  return create && create(display, kYuv420, width, height, surfaces, count, nullptr, 0) == va::kVaSuccess;
}

bool destroyVaSurface(void* display, uint32_t surface) {
  return va::vaDestroySurfaces(display, &surface) == va::kVaSuccess;
}

}  // namespace zel::test
