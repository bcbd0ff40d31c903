// What the "D3D11" pool keeps in each OpenGL context it maps into: the mechanisms still to try, the
// texture the shared BGRA picture is registered as, and the WGL_NV_DX_interop2 handles. Released on the
// context's thread before the context goes, whether or not the pool still lives. Windows only.
//
// Threads: the context's thread. Ownership: the context owns the record (through the pool's
// Context::Local); the record holds references to the devices it names.
#pragma once

#include <windows.h>
#include <d3d11.h>
#include <wrl/client.h>

#include <cstdint>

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
  HANDLE interopDevice = nullptr;
  HANDLE interopObject = nullptr;
};

// The release run by the context: unlocks, unregisters and closes the interop, deletes the textures (once:
// nothing else deletes them), then the record.
void releaseGLContextResources(GLContextResources* resources);

}  // namespace zel::d3d11
