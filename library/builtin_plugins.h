// The table of built-in plug-in entries, in the order the load sequence runs them.
#pragma once

#include <cstdint>

#include "ffmpeg/plugin/builtin_entries.h"

namespace zel {

using PluginEntry = int32_t (*)(void*);

// A null entry ends the table.
inline constexpr PluginEntry kBuiltinPlugins[] = {ffmpeg_plugin_load, dav1d_plugin_load, nullptr};

}  // namespace zel
