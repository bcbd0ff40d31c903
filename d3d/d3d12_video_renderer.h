// D3D12VideoRenderer: the video renderer of render API type 5. It records host frames into the copy list
// of the current back buffer's command record (uploads into D3D12::Texture planes) and the quad draw into
// its own draw list or the application's, through the colour pipeline's HLSL, and submits both on the
// application's (or the render loop's) command queue. An engine of the same kind draws the overlays.
// Windows build only.
//
// Threads: every hook runs on the thread that draws with the queue, except changed and setColorSpace,
// which may come from any thread: their values are kept under the renderer's lock and applied at the next
// draw. The CPU waits for the GPU only before it rewrites memory a submitted frame may still read, in
// grab and when the pipeline is rebuilt.
// Ownership: the renderer holds one reference to the device and queue, and owns its command records,
// heaps, buffers and textures; the record and what the callbacks hand out stay the application's.
#pragma once

#include "zel/video_renderer.h"

struct ID3D12GraphicsCommandList;

namespace zel::d3d {

class D3D12VideoRenderer final : public abi::VideoRenderer {
 public:
  using abi::VideoRenderer::draw;
  using abi::VideoRenderer::set;

  D3D12VideoRenderer();
  ~D3D12VideoRenderer() override;
  void set(abi::RenderAPI* api) override;

 protected:
  abi::VideoFrame draw(const abi::VideoFrame& frame) override;
  HWTimer* newTimer() override;
  void drawOverlays(const abi::VideoFrame& image, const float* const points, const float* transform, int count) override;
  bool grabFromOffscreenSurface(abi::VideoFrame* out, bool viewport) override;
  void changed(abi::VideoEffect effect, const float* values, int count) override;
  void setColorSpace(const abi::ColorSpace& output, const abi::HDRMetadata& metadata) override;

 private:
  class Private;
  Private* d_;
};

// Registers the factory of render API type 5 with the renderer registry (the load step "video renderers").
void registerD3D12Renderer();

// Tests only: the renderers record their own command lists through what wrap returns for each list (a
// recording stand-in over it, with one reference the renderer takes over) and still execute the list
// itself; null records into the lists directly.
// Set before the renderer binds its device.
using D3D12CommandListWrap = ID3D12GraphicsCommandList* (*)(ID3D12GraphicsCommandList* own);
void setD3D12CommandListWrap(D3D12CommandListWrap wrap);

}  // namespace zel::d3d
