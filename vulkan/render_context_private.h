// The record behind Vk::RenderContext, shared by its two halves (render_context.cpp: construction and
// destruction; swapchain.cpp: swap chain, frames and hints). Same threads and ownership as the context.
#pragma once

#include <vector>

#include "vulkan/render_context.h"
#include "zel/color_space.h"

namespace Vk {

// The instance commands of the surface and swap-chain extensions, fetched once the instance exists; missing
// ones stay null.
struct InstanceFunctions {
  PFN_vkDestroySurfaceKHR DestroySurfaceKHR = nullptr;
  PFN_vkQueuePresentKHR QueuePresentKHR = nullptr;
  PFN_vkGetPhysicalDeviceSurfaceSupportKHR GetPhysicalDeviceSurfaceSupportKHR = nullptr;
  PFN_vkGetPhysicalDeviceProperties2KHR GetPhysicalDeviceProperties2KHR = nullptr;
  PFN_vkGetPhysicalDeviceSurfaceFormatsKHR GetPhysicalDeviceSurfaceFormatsKHR = nullptr;
  PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR GetPhysicalDeviceSurfaceCapabilitiesKHR = nullptr;
  PFN_vkCreateSwapchainKHR CreateSwapchainKHR = nullptr;
  PFN_vkDestroySwapchainKHR DestroySwapchainKHR = nullptr;
  PFN_vkGetSwapchainImagesKHR GetSwapchainImagesKHR = nullptr;
  PFN_vkAcquireNextImageKHR AcquireNextImageKHR = nullptr;
  PFN_vkDestroyDebugReportCallbackEXT DestroyDebugReportCallbackEXT = nullptr;
  PFN_vkDestroyDebugUtilsMessengerEXT DestroyDebugUtilsMessengerEXT = nullptr;
  PFN_vkGetPhysicalDeviceImageFormatProperties2 GetPhysicalDeviceImageFormatProperties2 = nullptr;
};
InstanceFunctions load_instance_functions(VkInstance inst);

// One swap-chain image and what its frames use.
struct ImageResources {
  VkImage image = VK_NULL_HANDLE;  // the swap chain's
  VkImageView view = VK_NULL_HANDLE;
  VkCommandBuffer cmdBuf = VK_NULL_HANDLE;  // the latest frame's, freed at the image's next acquisition
  VkFence cmdFence = VK_NULL_HANDLE;
  VkFramebuffer fb = VK_NULL_HANDLE;
  VkCommandBuffer presTransCmdBuf = VK_NULL_HANDLE;  // only with a separate present queue
  bool fenceSubmitted = false;
  bool recording = false;
};

// One frame-synchronisation set.
struct FrameSync {
  VkSemaphore imgSem = VK_NULL_HANDLE;
  VkSemaphore drawSem = VK_NULL_HANDLE;
  VkSemaphore presTransSem = VK_NULL_HANDLE;  // only with a separate present queue
};

struct RenderContext::Private {
  VkInstance inst = VK_NULL_HANDLE;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkPhysicalDevice phy_dev = VK_NULL_HANDLE;
  VkDevice dev = VK_NULL_HANDLE;
  VkSwapchainKHR sc = VK_NULL_HANDLE;
  uint32_t sc_width = 0;
  uint32_t sc_height = 0;
  std::vector<ImageResources> imgRes;
  uint32_t current_img = 0;
  std::vector<FrameSync> frames;
  uint32_t current_frame = 0;
  VkRenderPass render_pass = VK_NULL_HANDLE;
  VkFormat render_pass_format = VK_FORMAT_UNDEFINED;  // what render_pass was made for
  uint32_t frame_count = 2;
  int32_t gfx_family = -1;
  VkQueue gfx_queue = VK_NULL_HANDLE;
  int32_t compute_family = -1;
  int32_t transfer_family = -1;
  int32_t pres_family = -1;
  VkQueue pres_queue = VK_NULL_HANDLE;
  VkCommandPool cmdPool = VK_NULL_HANDLE;
  VkCommandPool presCmdPool = VK_NULL_HANDLE;
  VkSurfaceFormatKHR surface_format{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  VkSurfaceFormatKHR wanted_format{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  VkPresentInfoKHR pres_info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr};
  VkSemaphore pres_wait = VK_NULL_HANDLE;  // what pres_info waits on
  std::vector<const char*> inst_exts;
  VkDebugReportCallbackEXT debug_report = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT debug_messenger = VK_NULL_HANDLE;
  InstanceFunctions vkx;
  PFN_vkSetHdrMetadataEXT vkSetHdrMetadataEXT = nullptr;

  // What the context made (and so destroys), whether construction finished, and whether an ended frame
  // waits for its present.
  bool owns_instance = false;
  bool owns_device = false;
  bool ready = false;
  bool frame_pending = false;
  std::vector<uint32_t> queue_counts;  // per family of the physical device

  const char* construct(void* window, void* display, const Options& opt);
  bool createInstance(const Options& opt);
  bool initWSI(void* window, void* display);
  VkPhysicalDevice selectPhyDevice(const Options& opt);
  bool chooseFamilies(const Options& opt);
  bool ensureDevice(const Options& opt);
  bool fetchQueues(const Options& opt);
  bool createCommandPools();
  void destroy();

  VkSurfaceFormatKHR getSurfaceFormat(const zel::abi::ColorSpace* target);
  bool initSwapchain(int width, int height);
  bool createSwapchainResources();
  bool recordPresentAcquire(uint32_t image);
  void recordOwnershipTransfer(VkCommandBuffer cmd, VkImage image) const;
  void releaseSwapchainResources(VkSwapchainKHR old);
  bool beginNextFrame(VkImageView* view, VkFramebuffer* fb, VkSemaphore* sem);
  bool endNextFrame(VkSemaphore* signal);
  bool present(int* out);
  bool hint(zel::abi::ColorSpace* target, const zel::abi::HDRMetadata* metadata);
  // False with "Vk::RenderContext: OPERATION refused: the context was not fully made" when not ready.
  bool usable(const char* operation) const;
  bool separatePresentQueue() const { return pres_queue != gfx_queue; }
};

}  // namespace Vk
