// The device fixture of the Vulkan tests that make resources: an instance (with the validation layer where it
// is installed), the first device with one queue, a pool and one command buffer, made for every test; the
// test fails when validation reported an error.
//
// Threads: the test's own thread. Ownership: the fixture destroys what it made.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/vulkan_driver_pin.h"
#include "tests/vulkan/vulkan_test_support.h"
#include "vulkan/vk_helpers.h"
#include "vulkan/vk_texture.h"

namespace zel::test {

// An instance (with the validation layer when there is one), a device with one queue, a pool and one
// command buffer; every test gets its own and checks that validation reported nothing.
class ValidatedDevice : public testing::Test {
 protected:
  static void SetUpTestSuite() { pinVulkanDriver(); }
  void SetUp() override {
    if (!vulkanLoaded()) GTEST_SKIP() << "no Vulkan loader";
    log_ = std::make_unique<LogCapture>(abi::LogLevel::All);
    uint32_t n = 0;
    vkEnumerateInstanceLayerProperties(&n, nullptr);
    std::vector<VkLayerProperties> layers(n);
    vkEnumerateInstanceLayerProperties(&n, layers.data());
    const char* layer = "VK_LAYER_KHRONOS_validation";
    const char* ext = VK_EXT_DEBUG_UTILS_EXTENSION_NAME;
    bool validation = false;
    for (auto& l : layers) validation = validation || std::strcmp(l.layerName, layer) == 0;
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO, nullptr, "test", 0, "test", 0, VK_API_VERSION_1_0};
    VkInstanceCreateInfo ii{};
    ii.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ii.pApplicationInfo = &app;
    ii.enabledLayerCount = validation ? 1 : 0;
    ii.ppEnabledLayerNames = &layer;
    ii.enabledExtensionCount = validation ? 1 : 0;
    ii.ppEnabledExtensionNames = &ext;
    ASSERT_EQ(vkCreateInstance(&ii, nullptr, &instance_), VK_SUCCESS);
    if (validation) Vk::enable_debug_report(instance_, ext, &report_, &messenger_);
    n = 1;
    ASSERT_GE(vkEnumeratePhysicalDevices(instance_, &n, &phy_), 0);
    ASSERT_NE(phy_, nullptr);
    dev_ = makeOneQueueDevice(phy_);
    ASSERT_NE(dev_, nullptr);
    vkGetDeviceQueue(dev_, 0, 0, &queue_);
    VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr,
                               VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT, 0};
    ASSERT_EQ(vkCreateCommandPool(dev_, &pi, nullptr, &pool_), VK_SUCCESS);
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool_,
                                   VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    ASSERT_EQ(vkAllocateCommandBuffers(dev_, &ai, &cmd_), VK_SUCCESS);
  }
  void TearDown() override {
    if (pool_) vkDestroyCommandPool(dev_, pool_, nullptr);
    if (dev_) vkDestroyDevice(dev_, nullptr);
    if (messenger_) {
      auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
          vkGetInstanceProcAddr(instance_, "vkDestroyDebugUtilsMessengerEXT"));
      if (destroy) destroy(instance_, messenger_, nullptr);
    }
    if (instance_) vkDestroyInstance(instance_, nullptr);
    if (log_) {
      size_t errors = 0;
      std::string texts;
      for (const auto& m : log_->messages())
        if (m.first == abi::LogLevel::Error && m.second.rfind("vk ", 0) == 0) {
          ++errors;
          texts += m.second + "\n";
        }
      EXPECT_EQ(errors, 0u) << "validation errors:\n" << texts;
    }
  }
  void begin() { ASSERT_TRUE(beginOneTimeCommands(cmd_)); }
  // A render target of the test's own, in COLOR_ATTACHMENT_OPTIMAL; null (test failed) when it cannot be made.
  std::unique_ptr<Vk::Texture> makeColorTarget(int width, int height, VkFormat format = VK_FORMAT_R8G8B8A8_UNORM) {
    auto target = std::make_unique<Vk::Texture>(phy_, dev_);
    target->format = format;
    target->width = width, target->height = height, target->stride = width * 4;
    if (!target->initRenderTarget()) {
      ADD_FAILURE() << "no render target";
      return nullptr;
    }
    begin();
    Vk::transition_image_layout(cmd_, target->image(), VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    submitAndWait();
    return target;
  }
  void submitAndWait() { ASSERT_TRUE(test::submitAndWait(queue_, cmd_)); }

  std::unique_ptr<LogCapture> log_;
  VkInstance instance_ = VK_NULL_HANDLE;
  VkDebugReportCallbackEXT report_ = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
  VkPhysicalDevice phy_ = VK_NULL_HANDLE;
  VkDevice dev_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer cmd_ = VK_NULL_HANDLE;
};

}  // namespace zel::test
