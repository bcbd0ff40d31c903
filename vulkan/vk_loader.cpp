/*
 * Fills one process-wide table of Vulkan function pointers by looking each command up by name. The
 * entry list that declares the table's fields is expanded a second time into name and slot pairs,
 * so loading and presence checks walk the same list. Loading has to come before the first call
 * through the table; afterwards the queries here only read it.
 */
#include "vulkan/vk_loader.h"

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "core/module_loader.h"
#include "core/platform/platform.h"
#include "zel/log.h"

namespace zel {
namespace {

struct NamedEntry {
  const char* name;
  void** slot;
};

std::vector<NamedEntry> namedEntries(VulkanLoader& table) {
  return {
#define ZEL_VK_ENTRY(name) {#name, reinterpret_cast<void**>(&table.name)},
#include "vulkan/vk_entries.h"
#undef ZEL_VK_ENTRY
  };
}

std::vector<std::string> candidates() {
  std::vector<std::string> names;
  for (const char* variable : {"QT_VULKAN_LIB", "VULKAN_LIB"})
    if (const char* value = platform::getEnv(variable)) names.emplace_back(value);
  names.emplace_back("vulkan-1.dll");
  return names;
}

}  // namespace

VulkanLoader& vulkanEntries() {
  static VulkanLoader table;  // constant-initialised: all null before the load step
  return table;
}

bool loadVulkanLibrary() {
  const ModuleAccess& modules = systemModules();
  void* module = nullptr;
  for (const std::string& name : candidates()) {
    if (name.empty()) continue;
    // The first library that opens ends the search, even if it lacks commands; the vulkanLoaded()
    // check then decides the result.
    if ((module = modules.open(name, nullptr))) break;
  }
  if (!module) return false;
  for (const NamedEntry& entry : namedEntries(vulkanEntries())) *entry.slot = modules.symbol(module, entry.name);
  return vulkanLoaded();
}

void loadVulkanAtStartup() { (void)loadVulkanLibrary(); }

bool vulkanLoaded() { return vulkanEntries().vkCreateInstance != nullptr; }

bool vulkanEntriesPresent(const char* user, std::initializer_list<const char*> names) {
  const std::vector<NamedEntry> entries = namedEntries(vulkanEntries());
  for (const char* name : names) {
    // Starting from false makes a name that is not in the table count as missing, just like a null
    // entry.
    bool present = false;
    for (const NamedEntry& entry : entries)
      if (std::strcmp(entry.name, name) == 0) present = *entry.slot != nullptr;
    if (!present) {
      std::clog << abi::LogLevel::Warning << "Vulkan: " << user << " needs " << name << ", which the loader lacks"
                << std::endl;
      return false;
    }
  }
  return true;
}

}  // namespace zel
