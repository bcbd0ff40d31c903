// A stand-in Vulkan loader for the loader tests: it has vkCreateInstance (always failing) and
// vkGetInstanceProcAddr (finding nothing), but no vkEnumerateInstanceVersion, as a Vulkan 1.0 loader.
#include <cstdint>

#ifdef _WIN32
#define STUB_EXPORT extern "C" __declspec(dllexport)
#else
#define STUB_EXPORT extern "C" __attribute__((visibility("default")))
#endif

STUB_EXPORT int32_t vkCreateInstance(const void*, const void*, void** instance) {
  if (instance) *instance = nullptr;
  return -9;  // VK_ERROR_INCOMPATIBLE_DRIVER
}

STUB_EXPORT void* vkGetInstanceProcAddr(void*, const char*) { return nullptr; }
