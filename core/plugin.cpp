// Plug-in loading by name.
#include "core/plugin.h"

#include <iostream>
#include <string>

#include "core/config.h"
#include "core/format_string.h"
#include "core/platform/platform.h"
#include "core/system_info.h"
#include "zel/log.h"
#include "zel/version.h"

namespace zel::abi {
namespace {

// Plug-in names come from applications and from decoder names: a name must not reach another directory or
// a drive, since it becomes part of a file path.
bool isSafePluginName(const std::string& name) {
  return name.find_first_of("/\\:") == std::string::npos && name.find("..") == std::string::npos;
}

}  // namespace

void* loadPlugin(const char* name) {
  const std::string plugin = name ? name : "";
  if (!isSafePluginName(plugin)) {
    std::clog << LogLevel::Warning << formatString("zel plugin '%s': unsafe name refused", plugin.c_str())
              << std::endl;
    return nullptr;
  }
  const std::string file = platform::plainModuleFile(plugin);
  std::string dir = globalConfig().pluginDir.get();
  // A relative directory would be resolved against the current one. It is refused, and the search stops
  // there: the library's directory may hold a different plug-in of the same name.
  if (!dir.empty() && !platform::isAbsolutePath(dir)) {
    std::clog << LogLevel::Warning
              << formatString("zel plugin '%s': plug-in directory '%s' is not absolute, refused", plugin.c_str(),
                              dir.c_str())
              << std::endl;
    return nullptr;
  }
  void* module = nullptr;
  if (!dir.empty()) module = platform::loadModule(dir + platform::pathSeparator() + file);
  if (!module) {
    // The library's directory comes with its final separator.
    dir = libraryDirectory();
    if (!dir.empty()) module = platform::loadModule(dir + file);
  }
  if (!module) {
    dir.clear();
    module = platform::loadModule(file);
  }
  std::clog << LogLevel::Debug << formatString("zel plugin '%s': %p from dir: %s", plugin.c_str(), module, dir.c_str())
            << std::endl;
  if (!module) return nullptr;

  // A module without the entry stays loaded; nothing is said about it.
  if (auto entry = reinterpret_cast<PluginEntry>(platform::findSymbol(module, "zel_plugin_load"))) {
    const int32_t built = entry();
    if (built != abiVersion()) {
      std::clog << LogLevel::Warning
                << formatString("Plugin '%s' was built against zel::abi %d, does not match runtime version %d. "
                                "MAY CRASH!",
                                plugin.c_str(), built, abiVersion())
                << std::endl;
    }
  }
  return module;
}

}  // namespace zel::abi
