// The shared Vulkan pieces: the default render pass's layouts, layout access masks, the debug callbacks
// (also through a real validation error) and the name tables.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/log_capture.h"
#include "support/vulkan_driver_pin.h"
#include "tests/vulkan/vulkan_test_support.h"
#include "vulkan/render_context.h"
#include "vulkan/vk_helpers.h"

namespace zel {
namespace {

using abi::LogLevel;

// Checks the shared helpers in two ways: with a real context where a device is needed, and with
// made-up records where a plain call is enough. Tests that build a context use this fixture, which
// pins the driver once before the first of them runs; the others are plain tests. To see or break
// a render pass creation, a test swaps the entry in the function table for one of the functions
// below. Log output is judged through a capture object whose place in the test decides which
// messages it sees. The two globals serve the layout test alone.
class VkHelpers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::pinVulkanDriver(); }
};

// The attachment of the last render pass made through the table.
VkAttachmentDescription g_attachment{};
// Must be set before the capturing function is first called, since that function forwards through
// it unconditionally. It is a global because a Vulkan entry is a plain function pointer and cannot
// carry state.
PFN_vkCreateRenderPass g_realCreateRenderPass = nullptr;
VkResult capturingCreateRenderPass(VkDevice dev, const VkRenderPassCreateInfo* info, const VkAllocationCallbacks* a,
                                   VkRenderPass* rp) {
  // Copied by value, because the caller's array need only live as long as the call. A pass with
  // another number of attachments leaves the last record in place.
  if (info && info->attachmentCount == 1) g_attachment = info->pAttachments[0];
  return g_realCreateRenderPass(dev, info, a, rp);
}

TEST_F(VkHelpers, DefaultRenderPassLayouts) {
  Vk::RenderContext context(nullptr, nullptr, nullptr);
  ASSERT_TRUE(context.ready());
  const auto dev = static_cast<VkDevice>(context.device());
  // Swapped in after the context is built, so render passes made during its construction are not
  // captured.
  test::EntrySwap<PFN_vkCreateRenderPass> swap(vulkanEntries().vkCreateRenderPass, capturingCreateRenderPass);
  g_realCreateRenderPass = swap.original();
  struct Case {
    VkFormat format;
    VkAttachmentLoadOp load;
    VkImageLayout finalLayout;
    VkImageLayout expectedInitial;
  };
  // LOAD keeps the old pixels, so the image must already be in a known layout, and the initial
  // layout equals the final one. CLEAR and DONT_CARE need no old contents and start from
  // UNDEFINED, which lets the driver drop them.
  const Case cases[] = {
      {VK_FORMAT_B8G8R8A8_UNORM, VK_ATTACHMENT_LOAD_OP_LOAD, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
       VK_IMAGE_LAYOUT_PRESENT_SRC_KHR},
      {VK_FORMAT_B8G8R8A8_UNORM, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
       VK_IMAGE_LAYOUT_UNDEFINED},
      {VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_LOAD, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
       VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL},
      {VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
       VK_IMAGE_LAYOUT_UNDEFINED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.load));
    // Reset so that a missed capture cannot pass on the previous row's data. The final layout
    // would then read 0, UNDEFINED, which no row expects; the store check alone would not notice,
    // as STORE is also 0.
    g_attachment = {};
    const VkRenderPass rp = Vk::create_default_renderpass(dev, c.format, c.finalLayout, c.load);
    ASSERT_NE(rp, VK_NULL_HANDLE);
    EXPECT_EQ(g_attachment.initialLayout, c.expectedInitial);
    EXPECT_EQ(g_attachment.finalLayout, c.finalLayout);
    EXPECT_EQ(g_attachment.storeOp, VK_ATTACHMENT_STORE_OP_STORE);
    // Destroyed inside the loop, while the context's device still exists.
    vkDestroyRenderPass(dev, rp, nullptr);
  }
}

