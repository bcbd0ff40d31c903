#include "d3d/load_hooks.h"

namespace zel::d3d {

void installUIThreadDispatcher() {}
void installD3DRenderContextCreators() {}

}  // namespace zel::d3d
