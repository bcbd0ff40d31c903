// Small helpers of the Direct3D tests (Wine's real devices and the stand-ins). Windows only.
#pragma once

#include <windows.h>
#include <d3d11.h>
#include <wrl/client.h>

#include "d3d/d3d11_device.h"
#include "d3d/dxgi_values.h"

namespace zel::test {

// The references others hold to object, beside the caller's.
inline ULONG referencesOf(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// One mip level, one sample, default usage.
inline D3D11_TEXTURE2D_DESC textureDesc(UINT w, UINT h, UINT array, DXGI_FORMAT format, UINT bind, UINT misc = 0) {
  D3D11_TEXTURE2D_DESC d{};
  d.Width = w;
  d.Height = h;
  d.MipLevels = 1;
  d.ArraySize = array;
  d.Format = format;
  d.SampleDesc.Count = 1;
  d.Usage = D3D11_USAGE_DEFAULT;
  d.BindFlags = bind;
  d.MiscFlags = misc;
  return d;
}

inline Microsoft::WRL::ComPtr<ID3D11Device> wineDevice() {
  return createD3D11Device(nullptr, -1, d3d::Level_12_1, 0);
}

}  // namespace zel::test
