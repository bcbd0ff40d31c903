// The presenter's render loop: context creation by render-API type.
#include "render/surface/presenter_render_loop.h"

#include <iostream>
#include <utility>

#include "core/format_string.h"
#include "core/thread_name.h"
#include "render/surface/render_context_creators.h"
#include "zel/log.h"

namespace XRS {

using zel::abi::LogLevel;
using zel::abi::RenderAPI;

PresenterRenderLoop::PresenterRenderLoop(RenderAPIProvider provider) : provider_(std::move(provider)) {}

PresenterRenderLoop::~PresenterRenderLoop() {
  // The contexts must go while this object's operations still exist.
  stop();
  run();
}

RenderContext* PresenterRenderLoop::createRenderContext(PlatformSurface* surface) {
  zel::setThreadName("zel.render");
  RenderAPI* api = provider_ ? provider_(surface) : nullptr;
  const int type = api ? static_cast<int>(api->type()) : RenderAPI::OpenGL;
  std::clog << LogLevel::Info
            << zel::formatString("createRenderContext of RenderAPI::Type %d from surface %p with extra native res %p",
                                 type, static_cast<void*>(surface), surface->extraResource())
            << std::endl;
  // OpenGL draws to the surface's GL window, Direct3D to its native handle; Metal has no context here, and
  // Vulkan takes whatever handle the surface has.
  switch (type) {
    case RenderAPI::OpenGL:
      if (!surface->glWindowHandle()) return nullptr;
      break;
    case RenderAPI::D3D11:
    case RenderAPI::D3D12:
      if (!surface->nativeHandle()) return nullptr;
      break;
    case RenderAPI::Vulkan:
      if (!api) return nullptr;
      break;
    default:
      return nullptr;
  }
  const RenderContextCreator create = renderContextCreator(type);
  if (!create) {
    std::clog << LogLevel::Warning << "createRenderContext: this build has no context for RenderAPI::Type " << type
              << std::endl;
    return nullptr;
  }
  RenderContext* context = create(surface, api);
  if (context) fillBackRenderAPI(api, context);
  return context;
}

bool PresenterRenderLoop::destroyRenderContext(PlatformSurface*, RenderContext* context) {
  std::clog << LogLevel::Debug << "destroyRenderContext: " << static_cast<void*>(context) << std::endl;
  delete context;
  return true;
}

bool PresenterRenderLoop::begin(PlatformSurface*, RenderContext* context) { return context && context->begin(); }

bool PresenterRenderLoop::end(PlatformSurface*, RenderContext* context, int* resizeNeeded) {
  if (!context) return false;
  context->end(resizeNeeded);
  return true;
}

}  // namespace XRS
