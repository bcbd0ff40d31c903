// Helpers of the Vulkan tests: a scoped swap of one loader table entry, and a window surface on the display
// the tests run on.
//
// Threads: the test's own thread. Ownership: a swap restores its entry when it goes.
#pragma once

#include <memory>

#include "render/surface/platform_surface.h"
#include "support/vulkan_driver_pin.h"
#include "vulkan/vk_loader.h"

namespace zel::test {

// Replaces one entry of the loader table while it lives.
template <typename F>
class EntrySwap {
 public:
  EntrySwap(F& slot, F replacement) : slot_(slot), saved_(slot) { slot_ = replacement; }
  ~EntrySwap() { slot_ = saved_; }
  EntrySwap(const EntrySwap&) = delete;
  EntrySwap& operator=(const EntrySwap&) = delete;
  F original() const { return saved_; }

 private:
  F& slot_;
  F saved_;
};

// A window of the library's own platform surface, or null when there is no window system here.
inline std::unique_ptr<XRS::PlatformSurface> makeWindowSurface(int width, int height) {
  auto surface = XRS::createPlatformSurface(nullptr, 0);
  if (!surface || !surface->nativeHandle()) return nullptr;
  surface->resize(width, height);
  return surface;
}

}  // namespace zel::test
