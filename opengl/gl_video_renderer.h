// GLVideoRenderer: the video renderer back-end for OpenGL (render API type 1). It draws with the
// application's (or a library-owned) GL context current, into the frame buffer bound there or the one the
// GLRenderAPI names, and keeps a pair of video nodes (video, overlays) per GL context.
//
// Threads: draw, overlays, grabs and timers run on the render thread with a GL context current; changed()
// and setColorSpace() may come from any thread and are taken under the effects mutex, applied at the next
// draw. Ownership: created by the renderer registry's factory, owned by its caller; per-context nodes
// belong to their context and are released on its thread.
#pragma once

#include "zel/video_renderer.h"

namespace zel::abi {

class GLVideoRenderer : public VideoRenderer {
 public:
  using VideoRenderer::draw;
  using VideoRenderer::set;

  GLVideoRenderer();
  ~GLVideoRenderer() override;
  void set(RenderAPI* api) override;

 protected:
  VideoFrame draw(const VideoFrame& frame) override;
  void* ensureOffscreenSurface(float width, float height) override;
  HWTimer* newTimer() override;
  // The base passes a count where this back-end would take a filter flag: overlays filter linearly.
  void drawOverlays(const VideoFrame& image, const float* const points, const float* transform, int count) override;
  void beforeNewFrameRendering(const VideoFrame& frame) override;
  bool grabFromOffscreenSurface(VideoFrame* out, bool viewport) override;
  void changed(VideoEffect effect, const float* values, int count) override;
  void setColorSpace(const ColorSpace& output, const HDRMetadata& metadata) override;

 private:
  class Private;
  Private* d_;
};

// Registers the OpenGL factory with the renderer registry.
void registerGLRenderer();

}  // namespace zel::abi
