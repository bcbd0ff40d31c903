/*
 * Loads the driver once with RTLD_NODELETE, so no later dlclose unmaps it.
 */
#include <dlfcn.h>

#include "support/vulkan_driver_pin.h"

namespace zel::test {

void pinVulkanDriver() {
  static const bool pinned = dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE) != nullptr;
  (void)pinned;
}

}  // namespace zel::test
