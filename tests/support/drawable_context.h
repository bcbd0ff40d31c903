// The frame operations of a stand-in render context: it can always draw and never asks for a resize. Fakes
// derive from DrawableContext<Base> for the back-end interface they stand in for.
//
// Threads: as the render loop's contexts (its rendering thread). Ownership: none.
#pragma once

#include "render/surface/render_context.h"

namespace zel::test {

template <typename Base = XRS::RenderContext>
class DrawableContext : public Base {
 public:
  bool begin() override { return true; }
  bool end(int* resizeNeeded) override {
    *resizeNeeded = 0;
    return true;
  }
  void resize(int, int) override {}
  bool hint(const zel::abi::ColorSpace&, const zel::abi::HDRMetadata&) override { return true; }
};

}  // namespace zel::test
