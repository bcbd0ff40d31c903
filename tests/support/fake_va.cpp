/*
 * Gives tests the VA driver's location, a child environment that selects it, and raw surface calls
 * on an open display. The directory that fakeVaDriverDirectory returns is what fakeVaEnvironment
 * expects. Creation goes through a symbol looked up at run time, while destruction uses the va
 * wrapper.
 */
#include "support/fake_va.h"

#include <fstream>

#include "core/module_loader.h"
#include "core/platform/platform.h"
#include "hwbuffer/va_api.h"

namespace zel::test {
namespace {

template <typename F>
F* vaSymbol(const char* name) {
  void* module = va::loadVaLibrary(nullptr);
  return module ? reinterpret_cast<F*>(findModuleSymbol("VA-API test", module, name, false)) : nullptr;
}

}  // namespace

std::string fakeVaDriverDirectory(std::string* why) {
  const std::string dir = testProgramDirectory() + "fake-va";
  // libva appends "_drv_video.so" to the driver name, so this file name must agree with the
  // "zelfake" set in fakeVaEnvironment.
  if (!std::ifstream(dir + "/zelfake_drv_video.so").good()) {
    *why = "the test VA driver is not built here (no libva-dev)";
    return {};
  }
  const char* display = platform::getEnv("DISPLAY");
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

bool createVaSurfaces(void* display, unsigned width, unsigned height, uint32_t* surfaces, unsigned count) {
  using Create = va::VAStatus(void*, unsigned, unsigned, unsigned, uint32_t*, unsigned, void*, unsigned);
  // Looked up on the first call and kept, a null result included: after one failed lookup each
  // later call returns false.
  static auto* const create = vaSymbol<Create>("vaCreateSurfaces");
  constexpr unsigned kYuv420 = 0x1;
  return create && create(display, kYuv420, width, height, surfaces, count, nullptr, 0) == va::kVaSuccess;
}

bool destroyVaSurface(void* display, uint32_t surface) {
  // The by-value parameter serves as an array of one id.
  return va::vaDestroySurfaces(display, &surface) == va::kVaSuccess;
}

}  // namespace zel::test
