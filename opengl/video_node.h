// OpenGLVideo: draws one video frame into the frame buffer bound in the current GL context: the frame's
// material, the program for the material's type, a quad from the viewport, the point map and the plane
// crops, blending for frames with alpha, and the GL state it touches put back afterwards. It can also
// render the frame into an RGBA frame in host memory.
//
// Threads: the thread whose GL context owns the node (the renderer keeps one node pair per context).
// Ownership: the node owns its material, programs and geometry; the point map and matrices given to it
// are borrowed for as long as they are set.
#pragma once

#include <functional>
#include <memory>

#include "zel/color_space.h"
#include "zel/video_frame.h"
#include "zel/video_renderer.h"

namespace zel::abi {

class GLVideoMaterial;

class OpenGLVideo {
 public:
  OpenGLVideo();
  // With the node's context current.
  ~OpenGLVideo();
  OpenGLVideo(const OpenGLVideo&) = delete;
  OpenGLVideo& operator=(const OpenGLVideo&) = delete;

  void setFrame(const VideoFrame& frame, bool linearFilter);
  void setOutputColor(const ColorSpace& colorSpace, const HDRMetadata& hdr);
  void setEffect(VideoEffect effect, const float* values);
  // Pixels of the current frame buffer; non-finite values count as 0, others are held within ±2^30.
  void setViewport(float x, float y, float w, float h);
  // 8 floats (texture and vertex corners, y downwards) or null; the previous pointer.
  const float* setPointMap(const float* points);
  void setRenderedCallback(std::function<void(double)> callback);
  // Nothing when a component lies outside [0, 1].
  void clear(float r, float g, float b, float a);
  bool prepare();
  // After a successful prepare(); matrix: 16 floats, column-major, or null for the identity.
  void render(const float* matrix);
  // Renders the frame into plane 0 of *frame, top row first: an rgba frame of its size with room for
  // stride x height bytes, or else a new rgba frame of the picture's size.
  bool readBack(VideoFrame* frame, const float* matrix);

  GLVideoMaterial& material();

 private:
  struct Private;
  std::unique_ptr<Private> d;
};

}  // namespace zel::abi
