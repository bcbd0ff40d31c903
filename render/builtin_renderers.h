// The built-in video renderers live in folders above render/ (opengl/, d3d/, vulkan/). The load sequence
// hands render/ their registration functions; the first VideoRenderer::create runs them once, in the
// order OpenGL, Direct3D 11, Direct3D 12, Vulkan. A null entry registers nothing. A built-in takes only a
// type nobody registered before: an application's renderer registered ahead of the first create stays.
//
// Threads: the setter runs in the load sequence (tests may call it before the first create); the
// registrations run under one-time initialisation on the thread of the first create.
#pragma once

namespace zel {

struct BuiltinRendererRegistrations {
  void (*openGL)() = nullptr;
  void (*d3d11)() = nullptr;
  void (*d3d12)() = nullptr;
  void (*vulkan)() = nullptr;
};

void setBuiltinRendererRegistrations(const BuiltinRendererRegistrations& registrations);
// Runs them on the first call only.
void registerBuiltinRenderersOnce();
// True on the thread running the built-in registrations, while they run.
bool registeringBuiltinRenderers();

}  // namespace zel