VkResult failingCreateRenderPass(VkDevice, const VkRenderPassCreateInfo*, const VkAllocationCallbacks*,
                                 VkRenderPass*) {
  // This is the -2 in the expected log line. The output handle is not written, so the null result
  // cannot come from here.
  return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

TEST_F(VkHelpers, FailedRenderPassIsLoggedAndNull) {
  Vk::RenderContext context(nullptr, nullptr, nullptr);
  ASSERT_TRUE(context.ready());
  test::EntrySwap<PFN_vkCreateRenderPass> swap(vulkanEntries().vkCreateRenderPass, failingCreateRenderPass);
  // Starts after the context is ready, which keeps start-up messages out of the count.
  test::LogCapture log(LogLevel::Warning);
  EXPECT_EQ(Vk::create_default_renderpass(static_cast<VkDevice>(context.device()), VK_FORMAT_B8G8R8A8_UNORM,
                                          VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ATTACHMENT_LOAD_OP_CLEAR),
            VK_NULL_HANDLE);
  // Matched literally, with the argument names of the call and the number after the @, so an edit
  // to the helper that alters either must be repeated here. The text stops at the opening bracket
  // and leaves the parameter list unchecked.
  EXPECT_EQ(log.containing("vkCreateRenderPass(dev, &info, nullptr, &rp) ERROR: -2 @372 VkRenderPass "
                           "Vk::create_default_renderpass(")
                .size(),
            1u);
}

TEST(VkLayouts, AccessAndStagesOfEachLayout) {
  struct Case {
    VkImageLayout layout;
    VkAccessFlags access;
    VkPipelineStageFlags stages;
    bool unknown;
  };
  // PRESENT_SRC and an unknown layout give the same masks, no access and top of pipe; only the log
  // line tells them apart. DEPTH_READ_ONLY_OPTIMAL is a real Vulkan layout, yet it is handled like
  // the made-up 12345.
  const Case cases[] = {
      {VK_IMAGE_LAYOUT_UNDEFINED, 0, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, false},
      {VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, 0, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, false},
      {VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
       VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, false},
      {VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
       VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, false},
      {VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
       VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT, false},
      {VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
       false},
      {VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, false},
      {VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, false},
      {VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_OPTIMAL, 0, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, true},
      {static_cast<VkImageLayout>(12345), 0, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.layout));
    // A new capture per row, so the count of 0 or 1 belongs to this layout alone.
    test::LogCapture log(LogLevel::Warning);
    const Vk::LayoutAccess a = Vk::layout_access(c.layout);
    EXPECT_EQ(a.access, c.access);
    EXPECT_EQ(a.stages, c.stages);
    EXPECT_EQ(log.containing("Error: unknow image layout").size(), c.unknown ? 1u : 0u);
  }
}

VkDebugUtilsMessengerCallbackDataEXT messageWith(const VkDebugUtilsObjectNameInfoEXT* object) {
  VkDebugUtilsMessengerCallbackDataEXT data{};
  data.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT;
  data.pMessage = "the message";
  data.objectCount = object ? 1 : 0;
  // Keeps the pointer, not a copy, so the object must outlive the returned record. Null gives a
  // message with no objects.
  data.pObjects = object;
  return data;
}

