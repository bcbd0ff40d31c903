/*
 * Linux side of the VA test driver helpers: checks that a child could load the driver, then builds
 * the environment that selects it. An empty directory means the test cannot run here, with the
 * reason in *why.
 */
#include <fstream>

#include "core/platform/platform.h"
#include "support/fake_va.h"

namespace zel::test {

std::string fakeVaDriverDirectory(std::string* why) {
  const std::string dir = testProgramDirectory() + "fake-va";
  if (!std::ifstream(dir + "/zelfake_drv_video.so").good()) {
    *why = "the test VA driver is not built here (no libva-dev)";
    return {};
  }
  const char* display = platform::getEnv("DISPLAY");
  // A DISPLAY that is set but empty counts as absent.
  if (!display || !*display) {
    *why = "no X display for libva";
    return {};
  }
  return dir;
}

std::vector<EnvSetting> fakeVaEnvironment(const std::string& directory, std::vector<EnvSetting> extra) {
  std::vector<EnvSetting> env = {{"LIBVA_DRIVERS_PATH", directory}, {"LIBVA_DRIVER_NAME", "zelfake"}};
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

const char* fakeVaDisplayKind() { return "X11"; }

// Never touched on Linux.
std::string fakeVaDriversPathAfterOpen(const std::string& directory) { return directory; }

std::string currentVaDriversPath() {
  const char* v = platform::getEnv("LIBVA_DRIVERS_PATH");
  // Unset and empty both read as "", since std::string cannot take null.
  return v ? v : "";
}

}  // namespace zel::test
