// GL and EGL pieces the Direct3D pools share for showing a Direct3D texture in OpenGL: a plain 2D texture
// of the current context, the EGL config of a texture-bindable pbuffer, a pbuffer over a Direct3D share
// handle or texture (ANGLE's client-buffer extensions), and EGLSurfaceInterop, which keeps such a pbuffer
// bound to the texture bound by the caller.
//
// Threads: the thread whose GL (and EGL) context is current. Ownership: a texture belongs to the caller,
// who deletes it once; EGLSurfaceInterop owns its pbuffer; Direct3D objects are borrowed.
#pragma once

#include "opengl/gl_types.h"

namespace XRB::opengl {
class Context;
}

namespace zel::d3d11 {

// A new 2D texture of the current context, linear filters, clamped edges, unbound again; 0 when none.
XRB::opengl::GLuint createGLTexture();
// One RGBA8 pbuffer config that binds RGBA textures, and whether it does (EGL_BIND_TO_TEXTURE_RGBA);
// false, logged, on an EGL error.
bool getEGLConfig(XRB::opengl::EGLConfig* config, XRB::opengl::EGLint* hasAlpha);
// A pbuffer of width x height over object (a share handle with EGL_ANGLE_d3d_share_handle_client_buffer,
// else a texture with EGL_ANGLE_d3d_texture_client_buffer); null, logged, without either or on an error.
XRB::opengl::EGLSurface eglPbufferFromD3D(const XRB::opengl::Context& ctx, void* object, int width, int height,
                                          XRB::opengl::EGLConfig config, bool alpha);

class EGLSurfaceInterop {
 public:
  EGLSurfaceInterop() = default;
  ~EGLSurfaceInterop();
  EGLSurfaceInterop(const EGLSurfaceInterop&) = delete;
  EGLSurfaceInterop& operator=(const EGLSurfaceInterop&) = delete;

  // Binds the pbuffer of object (made on first use, again for another object) to the bound texture;
  // a null object binds nothing and is true.
  bool bind(const XRB::opengl::Context& ctx, void* object, int width, int height);

 private:
  void dropSurface();

  void* object_ = nullptr;
  XRB::opengl::EGLint hasAlpha_ = 0;
  XRB::opengl::EGLConfig config_ = nullptr;
  bool haveConfig_ = false;
  XRB::opengl::EGLSurface pbuf_ = nullptr;
};

}  // namespace zel::d3d11
