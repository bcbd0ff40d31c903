// The loader behind the avrt:: wrappers: library descriptors, the search for library files of a release
// and the load report. Opening a module and looking up a symbol go through the core module loader
// (core/module_loader.h), which logs them. One Runtime serves the process (its slots are the wrappers'
// slots); tests build their own over stub libraries and a module access of their own.
//
// Threads: every Runtime member takes the runtime's loader mutex (recursive, so that a loaded callback may
// call back into the runtime); slots are written under it and read without it.
// Ownership: a Runtime closes only the modules it opened itself (not those a module provider handed it),
// after clearing their slots.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "core/module_loader.h"
#include "ffmpeg/glue/avrt.h"

namespace avrt::detail {

enum Library : int { avutil, avcodec, avformat, avfilter, swresample, swscale, avdevice, kLibraryCount };

enum SymbolId : int {
#define AVRT_FN(library, result, name, params, args) sym_##name,
#define AVRT_SLOT(library, name) sym_##name,
#include "ffmpeg/glue/avrt_symbols.inc"
#undef AVRT_FN
#undef AVRT_SLOT
  kSymbolCount
};

struct LibraryDescriptor {
  const char* name;
  uint32_t buildVersion;  // major << 16 | minor << 8 | micro of the newest release we know (9)
  int32_t buildMajor;
  int32_t maxMajor;     // highest library major the search tries
  int32_t versionBase;  // library major minus FFmpeg release; <= 0: does not tell the release
  SymbolId versionFn;
  SymbolId licenseFn;
  SymbolId configurationFn;
  SymbolId firstSymbol;  // the library's symbols are [firstSymbol, firstSymbol + symbolCount)
  int32_t symbolCount;
  bool hasFallbacks;  // a missing symbol is looked up in compatSymbol()
};
extern const LibraryDescriptor kLibraries[kLibraryCount];
extern const char* const kSymbolNames[kSymbolCount];
extern const Library kSymbolLibrary[kSymbolCount];

// The library major that belongs to an FFmpeg release; -1 when the library's majors are not known for it.
int libraryMajorForRelease(Library library, int release);
// True where one combined FFmpeg library file can stand for all seven (Windows).
bool combinedLibrarySupported();

// How a runtime reaches modules: the core loader's access plus where this library lies.
struct ModuleAccess : zel::ModuleAccess {
  std::string ownDirectory;  // directory of this library, ending in a separator; empty when unknown
};
// The operating system's modules, searched beside this library first.
ModuleAccess platformModuleAccess();

class Runtime {
 public:
  // avutilVersion (may be null) receives avutil_version() whenever avutil loads.
  Runtime(std::atomic<void*>* slots, std::atomic<int>* version, std::atomic<uint32_t>* avutilVersion,
          ModuleAccess access);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Resolves the library of a slot (null slot: loads again); true when the library is usable.
  bool resolveLibrary(Library library, std::atomic<void*>* slot);
  // The lazy path of a wrapper: resolves the symbol's library, logs the symbol and its value, returns it.
  void* resolveSymbol(SymbolId id);
  bool load(const char* name, bool onlyIfNeeded);
  int version();

  ModuleProvider setModuleProvider(ModuleProvider provider);
  PathProvider setPathProvider(PathProvider provider);
  LoadedCallback setLoadedCallback(LoadedCallback callback);

  HMODULE module(Library library) const;
  void* slot(SymbolId id) const { return slots_[id].load(std::memory_order_acquire); }

 private:
  // Installs a non-empty hook; returns the one in place afterwards.
  template <typename Hook>
  Hook setHook(Hook& hook, Hook value);
  bool resolveLocked(Library library, std::atomic<void*>* slot);
  HMODULE loadLibrary(Library library);
  HMODULE searchVersions(Library library);
  HMODULE tryLoad(const char* name, int libraryMajor, int release);
  bool onLibraryLoaded(HMODULE newModule, HMODULE previousModule, Library library);
  void releaseModule(Library library);
  const char* callText(SymbolId id);
  unsigned callVersion(SymbolId id);

  std::atomic<void*>* slots_;
  std::atomic<int>* version_;
  std::atomic<uint32_t>* avutilVersion_;
  ModuleAccess access_;
  mutable std::recursive_mutex mutex_;
  HMODULE modules_[kLibraryCount] = {};
  bool ownedModules_[kLibraryCount] = {};  // opened here, not handed over by the module provider
  bool versionResolvedOnce_[kLibraryCount] = {};
  bool lazyLoadFailed_[kLibraryCount] = {};
  // Search state.
  std::atomic<bool> nullReported_[kSymbolCount] = {};
  std::string singleDllPath_;
  std::string lastLoadedPath_;
  bool separateFirst_ = false;
  bool versionedNames_ = false;
  // Load-report state.
  HMODULE lastReportedModule_ = nullptr;
  std::string lastConfiguration_;
  ModuleProvider moduleProvider_;
  PathProvider pathProvider_;
  LoadedCallback loadedCallback_;
};

// The process's runtime, whose slots the wrappers use.
Runtime& processRuntime();
extern std::atomic<void*> g_slots[kSymbolCount];

// Looks a missing symbol up among the built-in replacements; null when there is none.
void* compatSymbol(const char* name);

}  // namespace avrt::detail
