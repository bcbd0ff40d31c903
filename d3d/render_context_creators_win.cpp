// The render loop's creators of render API types 4 (Direct3D 11) and 5 (Direct3D 12).
#include "d3d/d3d11_render_context.h"
#include "d3d/d3d12_render_context.h"
#include "d3d/load_hooks.h"
#include "render/surface/render_context_creators.h"

namespace zel::d3d {

namespace {

// The context for the surface with the record's options (defaults for another record or none); none when
// it got no swap chain (no device, a surface that is no window), so the render loop sees the failure at once.
template <class Context, class Options>
XRS::RenderContext* createContext(XRS::PlatformSurface* surface, abi::RenderAPI* record, abi::RenderAPI::Type type) {
  Options defaults;
  const Options& options = record && record->type() == type ? *static_cast<const Options*>(record) : defaults;
  auto* context = new Context(surface, options);
  if (context->swapChain()) return context;
  delete context;
  return nullptr;
}

}  // namespace

void installD3DRenderContextCreators() {
  XRS::setRenderContextCreator(abi::RenderAPI::D3D11, [](XRS::PlatformSurface* surface, abi::RenderAPI* record) {
    return createContext<D3D11Context, abi::D3D11RenderAPI>(surface, record, abi::RenderAPI::D3D11);
  });
  XRS::setRenderContextCreator(abi::RenderAPI::D3D12, [](XRS::PlatformSurface* surface, abi::RenderAPI* record) {
    return createContext<D3D12Context, abi::D3D12RenderAPI>(surface, record, abi::RenderAPI::D3D12);
  });
}

}  // namespace zel::d3d
