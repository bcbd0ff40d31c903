// The B8G8R8A8 committed texture that stands in for Direct3D 12 decoder output (Wine makes no NV12
// resources): for the "D3D12" pool's tests, the stand-in va.dll and the pools benchmark. Windows only.
//
// Threads: the caller's. Ownership: *out carries one reference for the caller.
#pragma once

#include <windows.h>
#include <d3d12.h>

namespace zel::test {

// A width x height B8G8R8A8 texture in the default heap, in the common state (*out set on success).
inline HRESULT createBgraTexture(ID3D12Device* device, UINT64 width, UINT height, ID3D12Resource** out) {
  D3D12_HEAP_PROPERTIES heap{};
  heap.Type = D3D12_HEAP_TYPE_DEFAULT;
  D3D12_RESOURCE_DESC d{};
  d.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  d.Width = width;
  d.Height = height;
  d.DepthOrArraySize = 1;
  d.MipLevels = 1;
  d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  d.SampleDesc.Count = 1;
  return device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &d, D3D12_RESOURCE_STATE_COMMON, nullptr,
                                         __uuidof(ID3D12Resource), reinterpret_cast<void**>(out));
}

}  // namespace zel::test
