// The host copy of a Direct3D 9 surface: which surface formats a host consumer can read, where their
// planes are in a locked surface, and the copy itself (taken under a read-only lock, unlocked at once).
// Windows only.
//
// Threads: the mapping thread; nothing is kept here.
// Ownership: the copy lives in the caller's store; planes point into it.
#pragma once

#include <windows.h>
#include <d3d9.h>

#include <cstdint>
#include <vector>

#include "zel/native_video_buffer.h"

namespace zel::abi {

// The planes of a surface format: the pixel format, the count of planes and each plane's rows for a
// surface of height rows. format unknown for a surface format no host consumer is served.
struct D3D9PlaneLayout {
  PixelFormat format = PixelFormat::unknown;
  int planeCount = 0;
  UINT rows[2] = {0, 0};
};
D3D9PlaneLayout d3d9PlaneLayout(D3DFORMAT format, UINT height);

// Copies surface into store (resized; memory it already has is reused) and points planes (and param's format, sizes and strides) at it; false,
// logged, on failure or an unserved format. Sizes asked beyond the surface's (or below 1) become the surface's.
bool copySurfaceToHost(IDirect3DSurface9* surface, MapParameter* param, std::vector<uint8_t>* store,
                       uint8_t* planes[4]);

}  // namespace zel::abi
