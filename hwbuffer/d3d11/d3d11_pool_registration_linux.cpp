#include "hwbuffer/d3d11/d3d11_pool_registration.h"

namespace zel::abi {

// No Direct3D here: "D3D11" stays unregistered, so VideoFrame::from of a DX11Resource finds no pool.
void (*const d3d11BufferPoolRegistration)() = nullptr;

}  // namespace zel::abi
