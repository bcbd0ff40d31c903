// A Direct3D 9Ex "decoder" for the "D3D9" pool's tests (Windows only): its offscreen plain surfaces stand
// in for decoder output, which Wine cannot make.
//
// Threads: the test's thread. Ownership: the caller owns the surfaces.
#pragma once

#include <windows.h>
#include <d3d9.h>
#include <wrl/client.h>

#include "d3d/d3d9_device.h"

namespace zel::test {

inline const D3DFORMAT kSurfaceNV12 = static_cast<D3DFORMAT>(MAKEFOURCC('N', 'V', '1', '2'));

struct Decoder9 {
  D3D9::Manager manager;
  bool ok = manager.ensureDevice(nullptr, 0);

  Microsoft::WRL::ComPtr<IDirect3DSurface9> surface(D3DFORMAT format, UINT w, UINT h) {
    Microsoft::WRL::ComPtr<IDirect3DSurface9> s;
    if (ok) manager.device()->CreateOffscreenPlainSurface(w, h, format, D3DPOOL_DEFAULT, &s, nullptr);
    return s;
  }
};

}  // namespace zel::test
