/*
 * Writes one warning line to std::clog and returns nothing, so the caller must still act on the
 * failed result.
 */
#include "vulkan/vk_check.h"

#include <iostream>

#include "zel/log.h"

namespace Vk {

void logFailure(const char* call, VkResult result, int tag, const char* signature) {
  std::clog << zel::abi::LogLevel::Warning << call << " ERROR: " << static_cast<int>(result) << " @" << tag << " "
            << signature << std::endl;
}

}  // namespace Vk
