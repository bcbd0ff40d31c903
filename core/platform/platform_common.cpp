// Platform functions whose logic is the same on every OS.
#include "core/platform/platform.h"

#include <cstdlib>

namespace zel::platform {

int64_t monotonicNs() {
  static const int64_t freq = performanceFrequency();
  const int64_t ticks = performanceCounter();
  // Split to avoid overflow of ticks * 1e9 for long uptimes.
  return (ticks / freq) * 1000000000LL + (ticks % freq) * 1000000000LL / freq;
}

bool hasDirectoryPart(const std::string& name) {
  return name.find('/') != std::string::npos || name.find('\\') != std::string::npos;
}

const char* getEnv(const char* name) { return name ? std::getenv(name) : nullptr; }

}  // namespace zel::platform
