// Plug-in entries of the back-ends built into the library. They have the form of an external plug-in's
// "zel_plugin_load" entry; the load sequence calls them directly, in table order, with a null argument.
#pragma once

#include <cstdint>

extern "C" int32_t ffmpeg_plugin_load(void* unused);
extern "C" int32_t dav1d_plugin_load(void* unused);

namespace zel {

using PluginEntry = int32_t (*)(void*);

// A null entry ends the table.
inline constexpr PluginEntry kBuiltinPlugins[] = {ffmpeg_plugin_load, dav1d_plugin_load, nullptr};

}  // namespace zel
