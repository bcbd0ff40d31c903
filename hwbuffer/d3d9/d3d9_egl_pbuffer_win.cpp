/*
 * Wraps a Direct3D share handle in an EGL pbuffer and attaches it to whichever GL texture is bound
 * at that moment. bind finds the display, picks a config, creates the surface and binds it,
 * stopping at the first step that fails. The destructor destroys a surface that was made, so a
 * failed bind leaves nothing for the caller to undo.
 */
#include "hwbuffer/d3d9/d3d9_egl_pbuffer.h"

#include <iostream>

#include "opengl/egl_loader.h"
#include "zel/log.h"

namespace zel::abi {
namespace {

using namespace XRB::opengl;

constexpr EGLenum kD3DShareHandle = 0x3200;  // EGL_D3D_TEXTURE_2D_SHARE_HANDLE_ANGLE
constexpr EGLint kBindToTextureRGBA = 0x303A;
constexpr EGLint kTextureFormat = 0x3080, kTextureTarget = 0x3081, kTextureRGBA = 0x305E, kTexture2D = 0x305F;
constexpr EGLint kBackBuffer = 0x3084;

void logEglFailure(const char* what) {
  // eglGetError also resets the error, so it is read once per failure; std::dec then undoes the
  // sticky hex mode of the shared stream.
  std::clog << LogLevel::Debug << "D3D9-EGL interop: " << what << " failed, EGL error " << std::hex << "0x"
            << eglGetError() << std::dec << std::endl;
}

}  // namespace

EglSharePbuffer::~EglSharePbuffer() {
  if (surface_) eglDestroySurface(display_, surface_);
}

bool EglSharePbuffer::bind(HANDLE handle, uint32_t width, uint32_t height) {
  display_ = eglGetCurrentDisplay();
  if (!display_) return logEglFailure("eglGetCurrentDisplay"), false;
  const EGLint configAttribs[] = {EGL_RED_SIZE,     8, EGL_GREEN_SIZE,   8,      EGL_BLUE_SIZE,      8,
                                  EGL_ALPHA_SIZE,   8, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, kBindToTextureRGBA, EGL_TRUE,
                                  EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (!eglChooseConfig(display_, configAttribs, &config, 1, &count) || count < 1) {
    return logEglFailure("eglChooseConfig"), false;
  }
  const EGLint attribs[] = {EGL_WIDTH,      EGLint(width), EGL_HEIGHT,     EGLint(height),
                            kTextureTarget, kTexture2D,    kTextureFormat, kTextureRGBA,
                            EGL_NONE};
  // Call bind once per object: surface_ is overwritten here, not destroyed first.
  surface_ = eglCreatePbufferFromClientBuffer(display_, kD3DShareHandle, handle, config, attribs);
  if (!surface_) return logEglFailure("eglCreatePbufferFromClientBuffer"), false;
  // When this step fails surface_ stays set, so the destructor still frees it.
  if (!eglBindTexImage(display_, surface_, kBackBuffer)) return logEglFailure("eglBindTexImage"), false;
  return true;
}

}  // namespace zel::abi
