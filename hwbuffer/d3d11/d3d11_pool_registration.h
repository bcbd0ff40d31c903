// The "D3D11" entry of the built-in pools: registerOnce("D3D11", ...); null where there is no Direct3D 11.
#pragma once

namespace zel::abi {

extern void (*const d3d11BufferPoolRegistration)();

}  // namespace zel::abi
