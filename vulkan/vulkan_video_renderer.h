// VulkanVideoRenderer: the video renderer back-end for Vulkan (render API type 2). It reads the device,
// queues, render pass, target image and callbacks from the application's (or the library's) VulkanRenderAPI
// and draws with two VulkanVideo nodes: the video node draws the frame, the overlay node draws overlay
// images (subtitles) into the same framebuffer afterwards.
//
// Threads: set, draw, overlays and grabs run on the thread that draws; changed() and setColorSpace() may come
// from any thread: they are taken under a mutex and applied at the next draw.
// Ownership: created by the renderer registry's factory, owned by its caller; the nodes are the renderer's,
// the Vulkan objects of the record stay the caller's.
#pragma once

#include "zel/video_renderer.h"

namespace zel::abi {

class VulkanVideoRenderer : public VideoRenderer {
 public:
  using VideoRenderer::draw;
  using VideoRenderer::set;

  VulkanVideoRenderer();
  ~VulkanVideoRenderer() override;
  void set(RenderAPI* api) override;

 protected:
  VideoFrame draw(const VideoFrame& frame) override;
  void* ensureOffscreenSurface(float width, float height) override;
  HWTimer* newTimer() override;
  // The base passes a count where this back-end would take a filter: overlays filter linearly.
  void drawOverlays(const VideoFrame& image, const float* const points, const float* transform, int count) override;
  void beforeNewFrameRendering(const VideoFrame& frame) override;
  bool grabFromOffscreenSurface(VideoFrame* out, bool viewport) override;
  void changed(VideoEffect effect, const float* values, int count) override;
  void setColorSpace(const ColorSpace& output, const HDRMetadata& metadata) override;

 private:
  class Private;
  Private* d_;
};

// Registers the Vulkan factory with the renderer registry.
void registerVulkanRenderer();

}  // namespace zel::abi
