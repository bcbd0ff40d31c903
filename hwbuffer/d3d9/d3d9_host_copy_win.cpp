/*
 * Reads a Direct3D 9 surface back into host memory. The surface format selects a plane layout, the
 * layout and the lock's pitch give the byte count, and one memcpy takes all planes while the
 * surface is locked. Plane pointers, strides and sizes are then set from that copy, so they stay
 * valid only until the caller resizes or reuses the store.
 */
#include "hwbuffer/d3d9/d3d9_host_copy.h"

#include <cstring>
#include <iostream>

#include "core/log.h"
#include "zel/log.h"

namespace zel::abi {
namespace {

constexpr const char* kToHost = "zel::abi::D3D9NativeBufferPool::transfer_to_host";
constexpr FailureSite kGetDesc{"surface->GetDesc(&desc)", 407, kToHost};
constexpr FailureSite kLock{"surface->LockRect(&lr, nullptr, 0x00000010L)", 409, kToHost};
constexpr FailureSite kUnlock{"surface->UnlockRect()", 428, kToHost};

// Video formats such as NV12 have no name in D3DFORMAT; drivers report them as four character
// codes cast to it.
constexpr D3DFORMAT fourcc(char a, char b, char c, char d) {
  return static_cast<D3DFORMAT>(MAKEFOURCC(a, b, c, d));
}

}  // namespace

D3D9PlaneLayout d3d9PlaneLayout(D3DFORMAT format, UINT height) {
  D3D9PlaneLayout l;
  // Rounds up so that an odd height keeps its last chroma row: 1080 gives 540, 1081 gives 541.
  const UINT chromaRows = (height + 1) / 2;
  if (format == fourcc('N', 'V', '1', '2')) {
    l = {PixelFormat::nv12, 2, {height, chromaRows}};
  } else if (format == fourcc('P', '0', '1', '0')) {
    l = {PixelFormat::p010le, 2, {height, chromaRows}};
  } else if (format == fourcc('P', '0', '1', '6')) {
    l = {PixelFormat::p016le, 2, {height, chromaRows}};
  } else if (format == D3DFMT_X8R8G8B8) {
    l = {PixelFormat::bgr0, 1, {height, 0}};
  } else if (format == D3DFMT_A8R8G8B8) {
    l = {PixelFormat::bgra, 1, {height, 0}};
  }
  return l;
}

bool copySurfaceToHost(IDirect3DSurface9* surface, MapParameter* param, std::vector<uint8_t>* store,
                       uint8_t* planes[4]) {
  D3DSURFACE_DESC desc{};
  HRESULT hr = surface->GetDesc(&desc);
  if (FAILED(hr)) return logSystemFailure(LogLevel::Debug, kGetDesc, uint32_t(hr)), false;
  const D3D9PlaneLayout layout = d3d9PlaneLayout(desc.Format, desc.Height);
  // Tested before locking, so an unserved format returns with no lock to undo.
  if (layout.format == PixelFormat::unknown) {
    std::clog << LogLevel::Debug << "D3D9 pool: no host map of surface format " << std::hex << "0x"
              << uint32_t(desc.Format) << std::dec << std::endl;
    return false;
  }
  D3DLOCKED_RECT lr{};
  hr = surface->LockRect(&lr, nullptr, D3DLOCK_READONLY);
  if (FAILED(hr)) return logSystemFailure(LogLevel::Debug, kLock, uint32_t(hr)), false;
  const size_t pitch = size_t(lr.Pitch);
  // For NV12 with height 1080 and pitch 2048 this is 2211840 and 1105920 bytes, 3317760 in all. A
  // one-plane format has rows[1] of 0 and adds nothing.
  const size_t sizes[2] = {pitch * layout.rows[0], pitch * layout.rows[1]};
  // The planes of a locked surface follow each other at the pitch, the second after height rows.
  store->resize(sizes[0] + sizes[1]);
  std::memcpy(store->data(), lr.pBits, store->size());
  hr = surface->UnlockRect();
  // Only logged: the pixels are already in store, so the copy is still good.
  if (FAILED(hr)) logSystemFailure(LogLevel::Debug, kUnlock, uint32_t(hr));
  const VideoFormat format(layout.format);
  // Planes the format lacks read as null.
  for (int i = 0; i < 4; ++i) planes[i] = nullptr;
  for (int i = 0; i < layout.planeCount; ++i) {
    // Chroma starts right after the luma rows, padding included, and has the same stride because
    // the pitch covers the whole surface.
    planes[i] = store->data() + (i == 0 ? 0 : sizes[0]);
    param->stride[i] = int32_t(pitch);
  }
  param->format = layout.format;
  // The copy holds the surface's rows and columns, no more.
  if (param->width[0] < 1 || param->width[0] > int32_t(desc.Width)) param->width[0] = int32_t(desc.Width);
  if (param->height[0] < 1 || param->height[0] > int32_t(desc.Height)) param->height[0] = int32_t(desc.Height);
  // Runs after the clamp above, so the chroma sizes follow the final luma size and not the one
  // asked for.
  for (int i = 1; i < layout.planeCount; ++i) {
    param->width[i] = format.width(param->width[0], i);
    param->height[i] = format.height(param->height[0], i);
  }
  return true;
}

}  // namespace zel::abi
