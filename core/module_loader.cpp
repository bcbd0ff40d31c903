/*
 * Loads libraries at run time and looks up their symbols, logging what loads and what is missing.
 * The free functions reach modules through the function table passed as access, so they run
 * unchanged over another table. RuntimeLibrary ties the steps together: it builds the list of
 * names, keeps the first module that opens and fills the symbol slots from it, all inside one
 * call_once.
 */
#include "core/module_loader.h"

#include <iostream>

#include "core/platform/platform.h"
#include "zel/log.h"

namespace zel {

using abi::LogLevel;

const ModuleAccess& systemModules() {
  static const ModuleAccess access{
      [](const std::string& nameOrPath, std::string* error) { return platform::loadModule(nameOrPath, error); },
      [](void* module) { platform::freeModule(module); },
      [](void* module, const char* symbol) { return platform::findSymbol(module, symbol); },
      [](void* module) { return platform::moduleFileName(module); }};
  return access;
}

void* openModule(const std::string& what, const std::string& nameOrPath, const ModuleAccess& access) {
  std::string error;
  void* handle = access.open(nameOrPath, &error);
  if (!handle) {
    std::clog << LogLevel::Debug << what << ": cannot load " << nameOrPath << (error.empty() ? "" : ": ") << error
              << std::endl;
    return nullptr;
  }
  std::clog << LogLevel::Info << what << ": loaded " << nameOrPath << " from " << access.fileName(handle)
            << std::endl;
  return handle;
}

void* findModuleSymbol(const std::string& what, void* module, const char* name, bool required,
                       const ModuleAccess& access) {
  void* address = access.symbol(module, name);
  if (!address)
    std::clog << (required ? LogLevel::Warning : LogLevel::Debug) << what << ": symbol " << name << " not found"
              << std::endl;
  return address;
}

void* loadFirstModule(const std::string& what, const std::vector<std::string>& candidates, std::string* loadedName,
                      const ModuleAccess& access) {
  // The walk stops at the first module that opens, whatever symbols it has; *loadedName is left
  // untouched when none opens.
  for (const std::string& name : candidates) {
    void* handle = openModule(what, name, access);
    if (!handle) continue;
    if (loadedName) *loadedName = name;
    return handle;
  }
  std::clog << LogLevel::Warning << what << ": no library found (" << candidates.size() << " names tried)"
            << std::endl;
  return nullptr;
}

int resolveSymbols(const std::string& what, void* module, const std::vector<SymbolSlot>& slots,
                   const ModuleAccess& access) {
  int missing = 0;
  // A missing symbol does not end the loop, so every slot is written and one run logs all the
  // missing names.
  for (const SymbolSlot& s : slots) {
    *s.slot = findModuleSymbol(what, module, s.name, s.required, access);
    if (!*s.slot && s.required) ++missing;
  }
  return missing;
}

RuntimeLibrary::RuntimeLibrary(std::string what, std::vector<std::string> candidates, std::vector<SymbolSlot> slots,
                               const char* envVariable)
    : what_(std::move(what)), candidates_(std::move(candidates)), slots_(std::move(slots)), envVariable_(envVariable) {}

bool RuntimeLibrary::load() {
  // A failed load is final too: call_once does not run the body again once it has returned
  // normally.
  std::call_once(once_, [this] {
    std::vector<std::string> names;
    if (envVariable_) {
      const char* chosen = platform::getEnv(envVariable_);
      // An unset or empty variable adds nothing. With the variable set to X and candidates A and
      // B, the order is X, A, B.
      if (chosen && *chosen) names.emplace_back(chosen);
    }
    names.insert(names.end(), candidates_.begin(), candidates_.end());
    handle_ = loadFirstModule(what_, names, &loadedName_);
    // handle_ stays set when a required symbol is missing, so a non-null handle() does not mean
    // that load() gave true.
    ok_ = handle_ && resolveSymbols(what_, handle_, slots_) == 0;
  });
  return ok_;
}

}  // namespace zel
