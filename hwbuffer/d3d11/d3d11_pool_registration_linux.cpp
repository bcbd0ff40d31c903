#include "hwbuffer/d3d11/d3d11_pool_registration.h"

namespace zel {

// No Direct3D here: "D3D11" stays unregistered, so VideoFrame::from of a DX11Resource finds no pool.
void registerD3D11BufferPool() {}

}  // namespace zel
