// fillBackRenderAPI: the objects of a new context written into the application's record, with the
// callbacks through which its renderer reaches the context frame by frame.
#include <iostream>

#include "render/surface/backend_render_contexts.h"
#include "render/surface/presenter_render_loop.h"
#include "zel/log.h"

namespace XRS {
namespace {

using zel::abi::RenderAPI;

// The opaque pointer of every callback is the RenderContext itself.
void* opaqueOf(RenderContext* context) { return static_cast<void*>(context); }
// The pointer was made from a RenderContext*, so it is turned back into that type before the
// downcast; a direct cast to T would skip any base offset. The kind is not checked here: the
// callbacks rely on fillBackRenderAPI having installed them only for a context that passed
// contextFor.
template <typename T>
T* contextOf(const void* opaque) {
  return static_cast<T*>(static_cast<RenderContext*>(const_cast<void*>(opaque)));
}

constexpr int kPresentSourceLayout = 1000001002;  // VK_IMAGE_LAYOUT_PRESENT_SRC_KHR

// Returns the image count. Each out pointer may be null when the renderer does not want that
// value.
int vulkanRenderTargetInfo(void* opaque, int* width, int* height, int* format, int* layout) {
  auto* c = contextOf<VulkanRenderContext>(opaque);
  int w = 0, h = 0;
  c->swapChainExtent(&w, &h);
  if (width) *width = w;
  if (height) *height = h;
  if (format) *format = c->surfaceFormat();
  if (layout) *layout = kPresentSourceLayout;
  return c->imageCount();
}

int vulkanBeginFrame(void* opaque, void** view, void** framebuffer, void** semaphore) {
  return contextOf<VulkanRenderContext>(opaque)->beginNextFrame(view, framebuffer, semaphore);
}

void* vulkanCommandBuffer(void* opaque) { return contextOf<VulkanRenderContext>(opaque)->currentCommandBuffer(); }

bool vulkanEndFrame(void* opaque, void* value) { return contextOf<VulkanRenderContext>(opaque)->endNextFrame(value); }

// The index and count are reported even when no buffer can be given: with 3 buffers, index 2
// yields the last one and index 3 yields null.
ID3D12Resource* d3d12CurrentRenderTarget(const void* opaque, uint32_t* index, uint32_t* count, int32_t* reserved) {
  const auto* c = contextOf<D3D12RenderContext>(opaque);
  const uint32_t i = c->currentFrameIndex();
  const uint32_t n = c->backBufferCount();
  if (index) *index = i;
  if (count) *count = n;
  if (reserved) *reserved = 0;
  return i < n ? c->backBuffer(i) : nullptr;
}

void fillVulkan(zel::abi::VulkanRenderAPI& api, VulkanRenderContext& c) {
  api.instance = c.instance();
  api.physicalDevice = c.physicalDevice();
  api.device = c.device();
  api.graphicsQueue = c.graphicsQueue();
  api.renderPass = c.renderPass();
  api.opaque = opaqueOf(&c);
  api.renderTargetInfo = vulkanRenderTargetInfo;
  api.beginFrame = vulkanBeginFrame;
  api.currentCommandBuffer = vulkanCommandBuffer;
  api.endFrame = vulkanEndFrame;
  // A family that queueFamilies leaves unset reaches the record as -1. The order is graphics,
  // compute, transfer, present.
  int32_t families[4] = {-1, -1, -1, -1};
  c.queueFamilies(families);
  api.graphicsFamily = families[0];
  api.computeFamily = families[1];
  api.transferFamily = families[2];
  api.presentFamily = families[3];
}

// The record gets the pointers as they stand at this call and no callback for fetching later ones,
// unlike the Vulkan and D3D12 records.
void fillD3D11(zel::abi::D3D11RenderAPI& api, const D3D11RenderContext& c) {
  api.context = c.immediateContext();
  api.renderTarget = c.renderTargetView();
  api.swapChain = c.swapChain();
}

void fillD3D12(zel::abi::D3D12RenderAPI& api, D3D12RenderContext& c) {
  api.opaque = opaqueOf(&c);
  // The current back buffer changes from frame to frame, so the renderer asks for it through the
  // opaque context instead of getting a fixed pointer.
  api.currentRenderTarget = d3d12CurrentRenderTarget;
  api.commandQueue = c.commandQueue();
  api.rtvHeapStart = c.rtvHeapStart();
  api.device = c.device();
  api.swapChain = c.swapChain();
}

// The context of the record's API, or null (logged) when the context is of another kind.
template <typename T>
T* contextFor(RenderAPI* api, RenderContext* context) {
  auto* c = dynamic_cast<T*>(context);
  if (!c)
    std::clog << zel::abi::LogLevel::Warning << "fillBackRenderAPI: context " << static_cast<void*>(context)
              << " is not of RenderAPI::Type " << static_cast<int>(api->type()) << std::endl;
  return c;
}

}  // namespace

void fillBackRenderAPI(RenderAPI* api, RenderContext* context) {
  if (!api || !context) return;
  // The type decides both casts. The context's is checked by contextFor, but the record's is a
  // plain static_cast, so type() must agree with the record's real class. On a mismatch of the
  // context the record stays untouched.
  switch (api->type()) {
    case RenderAPI::Vulkan:
      if (auto* c = contextFor<VulkanRenderContext>(api, context))
        fillVulkan(*static_cast<zel::abi::VulkanRenderAPI*>(api), *c);
      break;
    case RenderAPI::D3D11:
      if (auto* c = contextFor<D3D11RenderContext>(api, context))
        fillD3D11(*static_cast<zel::abi::D3D11RenderAPI*>(api), *c);
      break;
    case RenderAPI::D3D12:
      if (auto* c = contextFor<D3D12RenderContext>(api, context))
        fillD3D12(*static_cast<zel::abi::D3D12RenderAPI*>(api), *c);
      break;
    default:  // OpenGL and Metal records are not written
      break;
  }
}

}  // namespace XRS
