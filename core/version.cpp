// Version numbers and the build banner.
#include <mutex>

#include "core/env_number.h"
#include "core/platform/platform.h"
#include "core/system_info.h"
#include "zel/version.h"
#include "zel/version_numbers.h"
#include "zel_build_info.h"

namespace zel {
namespace {

constexpr int32_t kVersion = ZEL_VERSION;
constexpr int32_t kAbiVersion = ZEL_ABI_VERSION;

const char* standardLibraryText() {
#if defined(__GLIBCXX__)
  return "libstdc++";
#else
  return "c++ runtime";
#endif
}

}  // namespace

std::string shortBanner() { return "ZEL " ZEL_VERSION_TEXT " (git " ZEL_GIT_REVISION ")"; }

std::string fullBanner() {
  std::string b = ZEL_VERSION_TEXT " (git " ZEL_GIT_REVISION ") - zel media library, built " ZEL_BUILD_YEAR "\n";
  b += "Build for: ";
  b += platform::buildTargetText();
  b += "/";
  b += platform::osVersionText();
  b += " x86_64; ";
  b += platform::crtBuildText();
  b += "/";
  b += platform::crtVersionText();
  b += " ";
  b += standardLibraryText();
  b += "; GCC " __VERSION__ "; " __TIME__ " " __DATE__ ". ";
  b += deviceModelText();
  b += "\n";
  return b;
}

}  // namespace zel

namespace zel::abi {

int32_t version() { return kVersion; }

int32_t abiVersion() { return kAbiVersion; }

std::string buildBanner() {
  // ZEL_BUILD_INFO is read once per process; the full form is always assembled.
  static const std::string banner = [] {
    const std::string full = fullBanner();
    // Runs before logging is set up: the log sink reports a text that is not a number.
    int32_t form = 2;
    readEnvInt32("ZEL_BUILD_INFO", &form);
    switch (form) {
      case 0: return std::string();
      case 1: return shortBanner();
      default: return full;
    }
  }();
  return banner;
}

}  // namespace zel::abi
