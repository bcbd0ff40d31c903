// XRB::opengl::platform::ContextEGL: the EGL platform context (OpenGL ES or OpenGL), on a window surface,
// a 1 x 1 pbuffer or no surface, sharing objects with its shared context when that is an EGL context of
// the same display resource.
//
// Threads: one thread at a time (its render thread). Ownership: the context owns its EGL context and
// surface and one user count of its display (the last user terminates it); the window is the caller's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "opengl/gl_types.h"
#include "opengl/platform_context.h"

namespace XRB::opengl::platform {

class ContextEGL final : public GLContext {
 public:
  ContextEGL(GLContext* shared, void* window, const DisplayResource* display);
  ~ContextEGL() override;

  void swapBuffers() override;
  void* nativeHandle() const override { return ctx_; }
  void updateSurface() override;
  bool setColorSpace(const zel::abi::ColorSpace& cs, const zel::abi::HDRMetadata* metadata) override;
  bool makeCurrent() override;

  EGLConfig ensureConfig(EGLDisplay disp, EGLint renderableType, bool offscreen);
  void ensureWindowSurface(void* window);
  EGLContext createContext(bool gles, int major, int minor, EGLContext shared);
  bool ensureSurfaceAndContext(bool force);
  bool apply(const zel::abi::HDRMetadata& metadata);

  EGLDisplay display() const { return display_; }
  EGLSurface surface() const { return surface_; }
  int eglVersion() const { return eglVersion_; }
  EGLenum platform() const { return platform_; }
  const void* displayResourceValue() const { return resourceValue_; }

 private:
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext ctx_ = EGL_NO_CONTEXT;
  EGLSurface surface_ = EGL_NO_SURFACE;
  EGLConfig config_ = nullptr;
  EGLint renderableType_ = 0;
  EGLenum api_ = EGL_OPENGL_ES_API;
  EGLDisplay sharedDisplay_ = EGL_NO_DISPLAY;
  EGLContext sharedContext_ = EGL_NO_CONTEXT;
  void* window_ = nullptr;
  uintptr_t windowId_ = 0;  // the X11 window, passed to EGL by address
  void* resourceValue_ = nullptr;
  int eglVersion_ = 0;
  EGLenum platform_ = 0;
  bool hasCreateContext_ = false;
  bool noConfig_ = false;
  std::string client_exts_;
  std::string displayExtensions_;
  EGLint surfaceColorSpace_ = 0;
  EGLint requestedColorSpace_ = 0;
  std::vector<EGLint> colorSpaces_;
  zel::abi::HDRMetadata hdrMetadata_{};
};

std::unique_ptr<GLContext> makeEGLContext(GLContext* shared, void* window, const DisplayResource* display);

}  // namespace XRB::opengl::platform
