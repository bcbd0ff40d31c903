// RenderContext: the graphics context of one surface the library renders into (a GL context, or a Direct3D
// or Vulkan swap chain), made and destroyed by the render loop's host as the surface's native handle comes
// and goes.
//
// Threads: every call runs on the render loop's rendering thread.
// Ownership: the render loop's host creates and deletes contexts; the loop only holds the pointer.
#pragma once

#include "zel/color_space.h"

namespace XRS {

class RenderContext {
 public:
  virtual ~RenderContext() = default;
  // Makes the context current / binds the back buffer; false when it cannot draw.
  virtual bool begin() = 0;
  // Presents. *resizeNeeded (never null) becomes non-zero when the surface must be resized at its current
  // size before the next frame. False when there was nothing to present.
  virtual bool end(int* resizeNeeded) = 0;
  virtual void resize(int width, int height) = 0;
  // Asks for an output colour space and HDR metadata; false when refused.
  virtual bool hint(const zel::abi::ColorSpace& colorSpace, const zel::abi::HDRMetadata& hdr) = 0;
  // As hint, and *chosen (never null) becomes the colour space the context will put out; by default the one
  // asked for.
  virtual bool hintOutput(const zel::abi::ColorSpace& colorSpace, const zel::abi::HDRMetadata& hdr,
                          zel::abi::ColorSpace* chosen) {
    *chosen = colorSpace;
    return hint(colorSpace, hdr);
  }
};

}  // namespace XRS
