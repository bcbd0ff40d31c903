// Plug-in loading: a plug-in is a shared library exporting "zel_plugin_load", which registers the
// plug-in's factories and returns the abi version it was built against. Loaded plug-ins stay loaded.
//
// Threads: no lock. Called on the thread that sets the global option "plugins" or runs the player's decoder
// selection, before playback starts (the plug-in's entry fills registries that take no lock).
// Ownership: loaded plug-in modules are never unloaded; the factories they register live in the library.
#pragma once

#include <cstdint>

#include "zel/export.h"

namespace zel::abi {

// The signature of a plug-in's entry.
using PluginEntry = int32_t (*)();

// Loads "NAME.dll" (Linux: "libNAME.so") from the configured plug-in directory, else from the library's own
// directory, else by plain name through the system's search path (never the current directory), and runs
// its entry. Names with '/', '\\', ':' or ".." are refused, and so is every name while the configured
// directory is not absolute (logged; no other directory is tried). Returns the module handle, null on
// failure.
ZEL_API void* loadPlugin(const char* name);

}  // namespace zel::abi
