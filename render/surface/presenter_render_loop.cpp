// The presenter's render loop: context creation by render-API type.
#include "render/surface/presenter_render_loop.h"

#include <iostream>
#include <utility>

#include "zel/log.h"

namespace XRS {

PresenterRenderLoop::PresenterRenderLoop(RenderAPIProvider provider) : provider_(std::move(provider)) {}

PresenterRenderLoop::~PresenterRenderLoop() {
  // The contexts must go while this object's operations still exist.
  stop();
  run();
}

RenderContext* PresenterRenderLoop::createRenderContext(PlatformSurface* surface) {
  std::clog << zel::abi::LogLevel::Warning << "createRenderContext of surface " << surface
            << ": no graphics back-end can create a context yet" << std::endl;
  return nullptr;
}

bool PresenterRenderLoop::destroyRenderContext(PlatformSurface*, RenderContext* context) {
  std::clog << zel::abi::LogLevel::Debug << "destroyRenderContext: " << context << std::endl;
  delete context;
  return true;
}

bool PresenterRenderLoop::begin(PlatformSurface*, RenderContext* context) { return context && context->begin(); }

bool PresenterRenderLoop::end(PlatformSurface*, RenderContext* context, int* resizeNeeded) {
  if (!context) return false;
  context->end(resizeNeeded);
  return true;
}

void fillBackRenderAPI(zel::abi::RenderAPI*, RenderContext*) {}

}  // namespace XRS
