/*
 * Adds no library names on Windows beyond shadercLibraryName's own.
 */
#include "vulkan/shaderc_runtime.h"

namespace Vk {

std::vector<std::string> shadercExtraLibraryNames() { return {}; }

}  // namespace Vk
