// XRB::opengl::RenderContext: the render context of a surface the library owns when it draws with OpenGL,
// over a GL context of the library's own (platform::GLContext). A colour-space hint that changes the output
// colour space asks for the surface to be re-made: every end reports it until the next resize.
//
// Threads: the render loop's rendering thread makes, uses and destroys it (the GL context is current there).
// Ownership: owns its GL context; the window stays the surface's.
#pragma once

#include <memory>

#include "opengl/platform_context.h"
#include "render/surface/render_context.h"

namespace XRB::opengl {

class RenderContext final : public XRS::RenderContext {
 public:
  RenderContext();
  ~RenderContext() override;

  // False without a GL context; else makes it current on this thread.
  bool begin() override;
  // False without a GL context; else swaps buffers and reports whether a hint asked for a resize.
  bool end(int* resizeNeeded) override;
  void resize(int width, int height) override;
  // False without a GL context or when the GL context refuses the colour space.
  bool hint(const zel::abi::ColorSpace& colorSpace, const zel::abi::HDRMetadata& hdr) override;

  void setGLContext(std::unique_ptr<platform::GLContext> gl) { gl_ = std::move(gl); }
  platform::GLContext* glContext() const { return gl_.get(); }
  const zel::abi::ColorSpace& colorSpace() const { return colorSpace_; }

 private:
  std::unique_ptr<platform::GLContext> gl_;
  zel::abi::ColorSpace colorSpace_;
  bool hintChanged_ = false;
};

}  // namespace XRB::opengl
