// What the Direct3D layer installs at load (the load sequence's "render contexts" step): the Windows
// Runtime dispatching behind the render core's UI-thread hook, and the creators of render API types 4
// (Direct3D 11) and 5 (Direct3D 12), and the video renderers' registrations. Without Direct3D they do nothing.
#pragma once

namespace zel::d3d {

void installUIThreadDispatcher();
void installD3DRenderContextCreators();
// The registration of the Direct3D 11 video renderer for the load step "video renderers"; null without
// Direct3D.
void (*d3d11RendererRegistration())();
// The same for the Direct3D 12 video renderer.
void (*d3d12RendererRegistration())();

}  // namespace zel::d3d
