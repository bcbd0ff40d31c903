/*
 * Finds entry points through the platform layer, only in modules already loaded.
 */
#include "core/platform/platform.h"
#include "core/winrt_functions.h"

namespace zel::winrt {

void* findLoadedEntryPoint(const char* module, const char* symbol) {
  return platform::findSymbol(platform::findLoadedModule(module), symbol);
}

}  // namespace zel::winrt
