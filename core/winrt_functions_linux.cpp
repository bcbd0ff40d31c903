#include "core/winrt_functions.h"

namespace zel::winrt {

// No Windows Runtime here: every target is missing.
void* findLoadedEntryPoint(const char*, const char*) { return nullptr; }

}  // namespace zel::winrt
