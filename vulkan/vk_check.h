// The one line a failed Vulkan call leaves in the log: "<call text> ERROR: <VkResult> @<line> <signature>",
// the call as written, the result as a decimal number, a tag that tells the call sites apart, and the
// signature of the function that made the call. Any thread.
#pragma once

#include "vulkan/vk_api.h"

namespace Vk {

void logFailure(const char* call, VkResult result, int tag, const char* signature);

}  // namespace Vk
