// An application's side of a Direct3D 11 draw: a device of its own (or none when Direct3D 11 is missing)
// with an RGBA render target of a chosen size and its view, read back as RGBA rows. Windows only.
//
// Threads: the test's thread. Ownership: the target owns its device, context, texture and view.
#pragma once

#include <d3d11.h>
#include <wrl/client.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "d3d/d3d11_device.h"

namespace zel::test {

struct D3D11ApplicationTarget {
  D3D11ApplicationTarget(int w, int h) : width(w), height(h) {
    device = createD3D11Device(nullptr, 0, 0xb000, 0);
    if (!device) return;
    device->GetImmediateContext(&context);
    D3D11_TEXTURE2D_DESC desc = {static_cast<UINT>(w), static_cast<UINT>(h), 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0},
                                 D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0, 0};
    if (FAILED(device->CreateTexture2D(&desc, nullptr, &texture)) ||
        FAILED(device->CreateRenderTargetView(texture.Get(), nullptr, &view)))
      device.Reset();
  }
  // Rows of RGBA pixels, top row first; empty when the read-back failed.
  std::vector<uint8_t> readBack() const {
    D3D11_TEXTURE2D_DESC desc = {};
    texture->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    Microsoft::WRL::ComPtr<ID3D11Texture2D> staging;
    if (FAILED(device->CreateTexture2D(&desc, nullptr, &staging))) return {};
    context->CopyResource(staging.Get(), texture.Get());
    D3D11_MAPPED_SUBRESOURCE m = {};
    if (FAILED(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &m))) return {};
    const size_t row = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> out(row * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
      std::memcpy(&out[row * static_cast<size_t>(y)], static_cast<const uint8_t*>(m.pData) + y * m.RowPitch, row);
    context->Unmap(staging.Get(), 0);
    return out;
  }

  int width, height;
  Microsoft::WRL::ComPtr<ID3D11Device> device;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> context;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> texture;
  Microsoft::WRL::ComPtr<ID3D11RenderTargetView> view;
};

}  // namespace zel::test
