// VideoFrame::from for an application's Direct3D 11 texture (or decoder output view) and Direct3D 9
// surface: the picture is wrapped by the caller's pool of its kind, else by a new one reached by name
// ("D3D11", "D3D9").
#include <windows.h>
#include <d3d11.h>
#include <d3d9.h>
#include <wrl/client.h>

#include <iostream>
#include <memory>

#include "d3d/d3d_log.h"
#include "d3d/dxgi_format_table.h"
#include "hwbuffer/d3d11/d3d11_buffer_pool.h"
#include "hwbuffer/d3d9/d3d9_buffer_pool.h"
#include "hwbuffer/import_pool_kind.h"
#include "zel/d3d_resources.h"
#include "zel/native_video_buffer.h"
#include "zel/video_frame.h"

namespace zel::abi {
namespace {

using Microsoft::WRL::ComPtr;

// The pool in *pool when it takes this kind (import_pool_kind.h; any other would read the record as one
// of its own), else a new pool of kind (kept in *pool when pool is given); null when there is none.
std::shared_ptr<NativeVideoBufferPool> importPool(std::shared_ptr<NativeVideoBufferPool>* pool, const char* kind,
                                                  bool (*ownClass)(const NativeVideoBufferPool&),
                                                  const char* kindText) {
  // A caller's pool of the wrong kind gives null and is left in place, not replaced by a new one.
  if (pool && *pool) return poolTakesKind(**pool, {ownClass(**pool), kind, kind, kindText}) ? *pool : nullptr;
  std::shared_ptr<NativeVideoBufferPool> made = NativeVideoBufferPool::create(kind);
  if (!made) {
    std::clog << LogLevel::Warning << "VideoFrame::from: no \"" << kind << "\" buffer pool" << std::endl;
    return nullptr;
  }
  // Stored before the resource itself has been examined, so a call that ends in an empty frame may
  // still leave a new pool here for the next one.
  if (pool) *pool = made;
  made->setNativeResource(nullptr, nullptr);
  return made;
}

bool isD3D11BufferPool(const NativeVideoBufferPool& pool) {
  // The pointer form of dynamic_cast gives null for another class, where the reference form would
  // throw.
  return dynamic_cast<const d3d11::D3D11BufferPool*>(&pool) != nullptr;
}

// A frame larger than its picture would have the host maps read rows and columns the texture lacks.
bool fitsPicture(int w, int h, UINT pictureW, UINT pictureH, const char* what) {
  // Both sizes are at least 1 by now. Equal sizes pass: 1920x1080 fits a 1920x1088 texture,
  // 1920x1090 does not.
  if (w <= int(pictureW) && h <= int(pictureH)) return true;
  std::clog << LogLevel::Warning << "VideoFrame::from: a frame of " << w << "x" << h << " is larger than its " << what
            << " of " << pictureW << "x" << pictureH << std::endl;
  return false;
}

VideoFrame wrap(NativeVideoBufferPool& pool, void* resource, int w, int h, PixelFormat format) {
  // The release function is empty, so the application gets no call when the frame lets go of the
  // resource.
  std::shared_ptr<NativeVideoBuffer> buffer = pool.getBuffer(resource, std::function<void()>());
  if (!buffer) {
    std::clog << LogLevel::Warning << "VideoFrame::from: the pool made no buffer for the resource" << std::endl;
    return VideoFrame();
  }
  return VideoFrame(w, h, VideoFormat(format), buffer, nullptr);
}

}  // namespace

VideoFrame VideoFrame::from(std::shared_ptr<NativeVideoBufferPool>* pool, const DX11Resource& res, int w, int h) {
  if (!res.resource) {
    std::clog << LogLevel::Warning << "VideoFrame::from: no Direct3D 11 resource" << std::endl;
    return VideoFrame();
  }
  std::shared_ptr<NativeVideoBufferPool> p = importPool(pool, "D3D11", isD3D11BufferPool, "Direct3D 11");
  if (!p) return VideoFrame();
  // Takes a reference of its own, so the resource stays alive during the queries below.
  ComPtr<ID3D11DeviceChild> child(res.resource);
  ComPtr<ID3D11Texture2D> texture;
  UINT slice = static_cast<UINT>(res.subresource);
  // The resource may be the texture itself or a decoder output view onto one. A view is followed
  // to its texture, and its own array slice then replaces res.subresource.
  if (FAILED(child.As(&texture))) {
    ComPtr<ID3D11VideoDecoderOutputView> view;
    const HRESULT hr = child.As(&view);
    // The comma operator logs first and then returns the empty frame, whatever the macro yields.
    if (FAILED(hr)) return ZEL_D3D_FAILED("from", "dc.As(&view)", hr), VideoFrame();
    ComPtr<ID3D11Resource> viewed;
    view->GetResource(&viewed);
    if (!viewed || FAILED(viewed.As(&texture))) {
      std::clog << LogLevel::Warning << "VideoFrame::from: the decoder view has no 2D texture" << std::endl;
      return VideoFrame();
    }
    D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC viewDesc{};
    view->GetDesc(&viewDesc);
    slice = viewDesc.Texture2D.ArraySlice;
  }
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  // Starts as unknown, so a DXGI format without a counterpart shows up as invalid below.
  VideoFormat format(PixelFormat::unknown);
  videoFormatFromDXGI(format, desc.Format);
  if (!format.isValid()) {
    std::clog << LogLevel::Warning << "VideoFrame::from: " << dxgiFormatName(desc.Format) << " has no pixel format"
              << std::endl;
    return VideoFrame();
  }
  // A size below 1 means the whole texture. Decoders often pad the height, as with 1088 rows for a
  // 1080-line picture, so a caller who wants just the picture passes 1080.
  if (w < 1) w = static_cast<int>(desc.Width);
  if (h < 1) h = static_cast<int>(desc.Height);
  if (!fitsPicture(w, h, desc.Width, desc.Height, "texture")) return VideoFrame();
  // A fresh record is built because texture and slice may come from the view rather than from res.
  // It is a local, so the pool must have read it by the time getBuffer returns.
  DX11Resource record;
  record.resource = texture.Get();
  record.subresource = static_cast<int32_t>(slice);
  return wrap(*p, &record, w, h, format.format());
}

VideoFrame VideoFrame::from(std::shared_ptr<NativeVideoBufferPool>* pool, const DX9Resource& res, int w, int h) {
  if (!res.surface) {
    std::clog << LogLevel::Warning << "VideoFrame::from: no Direct3D 9 surface" << std::endl;
    return VideoFrame();
  }
  std::shared_ptr<NativeVideoBufferPool> p = importPool(pool, "D3D9", isD3D9BufferPool, "Direct3D 9");
  if (!p) return VideoFrame();
  D3DSURFACE_DESC desc{};
  const HRESULT hr = res.surface->GetDesc(&desc);
  if (FAILED(hr)) return ZEL_D3D_FAILED("from", "surface->GetDesc(&desc)", hr), VideoFrame();
  PixelFormat format = nv12;
  // Direct3D 9 has no named constants for these formats; the FourCC itself serves as the D3DFORMAT
  // value.
  if (desc.Format == static_cast<D3DFORMAT>(MAKEFOURCC('P', '0', '1', '0'))) format = p010le;
  if (desc.Format == static_cast<D3DFORMAT>(MAKEFOURCC('P', '0', '1', '6'))) format = p016le;
  if (w < 1) w = static_cast<int>(desc.Width);
  if (h < 1) h = static_cast<int>(desc.Height);
  if (!fitsPicture(w, h, desc.Width, desc.Height, "surface")) return VideoFrame();
  // The surface pointer is passed as it is: a Direct3D 9 surface is one picture, so no slice has
  // to travel with it.
  return wrap(*p, res.surface, w, h, format);
}

}  // namespace zel::abi
