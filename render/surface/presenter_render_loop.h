// PresenterRenderLoop: the render loop of the surfaces a presenter owns. It creates each surface's
// RenderContext for the RenderAPI record the presenter names for that surface (an OpenGL context when it names
// none), writes the context's objects back into that record, and begins, presents and destroys contexts.
// Contexts come from the creator each back-end folder installs for its type (render_context_creators.h); a
// type without one, Metal, or a surface without the handle its API needs gets none.
//
// Threads: the context operations run on the loop's rendering thread (see RenderLoop); the provider is called
// there too, so the presenter guards the records it hands out. fillBackRenderAPI runs on the rendering thread.
// Ownership: the loop owns the contexts it creates until destroyRenderContext; records stay the provider's.
#pragma once

#include <functional>

#include "render/surface/render_loop.h"
#include "zel/render_api.h"

namespace XRS {

class PresenterRenderLoop final : public RenderLoop {
 public:
  // The record for a surface, or null (an OpenGL context with the thread's default request).
  using RenderAPIProvider = std::function<zel::abi::RenderAPI*(PlatformSurface*)>;

  explicit PresenterRenderLoop(RenderAPIProvider provider);
  ~PresenterRenderLoop() override;

  RenderContext* createRenderContext(PlatformSurface* surface) override;
  bool destroyRenderContext(PlatformSurface* surface, RenderContext* context) override;
  bool begin(PlatformSurface* surface, RenderContext* context) override;
  bool end(PlatformSurface* surface, RenderContext* context, int* resizeNeeded) override;

 private:
  RenderAPIProvider provider_;
};

// Writes a context's objects into the record of its type (Vulkan, Direct3D 11 and 12); OpenGL and Metal
// records and a null record are left alone.
void fillBackRenderAPI(zel::abi::RenderAPI* api, RenderContext* context);

}  // namespace XRS
