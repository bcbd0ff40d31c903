// Registers the "D3D11" pool ("D3D11" entry of the built-in pools). Without Direct3D (Linux) it registers
// nothing.
#pragma once

namespace zel {

void registerD3D11BufferPool();

}  // namespace zel
