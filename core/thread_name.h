// Naming of the calling thread for debuggers and profilers ("zel.read@%zx", "zel.mux", ...).
#pragma once

#include <string>

#include "core/platform/platform.h"

namespace zel {

// Linux keeps the first 15 bytes. Windows uses SetThreadDescription when the system has it and always also
// raises the debugger thread-name exception, swallowed when no debugger is attached.
inline void setThreadName(const std::string& name) { platform::setCurrentThreadName(name.c_str()); }

}  // namespace zel
