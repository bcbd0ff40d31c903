// The dav1d back-end's plug-in entry; it registers the "dav1d" decoder once that decoder exists.
#include "core/builtin_plugins.h"
#include "zel/version.h"

extern "C" int32_t dav1d_plugin_load(void*) { return zel::abi::abiVersion(); }
