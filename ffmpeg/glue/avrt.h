// The FFmpeg run-time loader. No FFmpeg library is linked: the seven libraries of any release 4 to 9 are
// opened by name on first use and every function is called through a slot resolved from them.
//
// Threads: every avrt:: function may be called from any thread (reader, decoder, muxer and FFmpeg's own
// threads). A wrapper reads its slot without a lock; loading and resolution take the one loader mutex,
// under which the hooks run (the loaded callback included). version() reads an atomic.
// Ownership: the loader owns the FFmpeg modules it opened; a reload closes them after clearing their slots,
// so a function pointer taken from a slot is valid only until the next reload.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "ffmpeg/glue/av_types.h"

namespace avrt {

using HMODULE = void*;

// One wrapper per FFmpeg function the back-end calls, with FFmpeg's signature. A function the loaded
// release lacks (and that has no built-in replacement) logs once and fails: AVERROR(ENOSYS) for signed
// integer results, null for pointers, zero otherwise; it is never called through a null slot.
#define AVRT_FN(library, result, name, params, args) result name params;
#define AVRT_SLOT(library, name)
#include "ffmpeg/glue/avrt_symbols.inc"
#undef AVRT_FN
#undef AVRT_SLOT

namespace detail {
extern std::atomic<int> g_loadedVersion;  // -1 until a library with a version base loads
extern std::atomic<uint32_t> g_avutilVersion;  // avutil_version() of the loaded avutil, 0 until loaded
// Tests force a release (0: none) and its avutil version for the structure views.
extern std::atomic<int> g_forcedVersion;
extern std::atomic<uint32_t> g_forcedAvutilVersion;
int versionSlow();
}  // namespace detail

// The FFmpeg major release of the loaded libraries (4 to 9); the first call loads avutil. Without a usable
// avutil the result lies outside 4..9 (negative).
inline int version() {
  const int forced = detail::g_forcedVersion.load(std::memory_order_relaxed);
  if (forced != 0) return forced;
  const int v = detail::g_loadedVersion.load(std::memory_order_relaxed);
  return v >= 0 ? v : detail::versionSlow();
}

// The loaded avutil's version (major << 16 | minor << 8 | micro), which tells minors of a release apart;
// 0 while no avutil is loaded.
inline uint32_t avutilVersion() {
  if (detail::g_forcedVersion.load(std::memory_order_relaxed) != 0)
    return detail::g_forcedAvutilVersion.load(std::memory_order_relaxed);
  return detail::g_avutilVersion.load(std::memory_order_relaxed);
}

// Loads and resolves the libraries selected by name (null or a name containing "ffmpeg": all seven; else
// every library whose name the text contains), in descriptor order; true when all of them are usable.
// onlyIfNeeded keeps libraries whose version function is already resolved; false releases and reloads
// them (meant for start-up, before any FFmpeg object exists). A failure skips the later libraries.
bool load(const char* name, bool onlyIfNeeded);

using ModuleProvider = std::function<HMODULE(const char* key)>;
using PathProvider = std::function<std::string(const char* key)>;
using LoadedCallback = std::function<void(const char* libraryName)>;
// Installs each non-empty callable; the others stay as they are.
void setHooks(ModuleProvider moduleProvider, PathProvider pathProvider, LoadedCallback loadedCallback);
// Each setter installs a non-empty callable and returns the one now in force.
ModuleProvider setModuleProvider(ModuleProvider provider);
PathProvider setPathProvider(PathProvider provider);
LoadedCallback setLoadedCallback(LoadedCallback callback);

// The module of a library ("avutil" ...), null when it is not loaded.
HMODULE libraryModule(const char* libraryName);

}  // namespace avrt
