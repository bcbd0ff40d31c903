// D3D11VideoRenderer: the video renderer of render API type 4. It draws host frames on the immediate
// context of the application's device (or of the render loop's own Direct3D 11 context) into the render
// target the record names (a render-target view, or a 2D texture whose array slices are drawn in turn),
// or into the bound targets when it names none, through the colour pipeline's HLSL, and puts the
// application's pipeline state back. Windows build only.
//
// Threads: every hook runs on the thread that draws with the context, except changed and setColorSpace,
// which may come from any thread: their values are kept under the renderer's lock and applied at the next
// draw. Ownership: the renderer holds one reference to the context, its device and the target views it
// made; the record stays the application's.
#pragma once

#include "zel/video_renderer.h"

namespace zel::d3d {

class D3D11VideoRenderer final : public abi::VideoRenderer {
 public:
  using abi::VideoRenderer::draw;
  using abi::VideoRenderer::set;

  D3D11VideoRenderer();
  ~D3D11VideoRenderer() override;
  void set(abi::RenderAPI* api) override;

 protected:
  abi::VideoFrame draw(const abi::VideoFrame& frame) override;
  HWTimer* newTimer() override;
  // Images over the video, through an engine of their own. The base passes a count where this back-end
  // would take a filter flag: overlays filter linearly.
  void drawOverlays(const abi::VideoFrame& image, const float* const points, const float* transform,
                    int count) override;
  // The current frame again into out's plane 0 (RGBA): as shown with viewport, else untransformed. An
  // out frame of another format, or whose plane cannot hold width x 4 x height bytes, is replaced.
  bool grabFromOffscreenSurface(abi::VideoFrame* out, bool viewport) override;
  void changed(abi::VideoEffect effect, const float* values, int count) override;
  void setColorSpace(const abi::ColorSpace& output, const abi::HDRMetadata& metadata) override;

 private:
  class Private;
  Private* d_;
};

// Registers the factory of render API type 4 with the renderer registry (the load step "video renderers").
void registerD3D11Renderer();

}  // namespace zel::d3d
