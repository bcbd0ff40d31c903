/*
 * Reads ROFA_HOST once, on the first call, and gives every later call that answer.
 */
#include "hwbuffer/gpu_targets_disabled.h"

#include <cstring>

#include "core/platform/platform.h"

namespace zel {

bool gpuTargetsDisabled() {
  static const bool on = [] {
    const char* v = platform::getEnv("ROFA_HOST");
    return v && std::strcmp(v, "1") == 0;
  }();
  return on;
}

}  // namespace zel
