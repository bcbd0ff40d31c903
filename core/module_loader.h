// The one loader of run-time libraries (FFmpeg, dav1d, libass, shaderc, Vulkan, CUDA, VA-API, EGL):
// open a module by name and log the outcome, load the first of a list of candidate names, resolve named
// symbols and log the missing ones. Bare names go through the system search path only (never the current
// directory); Windows DLL names are mapped to Linux sonames by the platform layer. Libraries stay loaded
// until the process ends. Loaders with a search of their own (FFmpeg's releases) build it from openModule
// and findModuleSymbol.
//
// Threads: the free functions may be called from any thread; they keep no state. RuntimeLibrary::load may
// be called from any thread; the first call loads and resolves under a one-time initialisation, later
// calls return the first call's result. Slots are written only by that call.
// Ownership: handles returned here belong to the caller (closing is the caller's choice); a ModuleAccess
// is copied by whoever keeps it.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zel {

// How modules are reached: the operating system's (systemModules()) or a test's stand-in.
struct ModuleAccess {
  // Null on failure, with the reason in *error when error is not null.
  std::function<void*(const std::string& nameOrPath, std::string* error)> open;
  std::function<void(void*)> close;
  std::function<void*(void* module, const char* symbol)> symbol;
  std::function<std::string(void* module)> fileName;
};
// The platform layer's modules, with its search rule.
const ModuleAccess& systemModules();

// One symbol to resolve: its name and where to store its address.
struct SymbolSlot {
  const char* name;
  void** slot;
  bool required = true;  // a missing required symbol makes the load fail
};

// A slot for a typed function pointer: symbolSlot("av_malloc", fn.av_malloc).
template <typename F>
SymbolSlot symbolSlot(const char* name, F*& fn, bool required = true) {
  return SymbolSlot{name, reinterpret_cast<void**>(&fn), required};
}

// Opens one module and logs the outcome under `what`: "WHAT: loaded NAME from FILE" (Info) or
// "WHAT: cannot load NAME: REASON" (Debug). Null when it does not load.
void* openModule(const std::string& what, const std::string& nameOrPath, const ModuleAccess& access = systemModules());

// The address of one symbol, null when the module lacks it; a missing symbol is logged as
// "WHAT: symbol NAME not found" (Warning when required, else Debug).
void* findModuleSymbol(const std::string& what, void* module, const char* name, bool required,
                       const ModuleAccess& access = systemModules());

// Loads the first candidate that loads (logging which one, with its file) and returns its handle; null when
// none loads (each failure is logged). *loadedName receives the candidate that loaded.
void* loadFirstModule(const std::string& what, const std::vector<std::string>& candidates,
                      std::string* loadedName = nullptr, const ModuleAccess& access = systemModules());

// Resolves every slot in module (a missing symbol leaves its slot null and is logged). Returns the number of
// missing required symbols.
int resolveSymbols(const std::string& what, void* module, const std::vector<SymbolSlot>& slots,
                   const ModuleAccess& access = systemModules());

class RuntimeLibrary {
 public:
  // what: the name used in log lines ("dav1d"). envVariable (may be null): when set and not empty, its value
  // is tried before the candidates (a file path or a name).
  RuntimeLibrary(std::string what, std::vector<std::string> candidates, std::vector<SymbolSlot> slots,
                 const char* envVariable = nullptr);
  RuntimeLibrary(const RuntimeLibrary&) = delete;
  RuntimeLibrary& operator=(const RuntimeLibrary&) = delete;

  // Loads and resolves once; true when a module loaded and every required symbol was found.
  bool load();
  void* handle() const { return handle_; }
  // The candidate that loaded; empty when none did.
  const std::string& loadedName() const { return loadedName_; }

 private:
  std::string what_;
  std::vector<std::string> candidates_;
  std::vector<SymbolSlot> slots_;
  const char* envVariable_;
  std::once_flag once_;
  void* handle_ = nullptr;
  std::string loadedName_;
  bool ok_ = false;
};

}  // namespace zel
