// Vk::RenderContext: the Vulkan context of one window the library renders into: instance (with the optional
// validation layer and debug messages), window surface, physical device and queue families, device, queues,
// command pools and the default render pass (render_context.cpp); swap chain, frames, presentation and
// colour-space hints (swapchain.cpp). The render loop makes one per window surface whose record is a
// VulkanRenderAPI, reads its handles back into that record, and the application's renderer draws each frame
// through beginNextFrame / currentCommandBuffer / endNextFrame, the loop presenting with end.
//
// A context whose construction stopped early (ready() false) refuses every later operation with a log line.
// Objects supplied through the options (instance, device) stay the caller's: the context destroys only
// what it made.
//
// Threads: one context is used by the one thread that renders into its window (construction, destruction
// and every call); nothing is locked.
// Ownership: the handles handed out belong to the context and stay valid until it is destroyed (the
// per-image views and framebuffers until the next resize; the render pass until a resize after a hint
// that changed the surface format).
#pragma once

#include <cstdint>
#include <memory>

#include "render/surface/backend_render_contexts.h"
#include "vulkan/vk_api.h"

namespace Vk {

struct Options {
  VkInstance instance = VK_NULL_HANDLE;  // null: the context creates one
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;  // null: the context chooses one
  VkDevice device = VK_NULL_HANDLE;  // null: the context creates one (then a supplied physical device is used)
  uint8_t debug = 0;  // non-zero: validation layer and debug messages
  uint8_t frameCount = 0;  // frame-synchronisation sets; 0 means 2
  uint32_t apiVersion = 0;  // used when at least 1.0.0; the smaller of it and the loader's
  int32_t deviceIndex = 0;  // index into the enumerated devices; negative: the best by type
  void* unused = nullptr;
  // Negative: chosen automatically; a non-negative index overrides the automatic choice.
  int32_t graphicsFamily = -1;
  int32_t computeFamily = -1;
  int32_t transferFamily = -1;
  int32_t presentFamily = -1;
  uint32_t graphicsQueueIndex = 0;  // the queue taken from the graphics family
  int32_t unusedValue = 8;
};

class RenderContext final : public XRS::VulkanRenderContext {
 public:
  // window: the native window (an HWND, or an X11 window id with its Display* in display); null makes a
  // context without a window (no swap chain). options may be null (all defaults). The swap chain is made by
  // the first resize.
  RenderContext(void* window, void* display, const Options* options);
  ~RenderContext() override;
  RenderContext(const RenderContext&) = delete;
  RenderContext& operator=(const RenderContext&) = delete;

  // Whether construction went through every step.
  bool ready() const;

  // XRS::RenderContext. begin has nothing to do (true when ready). end presents the last ended frame; *out
  // (may be null) becomes 1 when a hint chose another surface format, so the next resize re-creates the swap
  // chain with it. resize creates or re-creates the swap chain (0 or less: the surface's size).
  bool begin() override;
  bool end(int* out) override;
  void resize(int width, int height) override;
  bool resizeSwapchain(int width, int height);
  bool hint(const zel::abi::ColorSpace& colorSpace, const zel::abi::HDRMetadata& hdr) override;
  bool hintOutput(const zel::abi::ColorSpace& colorSpace, const zel::abi::HDRMetadata& hdr,
                  zel::abi::ColorSpace* chosen) override;
  // Chooses the surface format for *target (the next resize makes the swap chain with it) and writes the
  // colour space it gives back into *target; false for HDR10 without vkSetHdrMetadataEXT. metadata may be
  // null.
  bool hintColorSpace(zel::abi::ColorSpace* target, const zel::abi::HDRMetadata* metadata);

  // XRS::VulkanRenderContext.
  void* instance() const override;
  void* physicalDevice() const override;
  void* device() const override;
  void* graphicsQueue() const override;
  void* renderPass() const override;
  void queueFamilies(int32_t families[4]) const override;
  void swapChainExtent(int* width, int* height) const override;
  int surfaceFormat() const override;
  int imageCount() const override;
  // Acquires the next image and starts its command buffer; each out pointer may be null and is left unwritten
  // when acquisition fails (the current command buffer is then null). Returns the current image index.
  int beginNextFrame(void** view, void** framebuffer, void** semaphore) override;
  void* currentCommandBuffer() const override;
  // Ends and submits the recording frame; signal is the semaphore to signal (null: the frame's own). False,
  // and nothing submitted, when no frame is recording.
  bool endNextFrame(void* signal) override;

  int32_t graphicsFamily() const;
  int32_t computeFamily() const;
  int32_t transferFamily() const;
  int32_t presentFamily() const;
  VkSurfaceFormatKHR currentSurfaceFormat() const;
  VkSurfaceKHR surface() const;

  struct Private;

 private:
  std::unique_ptr<Private> d;
};

}  // namespace Vk
