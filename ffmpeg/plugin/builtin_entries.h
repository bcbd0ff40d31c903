// Plug-in entries of the back-ends built into the library (FFmpeg and dav1d). They have the form of an
// external plug-in's "zel_plugin_load" entry; the load sequence calls them directly with a null argument.
//
// Threads: called on the loading thread at load, and possibly again later by anyone; each registers once.
#pragma once

#include <cstdint>

extern "C" int32_t ffmpeg_plugin_load(void* unused);
extern "C" int32_t dav1d_plugin_load(void* unused);
