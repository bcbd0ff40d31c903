// The one way library code reaches the Vulkan declarations: the core commands are defined by this folder
// (vk_forwarders.cpp), so code calls vkCreateBuffer and the others as if it were linked against Vulkan.
// Window-system declarations are added by the per-OS files that need them.
#pragma once

#include <vulkan/vulkan.h>
