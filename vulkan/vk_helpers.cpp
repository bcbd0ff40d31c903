/*
 * Supplies small Vulkan building blocks: a one-attachment render pass, a layout barrier for colour
 * images, hooks that route driver and layer messages to std::clog, and text names for Vulkan
 * enums. The barrier gets both of its sides from one table that maps an image layout to access and
 * stage masks. Debug output starts when one of two instance extensions is hooked up; from then on
 * Vulkan calls the matching callback, which picks a log level, prints the message with the objects
 * involved, and answers whether the triggering call should be aborted. No mutable state is kept
 * here, so handles created on success belong to the caller.
 */
#include "vulkan/vk_helpers.h"

#include <cstring>
#include <iostream>

#include "core/format_string.h"
#include "vulkan/vk_check.h"
#include "zel/log.h"

namespace Vk {

using zel::abi::LogLevel;

// Builds a pass with one single-sampled colour attachment and one graphics subpass. The layout
// change to finalLayout happens as part of the pass, so no separate barrier is needed for it
// afterwards. The result is VK_NULL_HANDLE on failure, which callers must check; otherwise they
// must destroy the pass themselves.
VkRenderPass create_default_renderpass(VkDevice dev, VkFormat format, VkImageLayout finalLayout,
                                       VkAttachmentLoadOp loadOp) {
  // No layout asked for (0: the application wants no transition) is no layout a pass may end in, nor one a
  // loading pass may start from: the image stays a colour attachment.
  if (finalLayout == VK_IMAGE_LAYOUT_UNDEFINED || finalLayout == VK_IMAGE_LAYOUT_PREINITIALIZED)
    finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  VkAttachmentDescription attachment{};
  attachment.format = format;
  attachment.samples = VK_SAMPLE_COUNT_1_BIT;
  attachment.loadOp = loadOp;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  const bool keep = loadOp == VK_ATTACHMENT_LOAD_OP_LOAD && format != VK_FORMAT_UNDEFINED;
  // Old pixels survive only if the pass starts from the layout the image is really in. A loading
  // pass therefore expects the image already in finalLayout: with LOAD and PRESENT_SRC_KHR it
  // enters and leaves as PRESENT_SRC_KHR, so a fresh image needs a transition first. With CLEAR or
  // DONT_CARE the start is UNDEFINED, which accepts an image in whatever layout but lets the
  // driver discard its contents.
  attachment.initialLayout = keep ? finalLayout : VK_IMAGE_LAYOUT_UNDEFINED;
  attachment.finalLayout = finalLayout;
  // Index 0 points into pAttachments below. During the subpass the image is in the colour
  // attachment layout, whatever layouts the pass starts and ends in.
  const VkAttachmentReference color{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &color;
  // No subpass dependencies are given, so only Vulkan's implicit external ones apply. Ordering
  // against earlier or later use of the image is up to the caller, through semaphores or barriers.
  VkRenderPassCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  info.attachmentCount = 1;
  info.pAttachments = &attachment;
  info.subpassCount = 1;
  info.pSubpasses = &subpass;
  VkRenderPass rp = VK_NULL_HANDLE;
  if (const VkResult r = vkCreateRenderPass(dev, &info, nullptr, &rp); r != VK_SUCCESS) {
    logFailure("vkCreateRenderPass(dev, &info, nullptr, &rp)", r, 372,
               "VkRenderPass Vk::create_default_renderpass(VkDevice, VkFormat, VkImageLayout, VkAttachmentLoadOp)");
    return VK_NULL_HANDLE;
  }
  return rp;
}

// Gives the access mask and pipeline stages that go with a layout. The same entry serves either
// side of a barrier: as source it is the work to wait for, as destination the work that has to
// wait.
LayoutAccess layout_access(VkImageLayout layout) {
  switch (layout) {
    case VK_IMAGE_LAYOUT_UNDEFINED:
    case VK_IMAGE_LAYOUT_PREINITIALIZED:
    case VK_IMAGE_LAYOUT_PRESENT_SRC_KHR:
      // There is no earlier write to make visible here, so the access mask is empty, and top of
      // pipe as a source stage waits for nothing.
      return {0, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT};
    case VK_IMAGE_LAYOUT_GENERAL:
      // Assumes that the fragment shader is the stage touching the image, both here and for the
      // read-only layouts below. An image used by another shader stage needs wider masks.
      return {VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT};
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
      return {VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT};
    case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL:
      // Depth and stencil writes can happen in the early or the late test stage, depending on the
      // pipeline, so both are named.
      return {VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
              VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT};
    case VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL:
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
      return {VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT};
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
      return {VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT};
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
      return {VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT};
    // An unlisted layout is logged but not rejected: the caller still records its barrier with the
    // real layout value, only with empty access and top of pipe.
    default:
      std::clog << LogLevel::Warning << "Error: unknow image layout" << std::endl;
      return {0, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT};
  }
}

// Records one image barrier into cmd, which must be in the recording state. oldLayout must be the
// image's current layout, or UNDEFINED if its contents may be lost. For example, UNDEFINED to
// TRANSFER_DST_OPTIMAL waits on nothing and holds back transfer writes until the layout has
// changed.
void transition_image_layout(VkCommandBuffer cmd, VkImage image, VkImageLayout oldLayout, VkImageLayout newLayout) {
  const LayoutAccess from = layout_access(oldLayout);
  const LayoutAccess to = layout_access(newLayout);
  VkImageMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  barrier.srcAccessMask = from.access;
  barrier.dstAccessMask = to.access;
  barrier.oldLayout = oldLayout;
  barrier.newLayout = newLayout;
  // Both indices are set to IGNORED because zero is a valid queue family; this way no ownership
  // transfer is requested.
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  // Covers the colour aspect of mip level 0 and array layer 0 only; other levels and layers keep
  // their layout.
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cmd, from.stages, to.stages, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

// Registers one callback, chosen by extension name, and writes only the matching handle: messenger
// for debug utils, report for all other names. The extension must have been enabled when inst was
// created, or the entry point lookup yields null and the result is false. On success the caller
// has to destroy the handle before the instance.
bool enable_debug_report(VkInstance inst, const char* extension, VkDebugReportCallbackEXT* report,
                         VkDebugUtilsMessengerEXT* messenger) {
  if (!extension) return false;
  if (std::strcmp(extension, VK_EXT_DEBUG_UTILS_EXTENSION_NAME) == 0) {
    // Extension functions are not guaranteed to be exported by the loader, so the address is
    // fetched at run time for this instance.
    const auto pvkCreateDebugUtilsMessengerEXT = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(inst, "vkCreateDebugUtilsMessengerEXT"));
    if (!pvkCreateDebugUtilsMessengerEXT) return false;
    VkDebugUtilsMessengerCreateInfoEXT dinfo{};
    dinfo.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    dinfo.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT |
                            VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT |
                            VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    dinfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                        VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    // pUserData stays null from the zero initialisation, which suits the callback, as it ignores
    // that argument.
    dinfo.pfnUserCallback = debug_utils_cb;
    if (const VkResult r = pvkCreateDebugUtilsMessengerEXT(inst, &dinfo, nullptr, messenger); r != VK_SUCCESS) {
      logFailure("pvkCreateDebugUtilsMessengerEXT(inst, &dinfo, nullptr, debug_utils_cb)", r, 219,
                 "bool Vk::enable_debug_report(VkInstance, const char*, VkDebugReportCallbackEXT*, "
                 "VkDebugUtilsMessengerEXT*)");
      return false;
    }
    return true;
  }
  // Reached for every name other than debug utils; the name itself is not compared again, so the
  // lookup decides whether debug report is available.
  const auto pvkCreateDebugReportCallbackEXT = reinterpret_cast<PFN_vkCreateDebugReportCallbackEXT>(
      vkGetInstanceProcAddr(inst, "vkCreateDebugReportCallbackEXT"));
  if (!pvkCreateDebugReportCallbackEXT) return false;
  VkDebugReportCallbackCreateInfoEXT dinfo{};
  dinfo.sType = VK_STRUCTURE_TYPE_DEBUG_REPORT_CALLBACK_CREATE_INFO_EXT;
  dinfo.flags = VK_DEBUG_REPORT_INFORMATION_BIT_EXT | VK_DEBUG_REPORT_WARNING_BIT_EXT |
                VK_DEBUG_REPORT_PERFORMANCE_WARNING_BIT_EXT | VK_DEBUG_REPORT_ERROR_BIT_EXT |
                VK_DEBUG_REPORT_DEBUG_BIT_EXT;
  dinfo.pfnCallback = debug_report_cb;
  if (const VkResult r = pvkCreateDebugReportCallbackEXT(inst, &dinfo, nullptr, report); r != VK_SUCCESS) {
    logFailure("pvkCreateDebugReportCallbackEXT(inst, &dinfo, nullptr, debug_report_cb)", r, 228,
               "bool Vk::enable_debug_report(VkInstance, const char*, VkDebugReportCallbackEXT*, "
               "VkDebugUtilsMessengerEXT*)");
    return false;
  }
  return true;
}

namespace {

// Vulkan passes a single severity bit, so a switch is enough. Verbose and info messages are placed
// at All and Debug, below the Info level, which is left for unrecognised values.
LogLevel levelOfSeverity(VkDebugUtilsMessageSeverityFlagBitsEXT severity) {
  switch (severity) {
    case VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT: return LogLevel::All;
    case VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT: return LogLevel::Debug;
    case VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT: return LogLevel::Warning;
    case VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT: return LogLevel::Error;
    default: return LogLevel::Info;
  }
}

// Flags form a mask and the first match wins, so the order of the tests matters: a performance
// warning alone gives Warning, while a mask that also holds the information bit gives All.
LogLevel levelOfReport(VkDebugReportFlagsEXT flags) {
  if (flags & VK_DEBUG_REPORT_INFORMATION_BIT_EXT) return LogLevel::All;
  if (flags & (VK_DEBUG_REPORT_WARNING_BIT_EXT | VK_DEBUG_REPORT_PERFORMANCE_WARNING_BIT_EXT)) return LogLevel::Warning;
  if (flags & VK_DEBUG_REPORT_ERROR_BIT_EXT) return LogLevel::Error;
  if (flags & VK_DEBUG_REPORT_DEBUG_BIT_EXT) return LogLevel::Debug;
  return LogLevel::Info;
}

// Vulkan allows some of these strings to be null, and neither streaming a null char pointer nor
// passing one to %s is defined.
const char* orEmpty(const char* text) { return text ? text : ""; }

}  // namespace

VKAPI_ATTR VkBool32 VKAPI_CALL debug_utils_cb(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                              VkDebugUtilsMessageTypeFlagsEXT types,
                                              const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  const LogLevel level = levelOfSeverity(severity);
  if (data) {
    std::clog << level << "vk " << orEmpty(data->pMessage) << std::endl;
    // The pointer is tested along with the count, so a missing array skips the loop. The two loops
    // below work the same way.
    for (uint32_t i = 0; data->pQueueLabels && i < data->queueLabelCount; ++i)
      std::clog << level << "    during " << orEmpty(data->pQueueLabels[i].pLabelName) << std::endl;
    for (uint32_t i = 0; data->pCmdBufLabels && i < data->cmdBufLabelCount; ++i)
      std::clog << level << "    inside " << orEmpty(data->pCmdBufLabels[i].pLabelName) << std::endl;
    for (uint32_t i = 0; data->pObjects && i < data->objectCount; ++i) {
      const VkDebugUtilsObjectNameInfoEXT& o = data->pObjects[i];
      // The handle is cast because uint64_t is unsigned long on some platforms, while %llx expects
      // unsigned long long.
      std::clog << level
                << zel::formatString("    using %s: %s (0x%llx)", object_type_name(o.objectType),
                                     o.pObjectName ? o.pObjectName : "anon",
                                     static_cast<unsigned long long>(o.objectHandle))
                << std::endl;
    }
  }
  // VK_TRUE asks for the Vulkan call that raised the message to be aborted. Severity is one bit
  // and is compared, types is a mask and is tested: an error typed only as performance is logged
  // and lets the call go on.
  const bool abort = severity == VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT &&
                     (types & VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT);
  return abort ? VK_TRUE : VK_FALSE;
}

VKAPI_ATTR VkBool32 VKAPI_CALL debug_report_cb(VkDebugReportFlagsEXT flags, VkDebugReportObjectTypeEXT type,
                                               uint64_t object, size_t location, int32_t code, const char* prefix,
                                               const char* message, void*) {
  std::clog << levelOfReport(flags)
            << zel::formatString("vk [%s] %d: %s (obj 0x%llx (%s), loc 0x%llx)", orEmpty(prefix), code,
                                 orEmpty(message), static_cast<unsigned long long>(object),
                                 object_type_name(static_cast<int32_t>(type)),
                                 static_cast<unsigned long long>(location))
            << std::endl;
  // Here the error bit alone decides on the abort, as this older interface has no separate message
  // type.
  return (flags & VK_DEBUG_REPORT_ERROR_BIT_EXT) ? VK_TRUE : VK_FALSE;
}

// Takes a plain integer because both callbacks use it with different enums, whose numbering agrees
// for the core types 1 to 25. The returned text is static and must not be freed.
const char* object_type_name(int32_t type) {
  static const char* const kCore[] = {
      "VkInstance",       "VkPhysicalDevice",      "VkDevice",         "VkQueue",          "VkSemaphore",
      "VkCommandBuffer",  "VkFence",               "VkDeviceMemory",   "VkBuffer",         "VkImage",
      "VkEvent",          "VkQueryPool",           "VkBufferView",     "VkImageView",      "VkShaderModule",
      "VkPipelineCache",  "VkPipelineLayout",      "VkRenderPass",     "VkPipeline",       "VkDescriptorSetLayout",
      "VkSampler",        "VkDescriptorPool",      "VkDescriptorSet",  "VkFramebuffer",    "VkCommandPool"};
  // The table starts at type 1, so the index is one less: type 10 reads kCore[9], "VkImage". Type
  // 0 falls through to the default below. The bound 25 must match the number of entries.
  if (type >= 1 && type <= 25) return kCore[type - 1];
  switch (type) {
    case VK_OBJECT_TYPE_SURFACE_KHR: return "VkSurfaceKHR";
    case VK_OBJECT_TYPE_SWAPCHAIN_KHR: return "VkSwapchainKHR";
    case VK_OBJECT_TYPE_DISPLAY_KHR: return "VkDisplayKHR";
    case VK_OBJECT_TYPE_DISPLAY_MODE_KHR: return "VkDisplayModeKHR";
    case VK_OBJECT_TYPE_DEBUG_REPORT_CALLBACK_EXT: return "VkDebugReportCallbackEXT";
    case VK_OBJECT_TYPE_DEBUG_UTILS_MESSENGER_EXT: return "VkDebugUtilsMessengerEXT";
    default: return "unknown object";
  }
}

// Expands to a case label and its own spelling as text, so the two cannot drift apart: VK_FORMAT_
// with R8_UNORM becomes case VK_FORMAT_R8_UNORM returning "VK_FORMAT_R8_UNORM".
#define ZEL_VK_NAME(prefix, value) \
  case prefix##value:              \
    return #prefix #value;

// Formats missing from the list share the text of VK_FORMAT_UNDEFINED, so that result does not
// prove the format is undefined. Add a line here to get a new format named.
const char* format_name(VkFormat format) {
  switch (format) {
    ZEL_VK_NAME(VK_FORMAT_, R5G6B5_UNORM_PACK16)
    ZEL_VK_NAME(VK_FORMAT_, R5G5B5A1_UNORM_PACK16)
    ZEL_VK_NAME(VK_FORMAT_, R8_UNORM)
    ZEL_VK_NAME(VK_FORMAT_, R8G8_UNORM)
    ZEL_VK_NAME(VK_FORMAT_, R8G8B8_UNORM)
    ZEL_VK_NAME(VK_FORMAT_, R8G8B8A8_UNORM)
    ZEL_VK_NAME(VK_FORMAT_, B8G8R8A8_UNORM)
    ZEL_VK_NAME(VK_FORMAT_, B8G8R8A8_SRGB)
    ZEL_VK_NAME(VK_FORMAT_, A2R10G10B10_UNORM_PACK32)
    ZEL_VK_NAME(VK_FORMAT_, A2B10G10R10_UNORM_PACK32)
    ZEL_VK_NAME(VK_FORMAT_, R16_UNORM)
    ZEL_VK_NAME(VK_FORMAT_, R16_SFLOAT)
    ZEL_VK_NAME(VK_FORMAT_, R16G16_UNORM)
    ZEL_VK_NAME(VK_FORMAT_, R16G16_SFLOAT)
    ZEL_VK_NAME(VK_FORMAT_, R16G16B16_UNORM)
    ZEL_VK_NAME(VK_FORMAT_, R16G16B16_SFLOAT)
    ZEL_VK_NAME(VK_FORMAT_, R16G16B16A16_UNORM)
    ZEL_VK_NAME(VK_FORMAT_, R16G16B16A16_SFLOAT)
    ZEL_VK_NAME(VK_FORMAT_, R32_SFLOAT)
    ZEL_VK_NAME(VK_FORMAT_, R32G32_SFLOAT)
    ZEL_VK_NAME(VK_FORMAT_, R32G32B32_SFLOAT)
    ZEL_VK_NAME(VK_FORMAT_, R32G32B32A32_SFLOAT)
    ZEL_VK_NAME(VK_FORMAT_, BC1_RGB_UNORM_BLOCK)
    ZEL_VK_NAME(VK_FORMAT_, BC3_UNORM_BLOCK)
    ZEL_VK_NAME(VK_FORMAT_, BC4_UNORM_BLOCK)
    ZEL_VK_NAME(VK_FORMAT_, G8B8G8R8_422_UNORM)
    ZEL_VK_NAME(VK_FORMAT_, B8G8R8G8_422_UNORM)
    default: return "VK_FORMAT_UNDEFINED";
  }
}

// The sRGB space has no case of its own and is named by the default, which also catches every
// unlisted value.
const char* color_space_name(VkColorSpaceKHR space) {
  switch (space) {
    ZEL_VK_NAME(VK_COLOR_SPACE_, DISPLAY_P3_NONLINEAR_EXT)
    ZEL_VK_NAME(VK_COLOR_SPACE_, EXTENDED_SRGB_LINEAR_EXT)
    ZEL_VK_NAME(VK_COLOR_SPACE_, DISPLAY_P3_LINEAR_EXT)
    ZEL_VK_NAME(VK_COLOR_SPACE_, DCI_P3_NONLINEAR_EXT)
    ZEL_VK_NAME(VK_COLOR_SPACE_, BT709_LINEAR_EXT)
    ZEL_VK_NAME(VK_COLOR_SPACE_, BT709_NONLINEAR_EXT)
    ZEL_VK_NAME(VK_COLOR_SPACE_, BT2020_LINEAR_EXT)
    ZEL_VK_NAME(VK_COLOR_SPACE_, HDR10_ST2084_EXT)
    ZEL_VK_NAME(VK_COLOR_SPACE_, DOLBYVISION_EXT)
    ZEL_VK_NAME(VK_COLOR_SPACE_, HDR10_HLG_EXT)
    ZEL_VK_NAME(VK_COLOR_SPACE_, ADOBERGB_LINEAR_EXT)
    ZEL_VK_NAME(VK_COLOR_SPACE_, ADOBERGB_NONLINEAR_EXT)
    ZEL_VK_NAME(VK_COLOR_SPACE_, PASS_THROUGH_EXT)
    ZEL_VK_NAME(VK_COLOR_SPACE_, EXTENDED_SRGB_NONLINEAR_EXT)
    ZEL_VK_NAME(VK_COLOR_SPACE_, DISPLAY_NATIVE_AMD)
    default: return "VK_COLOR_SPACE_SRGB_NONLINEAR_KHR";
  }
}

#undef ZEL_VK_NAME

}  // namespace Vk
