// The dav1d back-end's plug-in entry; it registers the "dav1d" decoder once that decoder exists.
#include "ffmpeg/plugin/builtin_entries.h"
#include "zel/version.h"

extern "C" int32_t dav1d_plugin_load(void*) { return zel::abi::abiVersion(); }
