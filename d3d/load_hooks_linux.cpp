/*
 * Stubs for a platform without Direct3D: installers do nothing, registrations return null.
 */
#include "d3d/load_hooks.h"

namespace zel::d3d {

void installUIThreadDispatcher() {}
void installD3DRenderContextCreators() {}
void (*d3d11RendererRegistration())() { return nullptr; }
void (*d3d12RendererRegistration())() { return nullptr; }

}  // namespace zel::d3d
