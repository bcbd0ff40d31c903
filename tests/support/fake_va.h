// Using the tests' VA-API driver (tests/hwbuffer/fake_va_driver/fake_va_driver.h) from a test program:
// where it is and the environment that makes libva load it. Surfaces are made with support/va_surfaces.h.
//
// Threads: any thread. Ownership: surfaces belong to the test that made them.
#pragma once

#include <string>
#include <vector>

#include "support/child_process.h"

namespace zel::test {

// The driver's directory (beside the test programs); empty with the reason in *why when it is not built or
// no X display is there for libva to open.
std::string fakeVaDriverDirectory(std::string* why);
// LIBVA_DRIVERS_PATH and LIBVA_DRIVER_NAME for the driver, followed by extra.
std::vector<EnvSetting> fakeVaEnvironment(const std::string& directory, std::vector<EnvSetting> extra = {});

}  // namespace zel::test
