/*
 * Holds process-wide function pointers in atomics and supplies a default render loop when no maker
 * is set. The two GL hooks are stored and loaded separately, so a getter running beside the setter
 * could see a mixed pair.
 */
#include "render/presenter_services.h"

#include <atomic>
#include <utility>

namespace zel {
namespace {
// Constant-initialised: the load sequence may run before other static objects.
std::atomic<bool (*)()> g_destroyCurrent{nullptr};
std::atomic<void (*)(abi::GLRenderAPI::ProcAddressFunction, void*)> g_setResolver{nullptr};
std::atomic<PresenterLoopMaker> g_loopMaker{nullptr};
}  // namespace

void setPresenterGLHooks(const PresenterGLHooks& hooks) {
  g_destroyCurrent.store(hooks.destroyCurrentContext);
  g_setResolver.store(hooks.setForeignResolver);
}

PresenterGLHooks presenterGLHooks() { return {g_destroyCurrent.load(), g_setResolver.load()}; }

void setPresenterLoopMaker(PresenterLoopMaker maker) { g_loopMaker.store(maker); }

std::unique_ptr<XRS::RenderLoop> makePresenterLoop(XRS::PresenterRenderLoop::RenderAPIProvider provider) {
  // Loaded once into a local, so the pointer tested is the pointer called.
  if (PresenterLoopMaker maker = g_loopMaker.load()) return maker(std::move(provider));
  return std::make_unique<XRS::PresenterRenderLoop>(std::move(provider));
}

}  // namespace zel
