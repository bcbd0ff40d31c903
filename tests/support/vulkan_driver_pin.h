// Keeps the software Vulkan driver loaded for the whole test process: the Vulkan loader unloads it with
// each last instance, and its one-time allocations would then show as leaks of an unknown module. Nothing
// on Windows. Any thread; idempotent.
#pragma once

namespace zel::test {

void pinVulkanDriver();

}  // namespace zel::test
