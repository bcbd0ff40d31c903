// The OpenGL side of the "D3D9" pool: per GL context, a texture showing the pool's shared render target,
// through an EGL pbuffer made from the target's share handle (EGL contexts) or through WGL_NV_DX_interop.
// A path that fails in a context is not tried there again. Windows only.
//
// Threads: map runs on the thread whose GL context is current, under the pool's lock (one consumer maps a
// pool's buffers at a time). The per-context resources are released on their context's thread when it is
// destroyed, or when this interop is gone at that context's next use.
// Ownership: the interop owns the per-context resources (texture, pbuffer, WGL device and object); the
// render target stays the pool's.
#pragma once

#include <windows.h>
#include <d3d9.h>

#include <cstdint>
#include <memory>

#include "zel/native_video_buffer.h"

namespace zel::abi {

// The pool's shared render target for OpenGL consumers.
class D3D9SharedTarget {
 public:
  struct Target {
    IDirect3DDevice9* device = nullptr;
    IDirect3DSurface9* surface = nullptr;
    HANDLE handle = nullptr;
    uint32_t width = 0, height = 0;
    uint64_t generation = 0;  // changes whenever the target is made anew
  };
  virtual ~D3D9SharedTarget() = default;
  // The target for a picture of picture's size (even-sized, made or re-made on need); false when none.
  virtual bool target(IDirect3DSurface9* picture, Target* out) = 0;
  // Whether the target holds holder's picture now.
  virtual bool holds(const void* holder) const = 0;
  // StretchRect of width x height of picture into the target, the wait for it, and the target's new holder;
  // false (logged with the path's line) on failure.
  virtual bool copy(IDirect3DSurface9* picture, const void* holder, int width, int height, bool wgl) = 0;
};

class D3D9GLInterop {
 public:
  D3D9GLInterop();
  ~D3D9GLInterop();
  D3D9GLInterop(const D3D9GLInterop&) = delete;
  D3D9GLInterop& operator=(const D3D9GLInterop&) = delete;

  // The texture of the current context showing holder's picture; the copy is made only when the target
  // holds another picture. Null without a current context or when both paths fail.
  GLMapResult* map(D3D9SharedTarget& target, IDirect3DSurface9* picture, const void* holder, GLMapResult* result,
                   MapParameter* param);

 private:
  class Private;
  std::unique_ptr<Private> d_;
};

}  // namespace zel::abi
