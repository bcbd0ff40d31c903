// An EGL pbuffer over a Direct3D share handle (the EGL_ANGLE_d3d_share_handle_client_buffer way), bound to
// a GL texture of the current EGL context. Windows only.
//
// Threads: the thread whose EGL context is current, for every call and for the destruction.
// Ownership: the binding owns its pbuffer (destroyed with it); the texture and the handle stay the caller's.
#pragma once

#include <windows.h>

#include <cstdint>

#include "opengl/gl_types.h"

namespace zel::abi {

class EglSharePbuffer {
 public:
  EglSharePbuffer() = default;
  ~EglSharePbuffer();
  EglSharePbuffer(const EglSharePbuffer&) = delete;
  EglSharePbuffer& operator=(const EglSharePbuffer&) = delete;

  // Makes a width x height pbuffer over handle on the current display and binds it to the texture bound to
  // GL_TEXTURE_2D; false, logged, when a step fails.
  bool bind(HANDLE handle, uint32_t width, uint32_t height);

 private:
  XRB::opengl::EGLDisplay display_ = nullptr;
  XRB::opengl::EGLSurface surface_ = nullptr;
};

}  // namespace zel::abi
