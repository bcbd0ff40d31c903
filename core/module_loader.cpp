#include "core/module_loader.h"

#include <iostream>

#include "core/platform/platform.h"
#include "zel/log.h"

namespace zel {

using abi::LogLevel;

void* loadFirstModule(const std::string& what, const std::vector<std::string>& candidates, std::string* loadedName) {
  for (const std::string& name : candidates) {
    std::string error;
    void* handle = platform::loadModule(name, &error);
    if (!handle) {
      std::clog << LogLevel::Debug << what << ": cannot load " << name << ": " << error << std::endl;
      continue;
    }
    std::clog << LogLevel::Info << what << ": loaded " << name << " from " << platform::moduleFileName(handle)
              << std::endl;
    if (loadedName) *loadedName = name;
    return handle;
  }
  std::clog << LogLevel::Warning << what << ": no library found (" << candidates.size() << " names tried)"
            << std::endl;
  return nullptr;
}

int resolveSymbols(const std::string& what, void* module, const std::vector<SymbolSlot>& slots) {
  int missing = 0;
  for (const SymbolSlot& s : slots) {
    *s.slot = platform::findSymbol(module, s.name);
    if (*s.slot) continue;
    if (s.required) ++missing;
    std::clog << (s.required ? LogLevel::Warning : LogLevel::Debug) << what << ": symbol " << s.name
              << " not found" << std::endl;
  }
  return missing;
}

RuntimeLibrary::RuntimeLibrary(std::string what, std::vector<std::string> candidates, std::vector<SymbolSlot> slots,
                               const char* envVariable)
    : what_(std::move(what)), candidates_(std::move(candidates)), slots_(std::move(slots)), envVariable_(envVariable) {}

bool RuntimeLibrary::load() {
  std::call_once(once_, [this] {
    std::vector<std::string> names;
    if (envVariable_) {
      const char* chosen = platform::getEnv(envVariable_);
      if (chosen && *chosen) names.emplace_back(chosen);
    }
    names.insert(names.end(), candidates_.begin(), candidates_.end());
    handle_ = loadFirstModule(what_, names, &loadedName_);
    ok_ = handle_ && resolveSymbols(what_, handle_, slots_) == 0;
  });
  return ok_;
}

}  // namespace zel
