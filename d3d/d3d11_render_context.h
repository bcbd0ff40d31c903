// D3D11Context: the render context of a surface the library draws into with Direct3D 11 (render API type
// 4): its own device, the device's immediate context, the swap chain and a render-target view of back
// buffer 0. D3D11Timer: GPU time between begin and stop from timestamp queries, never waiting for the GPU.
// Windows build only.
//
// Threads: a context runs on the render loop's thread, a timer on the thread that draws with it; no locks.
// Ownership: the render loop creates and deletes contexts; the objects handed out stay the context's.
// The timer holds one reference to the device context it was given.
#pragma once

#include <d3d11.h>
#include <wrl/client.h>

#include "d3d/dxgi_swap_chain.h"
#include "render/surface/backend_render_contexts.h"
#include "zel/render_api.h"
#include "zel/video_renderer.h"

namespace zel::d3d {

class D3D11Context final : public XRS::D3D11RenderContext {
 public:
  // Without a device the context stays empty: no swap chain, begin binds nothing.
  D3D11Context(XRS::PlatformSurface* surface, const abi::D3D11RenderAPI& options);
  ~D3D11Context() override;

  // Binds the back-buffer view (none before the first resize); false after a device loss.
  bool begin() override;
  // Presents; *formatPending (may be null) becomes 1 when a hinted back-buffer format waits for a resize.
  // After a present that lost the device, the loss is logged once and begin answers false.
  bool end(int* formatPending) override;
  void resize(int width, int height) override;
  bool hint(const abi::ColorSpace& colorSpace, const abi::HDRMetadata& hdr) override;
  bool hintOutput(const abi::ColorSpace& colorSpace, const abi::HDRMetadata& hdr, abi::ColorSpace* chosen) override;

  ID3D11DeviceContext* immediateContext() const override { return context_.Get(); }
  ID3D11DeviceChild* renderTargetView() const override { return rtv_.Get(); }
  IDXGISwapChain* swapChain() const override { return chain_.swapChain(); }
  ID3D11Device* device() const { return device_.Get(); }

 private:
  void logDeviceLoss(HRESULT hr);

  Microsoft::WRL::ComPtr<ID3D11Device> device_;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> context_;
  Microsoft::WRL::ComPtr<ID3D11RenderTargetView> rtv_;
  DXGISwapChain chain_{SwapChainApi::D3D11};
  bool lost_ = false;
};

class D3D11Timer final : public HWTimer {
 public:
  explicit D3D11Timer(ID3D11DeviceContext* context);
  ~D3D11Timer() override;
  // Collects the previous pair's time when the GPU has finished it (else 0), then starts a new pair.
  void begin() override;
  // Ends the pair; the time collected by the latest begin.
  uint64_t stop() override;

 private:
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> context_;
  Microsoft::WRL::ComPtr<ID3D11Query> start_, end_, disjoint_;
  uint64_t elapsed_ = 0;
};

}  // namespace zel::d3d
