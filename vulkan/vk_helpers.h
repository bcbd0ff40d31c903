// Small Vulkan pieces shared by the render context and the renderers: the default one-attachment render pass,
// image layout transitions with the access and stage masks of each layout, the debug-message callbacks that
// turn validation messages into log lines, and the names of object types, formats and colour spaces used in
// log lines.
//
// Threads: any thread; the debug callbacks run on the thread of the Vulkan call that triggers them and only
// write log lines. Ownership: the render pass and debug objects made here belong to the caller; the names
// are static strings.
#pragma once

#include <cstdint>

#include "vulkan/vk_api.h"

namespace Vk {

// One colour attachment of format with the given final layout (UNDEFINED or PREINITIALIZED: the colour
// attachment layout) and load operation (store STORE). The initial
// layout is UNDEFINED, except with LOAD on a defined format, where it is the final layout so the previous
// contents survive. Null (logged) on failure.
VkRenderPass create_default_renderpass(VkDevice dev, VkFormat format, VkImageLayout finalLayout,
                                       VkAttachmentLoadOp loadOp);

// The access and stage masks of one side of a layout transition; an unlisted layout logs
// "Error: unknow image layout" and gets access 0 at TOP_OF_PIPE.
struct LayoutAccess {
  VkAccessFlags access;
  VkPipelineStageFlags stages;
};
LayoutAccess layout_access(VkImageLayout layout);

// Records one barrier of the colour aspect, mip 0 and layer 0 from oldLayout to newLayout.
void transition_image_layout(VkCommandBuffer cmd, VkImage image, VkImageLayout oldLayout, VkImageLayout newLayout);

// Installs the messenger ("VK_EXT_debug_utils") or the report callback (any other non-null extension) for
// every message kind. False for a null extension or a failed creation (logged).
bool enable_debug_report(VkInstance inst, const char* extension, VkDebugReportCallbackEXT* report,
                         VkDebugUtilsMessengerEXT* messenger);

// The callbacks enable_debug_report installs. A validation error aborts the call that caused it (VK_TRUE).
VKAPI_ATTR VkBool32 VKAPI_CALL debug_utils_cb(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                              VkDebugUtilsMessageTypeFlagsEXT types,
                                              const VkDebugUtilsMessengerCallbackDataEXT* data, void* user);
VKAPI_ATTR VkBool32 VKAPI_CALL debug_report_cb(VkDebugReportFlagsEXT flags, VkDebugReportObjectTypeEXT type,
                                               uint64_t object, size_t location, int32_t code, const char* prefix,
                                               const char* message, void* user);

// "VkImage" for VK_OBJECT_TYPE_IMAGE; "unknown object" for a type outside the table.
const char* object_type_name(int32_t type);
// "VK_FORMAT_B8G8R8A8_UNORM"; "VK_FORMAT_UNDEFINED" for a format outside the table.
const char* format_name(VkFormat format);
// "VK_COLOR_SPACE_HDR10_ST2084_EXT"; "VK_COLOR_SPACE_SRGB_NONLINEAR_KHR" for any other value.
const char* color_space_name(VkColorSpaceKHR space);

}  // namespace Vk
