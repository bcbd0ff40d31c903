// Making and destroying VA surfaces through the libva the library opened, for tests and benchmarks (the
// library itself never makes surfaces).
//
// Threads: any thread, libva's rules for the display. Ownership: surfaces belong to the caller.
#pragma once

#include <cstdint>

namespace zel::test {

// libva's vaCreateSurfaces of count YUV 4:2:0 surfaces (the driver picks their fourcc); false when libva
// is missing or refuses.
bool createVaSurfaces(void* display, unsigned width, unsigned height, uint32_t* surfaces, unsigned count);
bool destroyVaSurface(void* display, uint32_t surface);

}  // namespace zel::test
