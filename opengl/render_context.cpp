/*
 * Passes the render loop's calls on to one owned GL context and remembers whether a colour hint
 * still waits for a resize.
 */
#include "opengl/render_context.h"

namespace XRB::opengl {

using zel::abi::ColorSpace;

RenderContext::RenderContext() {
  colorSpace_.primaries = ColorSpace::Primary::BT709;
  colorSpace_.transfer = ColorSpace::Transfer::UNSPECIFIED;
  colorSpace_.matrix = ColorSpace::Matrix::RGB;
  colorSpace_.range = ColorSpace::Range::Full;
}

RenderContext::~RenderContext() = default;

bool RenderContext::begin() { return gl_ && platform::GLContext::setCurrent(gl_.get()); }

bool RenderContext::end(int* resizeNeeded) {
  if (!gl_) return false;
  gl_->swapBuffers();
  if (resizeNeeded) *resizeNeeded = hintChanged_ ? 1 : 0;
  return true;
}

// The window surface follows the window's own size.
void RenderContext::resize(int, int) {
  if (gl_) gl_->updateSurface();
  hintChanged_ = false;
}

bool RenderContext::hint(const ColorSpace& colorSpace, const zel::abi::HDRMetadata& hdr) {
  if (!gl_ || !gl_->setColorSpace(colorSpace, &hdr)) return false;
  // Compared before colorSpace_ is overwritten, since afterwards the two would be equal and no
  // resize would be asked for. A first hint that repeats the constructor's colour space therefore
  // asks for none.
  hintChanged_ = !(colorSpace == colorSpace_);
  colorSpace_ = colorSpace;
  return true;
}

}  // namespace XRB::opengl
