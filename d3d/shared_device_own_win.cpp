// The library's own shared device: the default adapter's best level, no flags.
#include "d3d/d3d11_device.h"
#include "d3d/dxgi_values.h"
#include "d3d/shared_device.h"

namespace zel {

void* createOwnSharedD3D11Device() {
  return createD3D11Device(nullptr, 0, d3d::Level_12_1, 0).Detach();
}

}  // namespace zel
