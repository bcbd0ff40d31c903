// D3D12Context: the render context of a surface the library draws into with Direct3D 12 (render API type
// 5): its own device, a direct command queue, one render-target view and one fence per back buffer. The
// renderer records and submits the drawing on the queue; the context waits for a back buffer's previous
// frame, presents and signals. Windows build only.
//
// Threads: the render loop's thread; no locks. begin, resize and the destructor block on fence events.
// Ownership: the render loop creates and deletes contexts; the objects handed out stay the context's.
#pragma once

#include <windows.h>
#include <d3d12.h>
#include <dxgi1_4.h>
#include <wrl/client.h>

#include <vector>

#include "d3d/dxgi_swap_chain.h"
#include "render/surface/backend_render_contexts.h"
#include "zel/render_api.h"

namespace zel::d3d {

class D3D12Context final : public XRS::D3D12RenderContext {
 public:
  // Without a device or queue the context stays empty: no swap chain, no buffers.
  D3D12Context(XRS::PlatformSurface* surface, const abi::D3D12RenderAPI& options);
  ~D3D12Context() override;

  // Waits until the GPU has finished the frame last rendered into the back buffer drawn next.
  bool begin() override;
  // Presents and signals the back buffer's fence; *formatPending (may be null) becomes 1 when a hinted
  // back-buffer format waits for a resize.
  bool end(int* formatPending) override;
  // Waits for every frame, resizes the buffers and makes their views again; after a device loss (logged)
  // no views are made until a later resize succeeds.
  void resize(int width, int height) override;
  bool hint(const abi::ColorSpace& colorSpace, const abi::HDRMetadata& hdr) override;
  bool hintOutput(const abi::ColorSpace& colorSpace, const abi::HDRMetadata& hdr, abi::ColorSpace* chosen) override;

  ID3D12CommandQueue* commandQueue() const override { return queue_.Get(); }
  size_t rtvHeapStart() const override { return rtvStart_.ptr; }
  ID3D12Device* device() const override { return device_.Get(); }
  IDXGISwapChain* swapChain() const override { return chain_.swapChain(); }
  // The swap chain's own back-buffer index where it tells one (a Present that failed does not move it).
  uint32_t currentFrameIndex() const override;
  uint32_t backBufferCount() const override { return bufferCount_; }
  ID3D12Resource* backBuffer(uint32_t index) const override;

  // The fence of back buffer index and the value its last end signalled (0 before).
  ID3D12Fence* frameFence(uint32_t index) const;
  uint64_t frameFenceValue(uint32_t index) const;

 private:
  struct FrameFence {
    Microsoft::WRL::ComPtr<ID3D12Fence> fence;
    HANDLE event = nullptr;
    uint64_t value = 0;
  };
  void initBuffers();
  void waitFor(FrameFence& frame);

  Microsoft::WRL::ComPtr<ID3D12Device> device_;
  Microsoft::WRL::ComPtr<ID3D12CommandQueue> queue_;
  Microsoft::WRL::ComPtr<IDXGISwapChain3> chain3_;
  Microsoft::WRL::ComPtr<ID3D12DescriptorHeap> rtvHeap_;
  D3D12_CPU_DESCRIPTOR_HANDLE rtvStart_ = {};
  std::vector<Microsoft::WRL::ComPtr<ID3D12Resource>> buffers_;
  std::vector<FrameFence> fences_;
  uint32_t bufferCount_ = 0;
  uint32_t frameIndex_ = 0;
  DXGISwapChain chain_{SwapChainApi::D3D12};
};

}  // namespace zel::d3d
