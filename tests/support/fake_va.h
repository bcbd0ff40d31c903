// Using the tests' VA-API driver (tests/hwbuffer/fake_va_driver/fake_va_driver.h) from a test program:
// where it is, the environment that makes libva load it (fake_va_linux.cpp: the system's libva with the
// driver module; fake_va_win.cpp: the stand-in va.dll beside the test programs), and what the display
// looks like. Surfaces are made with support/va_surfaces.h.
//
// Threads: any thread.
#pragma once

#include <string>
#include <vector>

#include "support/child_process.h"

namespace zel::test {

// The driver's directory; empty with the reason in *why when it is not built here or libva has nothing
// to open a display on.
std::string fakeVaDriverDirectory(std::string* why);
// The environment of a child that uses the driver, followed by extra.
std::vector<EnvSetting> fakeVaEnvironment(const std::string& directory, std::vector<EnvSetting> extra = {});
// The display kind a pool opens on it ("X11", "Win32").
const char* fakeVaDisplayKind();
// What LIBVA_DRIVERS_PATH holds once a pool opened a display (the pool fills it in where it was unset),
// in the same spelling as directory.
std::string fakeVaDriversPathAfterOpen(const std::string& directory);
// LIBVA_DRIVERS_PATH now, in that spelling.
std::string currentVaDriversPath();

}  // namespace zel::test
