// Small helpers of the Direct3D tests that run on Wine's real devices. Windows only.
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

inline Microsoft::WRL::ComPtr<ID3D11Device> wineDevice() {
  return createD3D11Device(nullptr, -1, d3d::Level_12_1, 0);
}

}  // namespace zel::test
