// The application's Direct3D pictures that VideoFrame::from wraps as frames and VideoFrame::get fills:
// a Direct3D 11 texture (or video decoder output view) with its array slice, and a Direct3D 9 surface.
//
// Threads: plain values, read during the call.
// Ownership: the resources stay the application's; the library takes its own references while it uses
// them and none when a call fails.
#pragma once

#include <cstdint>

struct ID3D11DeviceChild;
struct ID3D11Texture2D;
struct IDirect3DSurface9;

namespace zel::abi {

struct DX11Resource {
  ID3D11DeviceChild* resource = nullptr;  // an ID3D11Texture2D or an ID3D11VideoDecoderOutputView
  int32_t subresource = 0;                // array slice; a decoder view gives its own
  ID3D11Texture2D* planes[4] = {};        // filled by VideoFrame::get: one texture a plane
  int32_t planeCount = 0;
};

struct DX9Resource {
  IDirect3DSurface9* surface = nullptr;
};

}  // namespace zel::abi
