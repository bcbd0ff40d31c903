// Using the tests' VA-API driver (tests/hwbuffer/fake_va_driver/fake_va_driver.h) from a test program:
// where it is, the environment that makes libva load it, and the libva calls a test needs beside the
// library's own wrappers (making and destroying surfaces).
//
// Threads: any thread. Ownership: surfaces belong to the test that made them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace zel::test {

// The driver's directory (beside the test programs); empty with the reason in *why when it is not built or
// no X display is there for libva to open.
std::string fakeVaDriverDirectory(std::string* why);
// LIBVA_DRIVERS_PATH and LIBVA_DRIVER_NAME for the driver, followed by extra.
std::vector<EnvSetting> fakeVaEnvironment(const std::string& directory, std::vector<EnvSetting> extra = {});

// libva's vaCreateSurfaces of count YUV 4:2:0 surfaces (the driver gives them its surface fourcc); false
// when libva is missing or refuses.
bool createVaSurfaces(void* display, unsigned width, unsigned height, uint32_t* surfaces, unsigned count);
bool destroyVaSurface(void* display, uint32_t surface);

}  // namespace zel::test
