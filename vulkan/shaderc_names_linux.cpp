#include "vulkan/shaderc_runtime.h"

namespace Vk {

// Debian ships the C interface as libshaderc.so.1 (it loads only when glslang's symbols are reachable).
std::vector<std::string> shadercExtraLibraryNames() { return {"libshaderc.so.1"}; }

}  // namespace Vk
