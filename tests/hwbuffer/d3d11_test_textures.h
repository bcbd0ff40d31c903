// Pictures of the "D3D11" pool tests on Wine's Direct3D 11: B8G8R8A8 texture arrays whose rows carry a
// pattern, the check of mapped rows against it, and the wrapping of a slice as a pool buffer. Windows only.
#pragma once

#include <windows.h>
#include <d3d11.h>
#include <wrl/client.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "tests/d3d/wine_d3d.h"
#include "zel/d3d_resources.h"
#include "zel/native_video_buffer.h"

namespace zel::test {

// Every byte of row r of slice s is (r + 3 s + seed) & 0xff.
inline uint8_t rowPattern(UINT row, UINT slice, int seed) { return static_cast<uint8_t>(row + 3 * slice + seed); }

inline Microsoft::WRL::ComPtr<ID3D11Texture2D> patternedBGRA(ID3D11Device* dev, UINT w, UINT h, UINT slices,
                                                             int seed) {
  const D3D11_TEXTURE2D_DESC d = textureDesc(w, h, slices, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
  Microsoft::WRL::ComPtr<ID3D11Texture2D> t;
  if (FAILED(dev->CreateTexture2D(&d, nullptr, t.GetAddressOf()))) return nullptr;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> ctx;
  dev->GetImmediateContext(ctx.GetAddressOf());
  std::vector<uint8_t> rows(static_cast<size_t>(w) * 4 * h);
  for (UINT s = 0; s < slices; ++s) {
    for (UINT r = 0; r < h; ++r)
      std::memset(rows.data() + static_cast<size_t>(r) * w * 4, rowPattern(r, s, seed), static_cast<size_t>(w) * 4);
    ctx->UpdateSubresource(t.Get(), D3D11CalcSubresource(0, s, 1), nullptr, rows.data(), w * 4, 0);
  }
  return t;
}

// The first row of a mapped w x h picture that differs from the pattern; -1 when none does.
inline int firstWrongRow(const uint8_t* data, int pitch, int w, int h, UINT slice, int seed) {
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w * 4; ++x)
      if (data[static_cast<size_t>(r) * pitch + x] != rowPattern(static_cast<UINT>(r), slice, seed)) return r;
  return -1;
}

inline std::shared_ptr<abi::NativeVideoBuffer> wrapSlice(abi::NativeVideoBufferPool& pool, ID3D11Texture2D* t,
                                                         int slice, std::function<void()> release = {}) {
  abi::DX11Resource r;
  r.resource = t;
  r.subresource = slice;
  return pool.getBuffer(&r, std::move(release));
}

}  // namespace zel::test
