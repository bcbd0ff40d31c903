/*
 * Makes a Direct3D texture readable in OpenGL by wrapping it in an EGL pbuffer and binding that
 * pbuffer as the image of a GL texture. The interop object chooses a config once, keeps one
 * pbuffer for the last object it was given, and binds it again on each call. The caller binds the
 * target GL texture first and keeps the same EGL display current, through destruction too, because
 * the display is looked up anew for each EGL call.
 */
#include "hwbuffer/d3d11/egl_surface_interop.h"

#include <iostream>

#include "opengl/context.h"
#include "opengl/egl_display.h"
#include "opengl/egl_loader.h"
#include "opengl/gl_api.h"
#include "zel/log.h"

namespace zel::d3d11 {

using namespace XRB::opengl;
using XRB::opengl::platform::checkEGLError;
using XRB::opengl::platform::drainEGLErrors;
using abi::LogLevel;

namespace {

// EGL values beyond what gl_types.h names.
constexpr EGLint kAlphaSize = 0x3021, kBlueSize = 0x3022, kGreenSize = 0x3023, kRedSize = 0x3024;
constexpr EGLint kSurfaceType = 0x3033, kBindToTextureRGBA = 0x303A, kHeight = 0x3056, kWidth = 0x3057;
constexpr EGLint kTextureRGB = 0x305D, kTextureRGBA = 0x305E, kTexture2D = 0x305F;
constexpr EGLint kTextureFormat = 0x3080, kTextureTarget = 0x3081, kBackBuffer = 0x3084;
constexpr EGLenum kShareHandleBuffer = 0x3200;  // EGL_D3D_TEXTURE_2D_SHARE_HANDLE_ANGLE
constexpr EGLenum kTextureBuffer = 0x33A3;      // EGL_D3D_TEXTURE_ANGLE

}  // namespace

GLuint createGLTexture() {
  GLuint tex = 0;
  if (!gl().GenTextures) return 0;
  gl().GenTextures(1, &tex);
  if (!tex) return 0;
  gl().BindTexture(GL_TEXTURE_2D, tex);
  // GL's default minifying filter expects mipmaps, and a texture with a single level would be
  // incomplete under it.
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Leaves texture 0 bound, not the texture that was bound before the call.
  gl().BindTexture(GL_TEXTURE_2D, 0);
  return tex;
}

bool getEGLConfig(EGLConfig* config, EGLint* hasAlpha) {
  const EGLDisplay dpy = eglGetCurrentDisplay();
  const EGLint attrs[] = {kRedSize, 8, kGreenSize, 8, kBlueSize, 8, kAlphaSize, 8, kSurfaceType, EGL_PBUFFER_BIT,
                          kBindToTextureRGBA, 1, EGL_NONE};
  EGLint count = 0;
  // Errors left by earlier EGL calls are cleared first, so the check below reports only this one.
  drainEGLErrors();
  eglChooseConfig(dpy, attrs, config, 1, &count);
  if (checkEGLError("eglChooseConfig(dpy, cfg_attrs, cfg, 1, &nb_cfgs)", __LINE__, "get_egl_config") != EGL_SUCCESS)
    return false;
  // eglChooseConfig succeeds even when no config matches, so the count needs its own test.
  if (count < 1) {
    std::clog << LogLevel::Warning << "get_egl_config: no texture-bindable pbuffer config" << std::endl;
    return false;
  }
  eglGetConfigAttrib(dpy, *config, kBindToTextureRGBA, hasAlpha);
  return checkEGLError("eglGetConfigAttrib(dpy, *cfg, 0x303A, has_alpha)", __LINE__, "get_egl_config") ==
         EGL_SUCCESS;
}

EGLSurface eglPbufferFromD3D(const Context& ctx, void* object, int width, int height, EGLConfig config, bool alpha) {
  std::clog << LogLevel::Info << "Check EGL extensions for D3D/EGL interop" << std::endl;
  EGLenum type = 0;
  // The first extension wins when both are present, and object is then read as a share handle. The
  // caller has to pass the kind of object that matches this order.
  if (ctx.hasExtension({"EGL_ANGLE_d3d_share_handle_client_buffer"})) {
    std::clog << LogLevel::Info << "trying d3d shared handle as client buffer" << std::endl;
    type = kShareHandleBuffer;
  } else if (ctx.hasExtension({"EGL_ANGLE_d3d_texture_client_buffer"})) {
    std::clog << LogLevel::Info << "trying d3d texture as client buffer" << std::endl;
    type = kTextureBuffer;
  } else {
    std::clog << LogLevel::Warning
              << "missing extension: EGL_ANGLE_d3d_share_handle_client_buffer and EGL_ANGLE_d3d_texture_client_buffer"
              << std::endl;
    return nullptr;
  }
  const EGLint attrs[] = {kWidth,         width,      kHeight, height, kTextureFormat, alpha ? kTextureRGBA : kTextureRGB,
                          kTextureTarget, kTexture2D, EGL_NONE};
  drainEGLErrors();
  EGLSurface pbuf = eglCreatePbufferFromClientBuffer(eglGetCurrentDisplay(), type, object, config, attrs);
  if (checkEGLError("(pbuf = eglCreatePbufferFromClientBuffer(dpy, buftype, share_handle, cfg, attrs))", __LINE__,
                    "egl_pbuffer_from_d3d") != EGL_SUCCESS || !pbuf)
    return nullptr;
  return pbuf;
}

EGLSurfaceInterop::~EGLSurfaceInterop() { dropSurface(); }

void EGLSurfaceInterop::dropSurface() {
  if (!pbuf_) return;
  drainEGLErrors();
  eglDestroySurface(eglGetCurrentDisplay(), pbuf_);
  checkEGLError("eglDestroySurface(eglGetCurrentDisplay(), pbuf_)", __LINE__, "EGLSurfaceInterop");
  pbuf_ = nullptr;
}

bool EGLSurfaceInterop::bind(const Context& ctx, void* object, int width, int height) {
  // Only a different object replaces the pbuffer; the config is kept across objects. object_ is
  // stored after the config is found, so a failed search is tried again on the next call.
  if (object != object_) {
    dropSurface();
    if (!haveConfig_) {
      if (!getEGLConfig(&config_, &hasAlpha_)) return false;
      haveConfig_ = true;
    }
    object_ = object;
  }
  if (!object) return true;
  // width and height matter only when the pbuffer is made. If that fails, pbuf_ stays null and the
  // next call with the same object tries again.
  if (!pbuf_) pbuf_ = eglPbufferFromD3D(ctx, object, width, height, config_, hasAlpha_ != 0);
  if (!pbuf_) return false;
  drainEGLErrors();
  // Attaches the pbuffer's colour buffer to whatever 2D texture is bound at this moment.
  eglBindTexImage(eglGetCurrentDisplay(), pbuf_, kBackBuffer);
  return checkEGLError("eglBindTexImage(eglGetCurrentDisplay(), pbuf_, 0x3084)", __LINE__, "EGLSurfaceInterop::bind") ==
         EGL_SUCCESS;
}

}  // namespace zel::d3d11
