// What the "D3D11" pool keeps in each OpenGL context it maps into: the mechanisms still to try, the
// textures the picture is shown through, the WGL_NV_DX_interop2 handles, and for EGL (ANGLE) contexts the
// display, its Direct3D 11 device, the EGL stream with its entry points and the pbuffer binding. Released on
// the context's thread before the context goes, whether or not the pool still lives. Windows only.
//
// Threads: the context's thread. Ownership: the context owns the record (through the pool's
// Context::Local); the record holds references to the devices and textures it names, and owns the stream
// and the pbuffer binding.
#pragma once

#include <windows.h>
#include <d3d11.h>
#include <wrl/client.h>

#include <cstdint>
#include <memory>

#include "hwbuffer/d3d11/egl_stream_entries.h"
#include "hwbuffer/d3d11/egl_surface_interop.h"
#include "opengl/gl_types.h"

namespace zel::d3d11 {

struct GLContextResources {
  // Mechanism bits still to try in this context.
  static constexpr int32_t kEGLStream = 1, kEGLPbuffer = 2, kWGL = 4, kHostOnly = 8;

  uint8_t hdrMetadataSet = 0;
  int32_t modes = kEGLStream | kEGLPbuffer | kWGL | kHostOnly;
  XRB::opengl::GLuint tex[2] = {0, 0};
  Microsoft::WRL::ComPtr<ID3D11Device> decoderDevice;
  Microsoft::WRL::ComPtr<ID3D11Device> wglDevice;
  Microsoft::WRL::ComPtr<ID3D11Device> gfxDevice;  // the device behind the EGL display
  // EGLStream: a texture of gfxDevice the picture is copied into when the decoder's cannot be posted, and
  // the same texture opened on the decoder device.
  Microsoft::WRL::ComPtr<ID3D11Texture2D> streamTexture;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> streamTextureOnDecoder;
  XRB::opengl::EGLDisplay display = nullptr;  // null for a context that is not EGL's
  std::unique_ptr<EGLSurfaceInterop> pbuffer;
  EGLStreamKHR stream = nullptr;
  EglStreamEntries egl;
  XRB::opengl::EGLint subresourceKey = 0x33AB;  // EGL_D3D_TEXTURE_SUBRESOURCE_ID_ANGLE, or the older 0x3AAB
  bool frameAcquired = false;                   // a posted frame is held by the consumer until unmap(2)
  HANDLE interopDevice = nullptr;
  HANDLE interopObject = nullptr;
};

// The release run by the context: destroys the stream and the pbuffer binding, unlocks, unregisters and
// closes the interop, deletes the textures (once: nothing else deletes them), then the record.
void releaseGLContextResources(GLContextResources* resources);

}  // namespace zel::d3d11