TEST(VkDebugMessages, UtilsCallbackLevelsAndAborts) {
  struct Case {
    VkDebugUtilsMessageSeverityFlagBitsEXT severity;
    VkDebugUtilsMessageTypeFlagsEXT types;
    LogLevel level;
    // The callback's return value; VK_TRUE asks for the Vulkan call that raised the message to be
    // aborted.
    VkBool32 aborts;
  };
  // Only an error of the validation type aborts; a general error is logged at the same level but
  // lets the call go on. Severity 0x20 matches no named bit and falls back to Info.
  const Case cases[] = {
      {VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT, LogLevel::Error,
       VK_TRUE},
      {VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, LogLevel::Error,
       VK_FALSE},
      {VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT, VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT,
       LogLevel::Warning, VK_FALSE},
      {VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT, VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, LogLevel::Debug,
       VK_FALSE},
      {VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT, VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT,
       LogLevel::All, VK_FALSE},
      {static_cast<VkDebugUtilsMessageSeverityFlagBitsEXT>(0x20), VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT,
       LogLevel::Info, VK_FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.severity));
    test::LogCapture log(LogLevel::All);
    VkDebugUtilsObjectNameInfoEXT named{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT, nullptr,
                                        VK_OBJECT_TYPE_IMAGE, 0xab, "picture"};
    const VkDebugUtilsMessengerCallbackDataEXT data = messageWith(&named);
    EXPECT_EQ(Vk::debug_utils_cb(c.severity, c.types, &data, nullptr), c.aborts);
    const auto lines = log.containing("the message");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, c.level);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and further text may follow.
    EXPECT_EQ(lines[0].second.rfind("vk the message", 0), 0u);
    EXPECT_EQ(log.containing("    using VkImage: picture (0xab)").size(), 1u);
  }
  test::LogCapture log(LogLevel::All);
  // An object type without a table entry and a null name: the line must still be written, with
  // "unknown object" and "anon" in their places.
  VkDebugUtilsObjectNameInfoEXT anonymous{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT, nullptr,
                                          static_cast<VkObjectType>(777), 0x10, nullptr};
  const VkDebugUtilsMessengerCallbackDataEXT data = messageWith(&anonymous);
  Vk::debug_utils_cb(VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT, VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT,
                     &data, nullptr);
  EXPECT_EQ(log.containing("    using unknown object: anon (0x10)").size(), 1u);
}

TEST(VkDebugMessages, ReportCallbackLevelsAndAborts) {
  struct Case {
    VkDebugReportFlagsEXT flags;
    LogLevel level;
    VkBool32 aborts;
  };
  // The levels differ from those of the other callback: information goes to All here but to Debug
  // there. With no flag set the message is logged as Info.
  const Case cases[] = {{VK_DEBUG_REPORT_ERROR_BIT_EXT, LogLevel::Error, VK_TRUE},
                        {VK_DEBUG_REPORT_WARNING_BIT_EXT, LogLevel::Warning, VK_FALSE},
                        {VK_DEBUG_REPORT_PERFORMANCE_WARNING_BIT_EXT, LogLevel::Warning, VK_FALSE},
                        {VK_DEBUG_REPORT_INFORMATION_BIT_EXT, LogLevel::All, VK_FALSE},
                        {VK_DEBUG_REPORT_DEBUG_BIT_EXT, LogLevel::Debug, VK_FALSE},
                        {0, LogLevel::Info, VK_FALSE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    test::LogCapture log(LogLevel::All);
    // Every argument has its own value, so a mix-up would show in the text: object 0x1f and
    // location 0x30 appear in hexadecimal, and code 7 follows the layer name.
    EXPECT_EQ(Vk::debug_report_cb(c.flags, VK_DEBUG_REPORT_OBJECT_TYPE_BUFFER_EXT, 0x1f, 0x30, 7, "Layer",
                                  "said something", nullptr),
              c.aborts);
    const auto lines = log.containing("said something");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, c.level);
    EXPECT_EQ(lines[0].second.rfind("vk [Layer] 7: said something (obj 0x1f (VkBuffer), loc 0x30)", 0), 0u);
  }
}

