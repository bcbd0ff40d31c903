// The generic loader of run-time libraries (FFmpeg, dav1d, libass, shaderc, Vulkan, CUDA, VA-API, EGL):
// load the first of a list of candidate names, resolve named symbols into slots once, log what was loaded.
// Bare names go through the system search path only (never the current directory); Windows DLL names are
// mapped to Linux sonames by the platform layer. Libraries stay loaded until the process ends.
//
// Threads: RuntimeLibrary::load may be called from any thread; the first call loads and resolves under a
// one-time initialisation, later calls return the first call's result. Slots are written only by that call.
// Ownership: a loaded library is never unloaded, so resolved symbols stay valid for the process.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace zel {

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

// Loads the first candidate that loads (logging which one, with its file) and returns its handle; null when
// none loads (each failure is logged). *loadedName receives the candidate that loaded.
void* loadFirstModule(const std::string& what, const std::vector<std::string>& candidates,
                      std::string* loadedName = nullptr);

// Resolves every slot in module (a missing symbol leaves its slot null and is logged). Returns the number of
// missing required symbols.
int resolveSymbols(const std::string& what, void* module, const std::vector<SymbolSlot>& slots);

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
