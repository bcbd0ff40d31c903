// The set-up of the "D3D11" pool's EGL pbuffer map (the map itself is beside the WGL one): on an EGL (ANGLE)
// context, the video processor's BGRA output is wrapped as a pbuffer (through its share handle on the
// decoder device, or as a texture of the display's device) bound to a GL texture of the context.
#include <windows.h>
#include <d3d11_4.h>

#include <iostream>

#include "core/format_string.h"
#include "hwbuffer/d3d11/d3d11_buffer_pool.h"
#include "hwbuffer/d3d11/egl_device.h"
#include "hwbuffer/d3d11/egl_surface_interop.h"
#include "opengl/gl_api.h"
#include "zel/log.h"

namespace zel::d3d11 {

using XRB::opengl::Context;
using XRB::opengl::gl;
using XRB::opengl::GL_TEXTURE_2D;
using abi::LogLevel;

bool D3D11BufferPool::setUpEGLPbuffer(D3D11Buffer& buffer, abi::MapParameter* param, GLContextResources& res,
                                      Context& ctx) {
  dev_ = deviceOf(buffer.texture());
  res.decoderDevice = dev_;
  bool onDecoder = true;
  if (ctx.hasExtension({"EGL_ANGLE_d3d_share_handle_client_buffer"})) {
    std::clog << LogLevel::Info
              << "has EGL_ANGLE_d3d_share_handle_client_buffer, use decoder device to create shared resource"
              << std::endl;
  } else if (ctx.hasExtension({"EGL_ANGLE_d3d_texture_client_buffer"})) {
    std::clog << LogLevel::Info << "has EGL_ANGLE_d3d_texture_client_buffer, use gfx device to create shared resource"
              << std::endl;
    if (!ensureCurrentEGLDevice(res, ctx)) return false;
    onDecoder = false;
  } else {
    std::clog << LogLevel::Warning << "unable to interop d3d11 texture with egl pbuffer surface" << std::endl;
    return false;
  }
  ID3D11Device* gfx = onDecoder ? dev_.Get() : res.gfxDevice.Get();
  if (!vpOutput_ && !ensureConversion(gfx, buffer.texture(), &param->width[0], &param->height[0])) return false;
  void* object = onDecoder ? static_cast<void*>(outputShareHandle()) : static_cast<void*>(vpOutput_.Get());
  if (!object) return false;  // logged
  // The EGLStream path's external textures cannot be bound as 2D textures: they go first.
  for (XRB::opengl::GLuint& t : res.tex) {
    if (t && gl().DeleteTextures) gl().DeleteTextures(1, &t);
    t = 0;
  }
  res.tex[0] = createGLTexture();
  if (!res.tex[0]) return false;
  // The pbuffer takes the shared texture's own size, whichever map made it.
  D3D11_TEXTURE2D_DESC out{};
  vpOutput_->GetDesc(&out);
  res.pbuffer = std::make_unique<EGLSurfaceInterop>();
  gl().BindTexture(GL_TEXTURE_2D, res.tex[0]);
  const bool bound = res.pbuffer->bind(ctx, object, static_cast<int>(out.Width), static_cast<int>(out.Height));
  gl().BindTexture(GL_TEXTURE_2D, 0);
  if (!bound) {
    res.pbuffer.reset();
    return false;
  }
  std::clog << LogLevel::Info
            << formatString("Texture for ID3D11Texture2D/EGLSurface interop: %u size: %ux%u", res.tex[0], out.Width,
                            out.Height)
            << std::endl;
  return true;
}

}  // namespace zel::d3d11
