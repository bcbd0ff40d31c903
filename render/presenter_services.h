// What the presenter reaches outside render/ by pointer: the OpenGL layer's context and resolver calls,
// which the load sequence installs, and the maker of the render loop for surfaces it owns, which tests
// replace by a loop with fake contexts.
//
// Threads: the setters run in the load sequence or in a test before any presenter exists; the getters on
// any thread.
// Ownership: plain function pointers; the loop a maker returns belongs to the presenter that asked.
#pragma once

#include <memory>

#include "render/surface/presenter_render_loop.h"
#include "zel/render_api.h"

namespace zel {

struct PresenterGLHooks {
  // Releases what the library keeps for the calling thread's current context; false without one.
  bool (*destroyCurrentContext)() = nullptr;
  // Installs the application's GL lookup for (name, opaque); a null function removes it.
  void (*setForeignResolver)(abi::GLRenderAPI::ProcAddressFunction lookup, void* opaque) = nullptr;
};

void setPresenterGLHooks(const PresenterGLHooks& hooks);
PresenterGLHooks presenterGLHooks();

using PresenterLoopMaker = std::unique_ptr<XRS::RenderLoop> (*)(XRS::PresenterRenderLoop::RenderAPIProvider);
// Null restores the PresenterRenderLoop.
void setPresenterLoopMaker(PresenterLoopMaker maker);
std::unique_ptr<XRS::RenderLoop> makePresenterLoop(XRS::PresenterRenderLoop::RenderAPIProvider provider);

}  // namespace zel