// A real validation error through the debug flag: one Error line naming the anonymous device, and the call
// is aborted with VK_ERROR_VALIDATION_FAILED_EXT.
TEST_F(VkHelpers, ValidationErrorAbortsTheCall) {
  Vk::Options options;
  options.debug = 1;
  // Made before the context, because the next checks read what the context logs while it starts.
  test::LogCapture log(LogLevel::All);
  Vk::RenderContext context(nullptr, nullptr, &options);
  ASSERT_TRUE(context.ready());
  if (!log.containing("No debug layer!").empty()) GTEST_SKIP() << "no validation layer here";
  ASSERT_EQ(log.containing("Enable debug report extension: VK_EXT_debug_utils").size(), 1u);
  // Drops the start-up lines once they have been checked, so the counts below cover the one faulty
  // call.
  log.clear();
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = 0;  // invalid
  info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  VkBuffer buffer = VK_NULL_HANDLE;
  const auto dev = static_cast<VkDevice>(context.device());
  // Ties the callback to the layer: an error of the validation type returns VK_TRUE, and the layer
  // turns that into this result.
  EXPECT_EQ(vkCreateBuffer(dev, &info, nullptr, &buffer), VK_ERROR_VALIDATION_FAILED_EXT);
  std::vector<test::LogCapture::Message> errors;
  for (const auto& m : log.messages())
    if (m.first == LogLevel::Error && m.second.rfind("vk ", 0) == 0) errors.push_back(m);
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(log.containing("    using VkDevice: anon (0x").size(), 1u);
  // Needed when the layer let the call through after all; the buffer has to go before its device.
  if (buffer) vkDestroyBuffer(dev, buffer, nullptr);
}

TEST(VkNames, Tables) {
  EXPECT_STREQ(Vk::object_type_name(VK_OBJECT_TYPE_INSTANCE), "VkInstance");
  EXPECT_STREQ(Vk::object_type_name(VK_OBJECT_TYPE_COMMAND_POOL), "VkCommandPool");
  EXPECT_STREQ(Vk::object_type_name(VK_OBJECT_TYPE_SWAPCHAIN_KHR), "VkSwapchainKHR");
  EXPECT_STREQ(Vk::object_type_name(VK_OBJECT_TYPE_DEBUG_UTILS_MESSENGER_EXT), "VkDebugUtilsMessengerEXT");
  EXPECT_STREQ(Vk::object_type_name(0), "unknown object");
  // One past VK_OBJECT_TYPE_COMMAND_POOL, which is 25 and the last of the core 1.0 types.
  // Extension types such as the swap chain have values above a thousand million, so the lookup
  // cannot be a single dense array.
  EXPECT_STREQ(Vk::object_type_name(26), "unknown object");
  EXPECT_STREQ(Vk::format_name(VK_FORMAT_B8G8R8A8_UNORM), "VK_FORMAT_B8G8R8A8_UNORM");
  EXPECT_STREQ(Vk::format_name(VK_FORMAT_B8G8R8G8_422_UNORM), "VK_FORMAT_B8G8R8G8_422_UNORM");
  // A valid format that the table does not list, so the name VK_FORMAT_UNDEFINED in a log can also
  // mean "not listed".
  EXPECT_STREQ(Vk::format_name(VK_FORMAT_D16_UNORM), "VK_FORMAT_UNDEFINED");
  EXPECT_STREQ(Vk::color_space_name(VK_COLOR_SPACE_HDR10_ST2084_EXT), "VK_COLOR_SPACE_HDR10_ST2084_EXT");
  EXPECT_STREQ(Vk::color_space_name(VK_COLOR_SPACE_DISPLAY_NATIVE_AMD), "VK_COLOR_SPACE_DISPLAY_NATIVE_AMD");
  EXPECT_STREQ(Vk::color_space_name(VK_COLOR_SPACE_SRGB_NONLINEAR_KHR), "VK_COLOR_SPACE_SRGB_NONLINEAR_KHR");
  // An unlisted colour space takes the sRGB name, unlike object types, which have a text of their
  // own for this. A logged sRGB name therefore does not prove the value was 0.
  EXPECT_STREQ(Vk::color_space_name(static_cast<VkColorSpaceKHR>(42)), "VK_COLOR_SPACE_SRGB_NONLINEAR_KHR");
}

}  // namespace
}  // namespace zel
