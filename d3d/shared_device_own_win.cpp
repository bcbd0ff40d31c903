// The library's own shared device: a new device on the first adapter at its best level, no flags (never
// the shared device it is about to replace).
#include "d3d/d3d11_device.h"
#include "d3d/dxgi_adapter.h"
#include "d3d/dxgi_values.h"
#include "d3d/shared_device.h"

namespace zel {

void* createOwnSharedD3D11Device() {
  ComPtr<IDXGIFactory> factory = createDXGIFactory();
  return createNewD3D11Device(factory.Get(), 0, d3d::Level_12_1, 0).Detach();
}

}  // namespace zel
