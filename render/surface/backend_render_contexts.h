// The render contexts of the APIs whose objects go back into the application's record: what the Vulkan,
// Direct3D 11 and Direct3D 12 contexts of their folders give fillBackRenderAPI and the record's callbacks.
//
// Threads: every call runs on the render loop's rendering thread (the record's callbacks are called by the
// application's renderer on that thread, between begin and end).
// Ownership: the objects handed out belong to the context and stay valid until it is destroyed.
#pragma once

#include <cstdint>

#include "render/surface/render_context.h"
#include "zel/render_api.h"  // the Direct3D interface declarations

namespace XRS {

class VulkanRenderContext : public RenderContext {
 public:
  virtual void* instance() const = 0;
  virtual void* physicalDevice() const = 0;
  virtual void* device() const = 0;
  virtual void* graphicsQueue() const = 0;
  virtual void* renderPass() const = 0;
  // Graphics, compute, transfer and present, in that order.
  virtual void queueFamilies(int32_t families[4]) const = 0;
  virtual void swapChainExtent(int* width, int* height) const = 0;
  virtual int surfaceFormat() const = 0;  // VkFormat
  virtual int imageCount() const = 0;
  // Acquires the next image; each out pointer (image view, framebuffer, semaphore) may be null. Returns the
  // current frame index.
  virtual int beginNextFrame(void** view, void** framebuffer, void** semaphore) = 0;
  // Null when no frame is recording.
  virtual void* currentCommandBuffer() const = 0;
  // Ends and submits the current frame; value is the renderer's semaphore or null.
  virtual bool endNextFrame(void* value) = 0;
};

class D3D11RenderContext : public RenderContext {
 public:
  virtual ID3D11DeviceContext* immediateContext() const = 0;
  virtual ID3D11DeviceChild* renderTargetView() const = 0;
  virtual IDXGISwapChain* swapChain() const = 0;
};

class D3D12RenderContext : public RenderContext {
 public:
  virtual ID3D12CommandQueue* commandQueue() const = 0;
  virtual size_t rtvHeapStart() const = 0;  // D3D12_CPU_DESCRIPTOR_HANDLE
  virtual ID3D12Device* device() const = 0;
  virtual IDXGISwapChain* swapChain() const = 0;
  virtual uint32_t currentFrameIndex() const = 0;
  virtual uint32_t backBufferCount() const = 0;
  // Null past the last back buffer.
  virtual ID3D12Resource* backBuffer(uint32_t index) const = 0;
};

}  // namespace XRS
