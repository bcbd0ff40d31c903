/*
 * Asks the MFX runtime about a session through two entry points resolved at run time. runtime()
 * loads the library once and keeps the pointers; queryMfxSession checks that the load succeeded
 * before it calls them, and mfxPoolName maps the implementation value it returns to a pool name.
 */
#include "ffmpeg/plugin/mfx_session.h"

#include <cstdint>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "core/module_loader.h"
#include "zel/log.h"

namespace ffmpeg {
namespace {

using zel::abi::LogLevel;

// mfxVersion: {uint16 Minor, uint16 Major}; mfxStatus 0 is success.
struct MfxVersion {
  // The minor number comes first in memory; with the fields swapped, version 1.35 would be logged
  // as 35.1.
  uint16_t minor;
  uint16_t major;
};
using QueryVersion = int (*)(void* session, MfxVersion* version);
using QueryImpl = int (*)(void* session, int32_t* impl);

struct MfxRuntime {
  QueryVersion queryVersion = nullptr;
  QueryImpl queryImpl = nullptr;
  bool loaded = false;
};

const MfxRuntime& runtime() {
  static MfxRuntime r;
  static std::once_flag once;
  std::call_once(once, [] {
    std::vector<std::string> names;
    for (const char* const* n = mfxRuntimeNames(); *n; ++n) names.emplace_back(*n);
    // Static, so that the library object outlives this call: r keeps function pointers into the
    // module.
    static zel::RuntimeLibrary library(
        "mfx", names, {zel::symbolSlot("MFXQueryVersion", r.queryVersion), zel::symbolSlot("MFXQueryIMPL", r.queryImpl)},
        "MFX_LIB");
    // A failed load is not tried again, since call_once counts a normal return as done; later
    // queries then find loaded false.
    r.loaded = library.load();
  });
  return r;
}

}  // namespace

bool queryMfxSession(void* session, int* impl) {
  const MfxRuntime& r = runtime();
  if (!r.loaded) {
    std::clog << LogLevel::Warning << "MFX runtime not loaded, the QSV session cannot be queried" << std::endl;
    return false;
  }
  if (!session) {
    std::clog << LogLevel::Warning << "no MFX session to query" << std::endl;
    return false;
  }
  MfxVersion version{};
  if (const int status = r.queryVersion(session, &version); status != 0) {
    std::clog << LogLevel::Warning << "MFXQueryVersion failed: " << status << std::endl;
    return false;
  }
  std::clog << LogLevel::Info << "MFX version: " << version.major << "." << version.minor << std::endl;
  int32_t value = 0;
  if (const int status = r.queryImpl(session, &value); status != 0) {
    std::clog << LogLevel::Warning << "MFXQueryIMPL failed: " << status << std::endl;
    return false;
  }
  *impl = value;
  return true;
}

const char* mfxPoolName(int impl) {
  // The low byte does not matter: 0x302 & 0xF00 is 0x300, hence "D3D11".
  switch (impl & 0xF00) {
    case 0x200: return "D3D9";
    case 0x300: return "D3D11";
    case 0x400: return "VAAPI";
    default: return nullptr;
  }
}

}  // namespace ffmpeg
