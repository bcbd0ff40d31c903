/*
 * Loads the FFmpeg libraries at run time and fills the table of function pointers that the call
 * wrappers read. A wrapper that finds its slot empty comes in through resolveSymbol(), while an
 * explicit request comes in through load(); both end in resolveLocked(), which picks a module,
 * fills the slots of that library and reports the result. Modules come from a configured path,
 * then from the module provider, then from a search over file names by version. The FFmpeg release
 * learned from one library steers the names tried for the next, so avutil is resolved first. The
 * module table and the search state are shared by the seven libraries and change only under the
 * loader mutex.
 */
#include "ffmpeg/glue/avrt_loader.h"

#include <cstring>
#include <iostream>
#include <vector>

#include "core/format_string.h"
#include "core/platform/platform.h"
#include "core/system_info.h"
#include "ffmpeg/glue/abi/av_layouts.h"
#include "ffmpeg/glue/av_log.h"
#include "zel/log.h"

namespace avrt::detail {

// Expands the same list as SymbolId and kSymbolNames, so one index means the same symbol in all
// three.
constexpr Library kSymbolLibrary[kSymbolCount] = {
#define AVRT_FN(library, result, name, params, args) library,
#define AVRT_SLOT(library, name) library,
#include "ffmpeg/glue/avrt_symbols.inc"
#undef AVRT_FN
#undef AVRT_SLOT
};

namespace {

// Together with symbolCountOf() this describes a library's symbols as one range, which holds only
// while the entries of a library stand next to each other in avrt_symbols.inc. A library without
// entries gets kSymbolCount and a count of 0, an empty range.
constexpr SymbolId firstSymbolOf(Library library) {
  for (int i = 0; i < kSymbolCount; ++i)
    if (kSymbolLibrary[i] == library) return static_cast<SymbolId>(i);
  return kSymbolCount;
}
constexpr int32_t symbolCountOf(Library library) {
  int32_t n = 0;
  for (int i = 0; i < kSymbolCount; ++i) n += kSymbolLibrary[i] == library;
  return n;
}

// The release of the build headers: library majors of a release are build major + (release - 9).
constexpr int kBuildRelease = 9;
// avutil's major minus the release: 61 - 52 = 9.
constexpr int kAvutilVersionBase = 52;

using zel::abi::LogLevel;

void logLine(LogLevel level, const std::string& text) { std::clog << level << text << std::endl; }

// An avutil older than the oldest measured minor of its release (4.0 and 4.1 before 4.2): its structures
// are read with that minor's layout, as inside a major FFmpeg keeps the positions of public members and adds
// new ones at the end; members that later minors added read as their neutral values.
void reportUnmeasuredMinor(unsigned avutil) {
  // The major sits above bit 16, so avutil 61.x.y gives 61 - 52 = 9. Releases outside the measured
  // range leave before the table is indexed.
  const int release = static_cast<int>(avutil >> 16) - kAvutilVersionBase;
  if (release < ffmpeg::abi::kFirstRelease || release > ffmpeg::abi::kLastRelease) return;
  const uint32_t oldest = ffmpeg::abi::kOldestMeasuredAvutil[release - ffmpeg::abi::kFirstRelease];
  if (avutil >= oldest) return;
  logLine(LogLevel::Info,
          zel::formatString("FFmpeg avutil %u.%u.%u is older than the oldest measured layout of release %d "
                            "(avutil %u.%u.%u): its structures are read with that layout",
                            avutil >> 16, (avutil >> 8) & 0xff, avutil & 0xff, release, oldest >> 16,
                            (oldest >> 8) & 0xff, oldest & 0xff));
}

// Keeps the trailing separator so that a file name can be appended directly: "/opt/av/x.so" gives
// "/opt/av/". A bare file name gives an empty string, which leaves the appended name bare as well.
std::string directoryOf(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

}  // namespace

// The library argument is used three ways: as text for the name, pasted into the names of the
// version, license and configuration symbols, and as the enum value for the symbol range.
#define AVRT_DESCRIPTOR(lib, major, minor, micro, maxMajor, base, hasFallbacks)                              \
  LibraryDescriptor {                                                                                      \
    #lib, packVersion(major, minor, micro), major, maxMajor, base, sym_##lib##_version, sym_##lib##_license, \
        sym_##lib##_configuration, firstSymbolOf(lib), symbolCountOf(lib), hasFallbacks                      \
  }
// Rows must stay in the order of the Library enum, because the table is indexed by it. A positive
// base is the build major minus 9, as in 63 - 54 for avcodec or 12 - 3 for avfilter; the -1 of
// swresample marks majors that do not tell the release.
const LibraryDescriptor kLibraries[kLibraryCount] = {
    AVRT_DESCRIPTOR(avutil, 61, 5, 100, 61, 52, true),       AVRT_DESCRIPTOR(avcodec, 63, 7, 100, 63, 54, true),
    AVRT_DESCRIPTOR(avformat, 63, 5, 101, 63, 54, true),     AVRT_DESCRIPTOR(avfilter, 12, 3, 101, 12, 3, true),
    AVRT_DESCRIPTOR(swresample, 7, 2, 100, 8, -1, true),     AVRT_DESCRIPTOR(swscale, 10, 2, 100, 10, 1, false),
    AVRT_DESCRIPTOR(avdevice, 63, 2, 100, 63, 54, false),
};
#undef AVRT_DESCRIPTOR

const char* const kSymbolNames[kSymbolCount] = {
#define AVRT_FN(library, result, name, params, args) #name,
#define AVRT_SLOT(library, name) #name,
#include "ffmpeg/glue/avrt_symbols.inc"
#undef AVRT_FN
#undef AVRT_SLOT
};

// For avcodec, release 7 gives 7 + 54 = 61; for swresample, release 6 reads entry 2 of the table
// and gives 4. A result of -1 makes searchVersions() estimate the major from the build major.
int libraryMajorForRelease(Library library, int release) {
  const LibraryDescriptor& d = kLibraries[library];
  if (d.versionBase > 0) return release + d.versionBase;
  // swresample's majors do not follow the release linearly (5.1 and 6.x share major 4).
  static constexpr int kSwresampleMajors[] = {3, 4, 4, 5, 6, 7};  // releases 4..9
  if (library == swresample && release >= 4 && release <= 9) return kSwresampleMajors[release - 4];
  return -1;
}

ModuleAccess platformModuleAccess() {
  return ModuleAccess{zel::systemModules(), zel::libraryDirectory()};
}

// The slots and the version variables are borrowed and must outlive the runtime. The version has
// to start negative, which stands for "release not known yet". The hooks begin default-constructed
// and are called during a load, so they need to be installed before the first one.
Runtime::Runtime(std::atomic<void*>* slots, std::atomic<int>* version, std::atomic<uint32_t>* avutilVersion,
                 ModuleAccess access)
    : slots_(slots), version_(version), avutilVersion_(avutilVersion), access_(std::move(access)) {}

template <typename Hook>
Hook Runtime::setHook(Hook& hook, Hook value) {
  std::lock_guard lock(mutex_);
  // Passing an empty hook changes nothing and so serves to query the current one.
  if (value) hook = std::move(value);
  return hook;
}
ModuleProvider Runtime::setModuleProvider(ModuleProvider provider) {
  return setHook(moduleProvider_, std::move(provider));
}
PathProvider Runtime::setPathProvider(PathProvider provider) { return setHook(pathProvider_, std::move(provider)); }
LoadedCallback Runtime::setLoadedCallback(LoadedCallback callback) {
  return setHook(loadedCallback_, std::move(callback));
}

// Reports the current state without starting a load. The caller gets no reference of its own: a
// later load() may close a module that this runtime opened.
HMODULE Runtime::module(Library library) const {
  std::lock_guard lock(mutex_);
  return modules_[library];
}

bool Runtime::resolveLibrary(Library library, std::atomic<void*>* slot) {
  std::lock_guard lock(mutex_);
  return resolveLocked(library, slot);
}

// The first read takes no lock, so a resolved symbol costs one atomic load. The slot is read again
// after resolving, since resolveLibrary() can succeed for a library that lacks this particular
// symbol.
void* Runtime::resolveSymbol(SymbolId id) {
  void* p = slot(id);
  if (p) return p;
  resolveLibrary(kSymbolLibrary[id], &slots_[id]);
  p = slot(id);
  // A symbol that stays missing is reported once, not at every call.
  if (p || !nullReported_[id].exchange(true))
    logLine(LogLevel::Debug, zel::formatString("%s%p", kSymbolNames[id], p));
  return p;
}

// With a slot this is the lazy path, which stops early when there is nothing to gain; with a null
// slot it loads afresh, even if the library is loaded or failed before. The caller holds the
// mutex.
bool Runtime::resolveLocked(Library library, std::atomic<void*>* slot) {
  if (slot) {
    // Another thread may have filled the slot while this one waited for the mutex.
    if (slot->load(std::memory_order_acquire)) return true;
    if (modules_[library]) return true;  // loaded; this symbol is missing in the release
    if (lazyLoadFailed_[library]) return false;  // searched before; only load() searches again
  }
  // The release decides the names of every other library: avutil goes first. Loading it here, rather than
  // from the loaded callback's version(), keeps the search of the library asked for in one piece.
  if (library != avutil && version_->load() < 0 && !modules_[avutil] && !lazyLoadFailed_[avutil])
    resolveLocked(avutil, &slots_[sym_avutil_version]);

  const LibraryDescriptor& d = kLibraries[library];
  const HMODULE previous = loadLibrary(library);
  const HMODULE module = modules_[library];
  // Rewritten by each attempt, so a successful load() after a lazy failure clears the flag.
  lazyLoadFailed_[library] = module == nullptr;
  if (module) {
    // The whole range is written, with null for symbols found neither in the module nor among the
    // fallbacks. The release store pairs with the acquire load in slot() and in the wrappers.
    for (int i = d.firstSymbol; i < d.firstSymbol + d.symbolCount; ++i) {
      void* p = zel::findModuleSymbol(d.name, module, kSymbolNames[i], false, access_);
      if (!p && d.hasFallbacks) p = compatSymbol(kSymbolNames[i]);
      slots_[i].store(p, std::memory_order_release);
    }
    if (this->slot(d.versionFn)) versionResolvedOnce_[library] = true;
    if (library == avutil && this->slot(sym_av_version_info)) logRuntimeBanner(callText(sym_av_version_info));
  }
  // The slots have to be filled by now, because the report and the loaded callback call into the
  // library. The result depends on the version function, not on the slot that was asked for.
  return onLibraryLoaded(module, previous, library);
}

void Runtime::releaseModule(Library library) {
  const LibraryDescriptor& d = kLibraries[library];
  // No slot may point into a released module.
  for (int i = d.firstSymbol; i < d.firstSymbol + d.symbolCount; ++i) slots_[i].store(nullptr);
  // A module handed over by the provider is only forgotten here; closing it is left to its owner.
  if (ownedModules_[library]) access_.close(modules_[library]);
  modules_[library] = nullptr;
  ownedModules_[library] = false;
}

// Stores the new module in modules_ and returns the handle it replaces, which onLibraryLoaded()
// compares to tell a real change from a reload of the same module. The old handle may be closed
// already and serves for comparison only.
HMODULE Runtime::loadLibrary(Library library) {
  const LibraryDescriptor& d = kLibraries[library];
  const HMODULE previous = modules_[library];
  if (previous) releaseModule(library);

  HMODULE module = nullptr;
  bool owned = false;
  const std::string name = d.name;
  // For avcodec the keys are "libavcodec", "avcodec", "libffmpeg" and "ffmpeg", so a path for the
  // single library wins over a common one. If the chosen path does not open, the module provider
  // is still asked.
  for (const std::string& key : {"lib" + name, name, std::string("libffmpeg"), std::string("ffmpeg")}) {
    const std::string path = pathProvider_(key.c_str());
    if (path.empty()) continue;
    module = zel::openModule(d.name, path, access_);
    owned = module != nullptr;
    break;  // a path that fails to load does not fall through to the next key
  }
  if (!module) {
    for (const char* key : {d.name, "libffmpeg", "ffmpeg"}) {
      module = moduleProvider_(key);
      if (module) break;
    }
  }
  // Once the version function of a library has resolved, later loads skip the file search and take
  // only what the two providers give.
  if (!module && !versionResolvedOnce_[library]) {
    module = searchVersions(library);
    owned = module != nullptr;
  }
  modules_[library] = module;
  ownedModules_[library] = owned;
  return previous;
}

// Chooses which version numbers to try and in which order, and leaves the file names and
// directories to tryLoad(). Returns null when each attempt fails.
HMODULE Runtime::searchVersions(Library library) {
  const LibraryDescriptor& d = kLibraries[library];
  const int release = version_->load();
  if (release >= 0) {
    int major = libraryMajorForRelease(library, release);
    // Without a known major, the build major is shifted by the distance in releases: swresample
    // for release 10 gives 7 + (10 - 9) = 8.
    if (major < 0) major = d.buildMajor + (release - kBuildRelease);
    // The naming style that worked last, with or without a version number, is tried first.
    if (versionedNames_) {
      if (HMODULE m = tryLoad(d.name, major, release)) return m;
      return tryLoad(d.name, -1, -1);
    }
    if (HMODULE m = tryLoad(d.name, -1, -1)) return m;
    return tryLoad(d.name, major, release);
  }
  // With no release known, the build's own version comes first, then the unversioned name, then
  // neighbours at growing distance.
  const int major = d.buildMajor;
  if (HMODULE m = tryLoad(d.name, major, kBuildRelease)) return m;
  if (HMODULE m = tryLoad(d.name, -1, -1)) return m;
  logLine(LogLevel::Debug, zel::formatString("try alternative ffmpeg versions [%d, %d]", d.maxMajor - 5, d.maxMajor));
  // For avutil the range is 56 to 61: 62 is above it, so the steps try 60 to 56, paired with
  // releases 8 to 4. At delta 6 neither side is in range and the loop ends. The bounds are checked
  // per side, since swresample (build 7, range 3 to 8) can also step up once.
  for (int delta = 1;; ++delta) {
    bool tried = false;
    if (major + delta <= d.maxMajor) {
      tried = true;
      if (HMODULE m = tryLoad(d.name, major + delta, kBuildRelease + delta)) return m;
    }
    if (major - delta >= d.maxMajor - 5) {
      tried = true;
      if (HMODULE m = tryLoad(d.name, major - delta, kBuildRelease - delta)) return m;
    }
    if (!tried) return nullptr;
  }
}

// Tries the candidate files for one version and remembers how the first success was found, for the
// libraries that follow. A negative libraryMajor or release leaves that number out of the file
// name.
HMODULE Runtime::tryLoad(const char* name, int libraryMajor, int release) {
  // The combined library is loaded already: opening it again only counts a reference, and says nothing.
  if (!singleDllPath_.empty()) {
    // If reopening fails, the ordinary candidates below are still tried.
    if (HMODULE m = access_.open(singleDllPath_, nullptr)) return m;
  }
  using zel::platform::nativeModuleName;
  // For avcodec with major 63 the name is "avcodec-63.dll" before nativeModuleName() adapts it;
  // the combined file for release 9 is "ffmpeg-9.dll".
  const std::string libFile = nativeModuleName(std::string(name) + (libraryMajor >= 0 ? "-" + std::to_string(libraryMajor) : "") + ".dll");
  const std::string combinedFile =
      combinedLibrarySupported() ? std::string("ffmpeg") + (release >= 0 ? "-" + std::to_string(release) : "") + ".dll"
                                 : std::string();
  // Until a separate file has been loaded, the combined file goes first where it is supported.
  std::vector<std::string> names;
  if (combinedFile.empty()) {
    names = {libFile};
  } else if (separateFirst_) {
    names = {libFile, combinedFile};
  } else {
    names = {combinedFile, libFile};
  }
  std::vector<std::string> candidates;
  // The directory of the last loaded file comes first, which keeps the libraries together as one
  // set. The names beside this library follow, then bare names left to the system's search.
  if (!lastLoadedPath_.empty()) candidates.push_back(directoryOf(lastLoadedPath_) + libFile);
  auto add = [&candidates](const std::string& candidate) {
    for (const std::string& c : candidates)
      if (c == candidate) return;
    candidates.push_back(candidate);
  };
  if (!access_.ownDirectory.empty())
    for (const std::string& n : names) add(access_.ownDirectory + n);
  for (const std::string& n : names) add(n);

  for (const std::string& candidate : candidates) {
    logLine(LogLevel::Debug, zel::formatString("try to load av module(%s): %s", name, candidate.c_str()));
    HMODULE m = zel::openModule(name, candidate, access_);
    if (!m) continue;
    const bool combined = !combinedFile.empty() && candidate.find(combinedFile) != std::string::npos;
    // A separate file clears the combined path, so later calls stop reopening it and try separate
    // files first.
    singleDllPath_ = combined ? candidate : std::string();
    separateFirst_ = singleDllPath_.empty();
    lastLoadedPath_ = candidate;
    versionedNames_ = libraryMajor >= 0;
    logLine(LogLevel::Debug, "ffmpeg loaded: " + candidate);
    return m;
  }
  return nullptr;
}

// Both a missing function and a null result become an empty string, so callers can print and
// compare the text directly. The id must belong to a function that takes nothing and returns a C
// string, because the cast is unchecked.
const char* Runtime::callText(SymbolId id) {
  void* p = slot(id);
  const char* text = p ? reinterpret_cast<const char* (*)()>(p)() : nullptr;
  return text ? text : "";
}

// Returns 0 when the function is missing. The cast requires a function that takes nothing and
// returns the packed version.
unsigned Runtime::callVersion(SymbolId id) {
  void* p = slot(id);
  return p ? reinterpret_cast<unsigned (*)()>(p)() : 0;
}

// Records the version, writes the load report and notifies the callback. Without a version
// function the library counts as unusable, and none of this happens.
bool Runtime::onLibraryLoaded(HMODULE newModule, HMODULE previousModule, Library library) {
  const LibraryDescriptor& d = kLibraries[library];
  if (!slot(d.versionFn)) return false;
  // Reloading to the same handle skips the version report, but the callback below still runs.
  if (!(newModule && newModule == previousModule)) {
    const unsigned runtimeVersion = callVersion(d.versionFn);
    if (library == avutil && avutilVersion_) avutilVersion_->store(runtimeVersion);
    if (library == avutil) reportUnmeasuredMinor(runtimeVersion);
    // Libraries with a positive base tell the release: avfilter 12 gives 12 - 3 = 9. swresample
    // leaves the stored value alone.
    if (d.versionBase > 0) version_->exchange(static_cast<int>(runtimeVersion >> 16) - d.versionBase);
    logLine(LogLevel::Info,
            zel::formatString("Selected %s runtime version: %u.%u.%u (build: %u.%u.%u), license: %s", d.name,
                              runtimeVersion >> 16, (runtimeVersion >> 8) & 0xff, runtimeVersion & 0xff,
                              d.buildVersion >> 16, (d.buildVersion >> 8) & 0xff, d.buildVersion & 0xff,
                              callText(d.licenseFn)));
    const HMODULE lastReported = lastReportedModule_;
    lastReportedModule_ = newModule;
    // The last handle and text are shared by all libraries, so a combined file or a set with equal
    // configurations does not log the same long text again each time.
    if (lastReported != newModule) {
      const char* configuration = callText(d.configurationFn);
      if (lastConfiguration_ != configuration) {
        logLine(LogLevel::Debug, zel::formatString("Selected %s runtime configuration: %s", d.name, configuration));
        lastConfiguration_ = configuration;
      }
    }
  }
  if (newModule) logLine(LogLevel::Debug, std::string(d.name) + " dso path: " + access_.fileName(newModule));
  // Runs with the loader mutex held. The mutex is recursive and the slots are filled, so the
  // callback may use wrappers of this library on the same thread.
  loadedCallback_(d.name);
  return true;
}

// Gives the stored release, or loads avutil to find it; -1 means avutil has no usable version
// function.
int Runtime::version() {
  const int v = version_->load();
  if (v >= 0) return v;
  if (!resolveSymbol(sym_avutil_version)) return -1;
  const int derived = static_cast<int>(callVersion(sym_avutil_version) >> 16) - kAvutilVersionBase;
  version_->exchange(derived);
  return derived;
}

// A null name, or one containing "ffmpeg", selects all libraries; otherwise the name only has to
// contain the library's name, so "libavcodec" selects avcodec. The enum order puts avutil first,
// which makes the release known to the others.
bool Runtime::load(const char* name, bool onlyIfNeeded) {
  std::lock_guard lock(mutex_);
  bool ok = true;
  for (int i = 0; i < kLibraryCount; ++i) {
    const LibraryDescriptor& d = kLibraries[i];
    const bool selected = !name || std::strstr(name, "ffmpeg") || std::strstr(name, d.name);
    if (!selected) continue;
    // With onlyIfNeeded, a library whose version function is resolved is left as it is. The null
    // slot makes resolveLocked() search again even after a lazy failure.
    ok = (onlyIfNeeded && slot(d.versionFn)) || (ok && resolveLocked(static_cast<Library>(i), nullptr));
  }
  return ok;
}

// ---- the process's runtime ----

std::atomic<void*> g_slots[kSymbolCount];

Runtime& processRuntime() {
  // Never destroyed: threads may outlive exit.
  static auto& runtime = *new Runtime(g_slots, &g_loadedVersion, &g_avutilVersion, platformModuleAccess());
  return runtime;
}

// Negative until a library has told its release.
std::atomic<int> g_loadedVersion{-1};
std::atomic<uint32_t> g_avutilVersion{0};
std::atomic<int> g_forcedVersion{0};
std::atomic<uint32_t> g_forcedAvutilVersion{0};

int versionSlow() { return processRuntime().version(); }

}  // namespace avrt::detail

namespace avrt {

bool load(const char* name, bool onlyIfNeeded) { return detail::processRuntime().load(name, onlyIfNeeded); }

// The hooks are installed one after another, each under its own lock, and an empty argument keeps
// the hook in place.
void setHooks(ModuleProvider moduleProvider, PathProvider pathProvider, LoadedCallback loadedCallback) {
  setModuleProvider(std::move(moduleProvider));
  setPathProvider(std::move(pathProvider));
  setLoadedCallback(std::move(loadedCallback));
}
ModuleProvider setModuleProvider(ModuleProvider provider) {
  return detail::processRuntime().setModuleProvider(std::move(provider));
}
PathProvider setPathProvider(PathProvider provider) {
  return detail::processRuntime().setPathProvider(std::move(provider));
}
LoadedCallback setLoadedCallback(LoadedCallback callback) {
  return detail::processRuntime().setLoadedCallback(std::move(callback));
}

// Needs the exact name, such as "avcodec"; "libavcodec", an unknown name or null gives null. Does
// not load anything.
HMODULE libraryModule(const char* libraryName) {
  for (int i = 0; i < detail::kLibraryCount; ++i)
    if (libraryName && std::strcmp(libraryName, detail::kLibraries[i].name) == 0)
      return detail::processRuntime().module(static_cast<detail::Library>(i));
  return nullptr;
}

}  // namespace avrt
