// The Vulkan loader library opened at run time: one process-wide table of the 137 Vulkan 1.0 commands and
// vkEnumerateInstanceVersion, filled by loadVulkanLibrary from the first library that loads among
// QT_VULKAN_LIB, VULKAN_LIB and "vulkan-1.dll" (libvulkan.so.1 on Linux). Extension commands are fetched per
// instance or device through vkGetInstanceProcAddr / vkGetDeviceProcAddr by their users.
//
// The forwarders (vk_forwarders.cpp) call their entries unguarded: code of this folder checks
// vulkanLoaded() and the entries it needs (vulkanEntriesPresent) before its first call.
//
// Threads: loadVulkanLibrary runs once in the load sequence, before any thread of the library exists; later
// access is read-only from any thread. Tests may swap an entry (on their own thread, while no Vulkan object
// of the library is in use) and must put it back.
// Ownership: the module is never freed; the table lives until the process ends.
#pragma once

#include <initializer_list>

#include "vulkan/vk_api.h"

namespace zel {

struct VulkanLoader {
#define ZEL_VK_ENTRY(name) PFN_##name name = nullptr;
#include "vulkan/vk_entries.h"
#undef ZEL_VK_ENTRY
};

// The table; all entries null until loadVulkanLibrary found a library.
VulkanLoader& vulkanEntries();

// Opens the first candidate that loads and resolves every entry (a missing command leaves its entry null).
// Nothing is logged. True when vkCreateInstance resolved.
bool loadVulkanLibrary();
// The load step: loadVulkanLibrary with its result dropped (a missing loader is reported by its users).
void loadVulkanAtStartup();

// Vulkan counts as loaded when vkCreateInstance is present.
bool vulkanLoaded();
// Whether every named entry of the table is present; logs "Vulkan: USER needs NAME, which the loader lacks"
// (Warning) for the first missing one. names are entry names as in the table ("vkCreateDevice").
bool vulkanEntriesPresent(const char* user, std::initializer_list<const char*> names);

}  // namespace zel
