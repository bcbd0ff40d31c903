/*
 * Does nothing, so callers need no platform check of their own.
 */
#include "support/vulkan_driver_pin.h"

namespace zel::test {

void pinVulkanDriver() {}

}  // namespace zel::test
