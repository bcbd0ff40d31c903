// RenderAPI: the record that names a graphics API and the application's objects for it. Renderers are
// registered and created by its type(); the records of each API derive from it. The layouts are fixed (the C
// interface copies its records into them field by field), so members are never reordered.
//
// Threads: plain data; whoever holds a record serialises its use.
// Ownership: the caller owns its record and the graphics objects it points to; renderers read it during the
// call it is passed to. Members marked "filled back" are written by the library after it creates a context
// for a surface it owns; they stay owned by that context and are valid until it is destroyed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zel/export.h"

struct ID3D11DeviceContext;
struct ID3D11DeviceChild;
struct IDXGISwapChain;
struct ID3D12CommandQueue;
struct ID3D12Resource;
struct ID3D12Device;
struct ID3D12GraphicsCommandList;

namespace zel::abi {

class ZEL_API RenderAPI {
 public:
  enum Type : int32_t { OpenGL = 1, Vulkan = 2, Metal = 3, D3D11 = 4, D3D12 = 5 };

  virtual ~RenderAPI();
  virtual Type type() const = 0;
};

class ZEL_API GLRenderAPI : public RenderAPI {
 public:
  using ProcAddressFunction = void* (*)(const char* name, void* opaque);

  ~GLRenderAPI() override;
  Type type() const override;

  int32_t fbo = -1;  // framebuffer to draw into; negative: whatever is bound
  ProcAddressFunction getProcAddress = nullptr;  // the application's GL resolver, or null
  void* (*secondCallback)(void* opaque) = nullptr;  // carried for the renderer
  void* opaque = nullptr;  // passed back to getProcAddress
  int8_t debug = 0;  // non-zero: ask for a debug context
  int8_t egl = -1;  // tri-states: -1 any, 0 no, 1 yes
  int8_t opengl = -1;  // desktop GL
  int8_t opengles = -1;
  uint8_t profile = 1;  // 0 none, 1 core, 2 compatibility
  float version = 0;  // major.minor, used when >= 2.0
  int8_t bitsPerChannel = 0;  // colour depth of window surfaces; 0 automatic

 private:
  uint8_t reserved_[35] = {};
};

class ZEL_API VulkanRenderAPI : public RenderAPI {
 public:
  ~VulkanRenderAPI() override;
  Type type() const override;

  // Read when the library creates a context; instance, devices, queue, render pass, opaque, the callbacks
  // and the queue family indices are filled back.
  void* instance = nullptr;  // VkInstance
  void* physicalDevice = nullptr;  // VkPhysicalDevice
  void* device = nullptr;  // VkDevice
  void* graphicsQueue = nullptr;  // VkQueue (filled back)
  void* renderTargetImage = nullptr;  // VkImage
  void* renderPass = nullptr;  // VkRenderPass (filled back)
  void* opaque = nullptr;  // the library's context, passed back to the callbacks (filled back)
  // Swap-chain extent, format and image layout of the frame's target; returns the image count.
  int (*renderTargetInfo)(void* opaque, int* width, int* height, int* format, int* layout) = nullptr;
  // Acquires the next swap-chain image; returns the frame index.
  int (*beginFrame)(void* opaque, void** out0, void** out1, void** out2) = nullptr;
  // The current frame's command buffer (VkCommandBuffer), null when it is not recording.
  void* (*currentCommandBuffer)(void* opaque) = nullptr;
  // Ends and submits the frame.
  bool (*endFrame)(void* opaque, void* value) = nullptr;
  void* reserved1[2] = {};
  int32_t graphicsFamily = -1;
  int32_t computeFamily = -1;
  int32_t transferFamily = -1;
  int32_t presentFamily = -1;
  // Read when the library creates a context.
  uint8_t debug = 0;  // non-zero: validation layer and debug messages
  uint8_t frameCount = 2;  // frame-synchronisation sets
  int32_t deviceIndex = 0;  // index into the enumerated devices; negative: the best by type
  uint32_t apiVersion = 0;  // Vulkan version word, used when at least 1.0.0
  uint32_t graphicsQueueIndex = 0;  // queue of the graphics family
  int32_t transferQueueIndex = -1;
  int32_t optionInts[2] = {-1, 8};

 private:
  uint8_t reserved_[36] = {};
};

class ZEL_API MetalRenderAPI : public RenderAPI {
 public:
  ~MetalRenderAPI() override;
  Type type() const override;

  void* objects[6] = {};  // device, queue, targets and callbacks of the application
  void* extraObject = nullptr;
  int32_t extraInts[2] = {};
  int32_t pixelFormat = -1;

 private:
  uint8_t reserved_[4] = {};
};

class ZEL_API D3D11RenderAPI : public RenderAPI {
 public:
  ~D3D11RenderAPI() override;
  Type type() const override;

  ID3D11DeviceContext* context = nullptr;  // immediate context (filled back)
  ID3D11DeviceChild* renderTarget = nullptr;  // a render-target view or a 2D texture (filled back)
  IDXGISwapChain* swapChain = nullptr;  // filled back by the library's render loop
  void* reserved0 = nullptr;
  int8_t debug = 0;
  int32_t buffers = 2;  // requested back-buffer count
  int32_t adapter = 0;
  float featureLevel = 0;  // e.g. 11.1; 0: the highest available
  const char* vendor = nullptr;  // adapter vendor to prefer, may be null
};

class ZEL_API D3D12RenderAPI : public RenderAPI {
 public:
  // The back buffer to draw into now: its index, the buffer count and its state (D3D12_RESOURCE_STATES).
  using RenderTargetFunction = ID3D12Resource* (*)(const void* opaque, uint32_t* index, uint32_t* count,
                                                   int32_t* state);
  using CommandListFunction = ID3D12GraphicsCommandList* (*)(const void* opaque);

  ~D3D12RenderAPI() override;
  Type type() const override;

  ID3D12CommandQueue* commandQueue = nullptr;  // filled back
  ID3D12Resource* renderTarget = nullptr;
  size_t rtvHeapStart = 0;  // D3D12_CPU_DESCRIPTOR_HANDLE of the first render-target view (filled back)
  ID3D12Device* device = nullptr;  // filled back
  IDXGISwapChain* swapChain = nullptr;  // filled back
  const void* opaque = nullptr;  // passed back to the callbacks (filled back)
  RenderTargetFunction currentRenderTarget = nullptr;  // filled back
  CommandListFunction currentCommandList = nullptr;
  int32_t colorFormat = 0;  // DXGI_FORMAT of the render target
  int32_t reserved0 = 0;
  int8_t debug = 0;
  int32_t buffers = 2;
  int32_t adapter = 0;
  float featureLevel = 0;
  const char* vendor = nullptr;
};

}  // namespace zel::abi
