// The "D3D11" pool's map to OpenGL (target 2): per context, the mechanisms still to try. WGL registers the
// video processor's shared BGRA output as a GL texture through WGL_NV_DX_interop2 (desktop contexts); on EGL
// (ANGLE) contexts the decoder's texture is posted into an EGL stream, else the shared BGRA output is
// wrapped as an EGL pbuffer (d3d11_egl_stream_win.cpp, d3d11_egl_pbuffer_win.cpp).
#include <windows.h>
#include <d3d11_4.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "core/format_string.h"
#include "core/log.h"
#include "d3d/com_adopt.h"
#include "d3d/d3d_debug.h"
#include "d3d/d3d_log.h"
#include "hwbuffer/d3d11/d3d11_buffer_pool.h"
#include "hwbuffer/d3d11/egl_surface_interop.h"
#include "hwbuffer/d3d11/wgl_dx_interop.h"
#include "hwbuffer/d3d11/wgl_dx_transfer.h"
#include "opengl/egl_loader.h"
#include "opengl/gl_api.h"

namespace zel::d3d11 {

using Microsoft::WRL::ComPtr;
using XRB::opengl::Context;
using XRB::opengl::gl;
using abi::LogLevel;

namespace {

constexpr int32_t kRgb0 = 176;
constexpr XRB::opengl::GLenum kTexture2D = XRB::opengl::GL_TEXTURE_2D;

// D3D11_GL, read at each look-up: "eglstream", "eglpbuf" or "host" fix the mechanisms of the context.
void applyModeOverride(GLContextResources& res) {
  // A match replaces the whole mask. "eglpbuf" turns the initial 15 into 2, so mapGL skips the
  // other routes; "host" leaves 8, which mapGL tests nowhere, so it returns false. Any other text
  // changes nothing.
  const char* v = std::getenv("D3D11_GL");
  if (!v) return;
  if (std::strcmp(v, "eglstream") == 0) res.modes = GLContextResources::kEGLStream;
  if (std::strcmp(v, "eglpbuf") == 0) res.modes = GLContextResources::kEGLPbuffer;
  if (std::strcmp(v, "host") == 0) res.modes = GLContextResources::kHostOnly;
}

}  // namespace

// Caches the record of the last context, compared by id, so that repeated maps in one context skip
// the look-up. The cached pointer is cleared on a change of context, and a look-up that gave null
// is made again on the next call.
GLContextResources* D3D11BufferPool::contextResources(Context* ctx) {
  if (ctx->id != lastContextId_) {
    lastContextId_ = ctx->id;
    lastResources_ = nullptr;
  }
  if (!lastResources_) {
    lastResources_ = glLocal_.value(ctx);
    if (!lastResources_) return nullptr;
    GLContextResources& res = *lastResources_;
    // The display stays null on a context that is not EGL's, and mapGL relies on that to choose
    // between WGL and the EGL routes.
    if (!res.display && ctx->eglVersion() >= 100) {
      res.display = XRB::opengl::eglGetCurrentDisplay();
      if (res.display && !res.egl.resolved) resolveEglStreamEntries(res.egl);
    }
    applyModeOverride(res);
  }
  return lastResources_;
}

// Tries the mechanisms in a fixed order and clears the bit of one that fails, so the next map does
// not repeat it unless D3D11_GL sets it again at a look-up. On an EGL context starting at 15, a
// failed stream leaves 14 and a failed pbuffer 12, and the map returns false.
bool D3D11BufferPool::mapGL(D3D11Buffer& buffer, abi::MapParameter* param, abi::GLMapResult* result) {
  Context* ctx = Context::current();
  if (!ctx) return false;
  GLContextResources* res = contextResources(ctx);
  if (!res) return false;
  if (!res->display && (res->modes & GLContextResources::kWGL)) {
    if (mapWGL(buffer, param, result, *res, ctx->id)) return true;
    res->modes &= ~GLContextResources::kWGL;
  }
  if (res->modes & GLContextResources::kEGLStream) {
    if (mapEGLStream(buffer, param, result, *res, *ctx)) return true;
    res->modes &= ~GLContextResources::kEGLStream;
    *result = abi::GLMapResult();
  }
  if (res->modes & GLContextResources::kEGLPbuffer) {
    if (mapEGLPbuffer(buffer, param, result, *res, *ctx)) return true;
    res->modes &= ~GLContextResources::kEGLPbuffer;
  }
  return false;
}

// Here result is an input: it still holds what the previous map of this buffer stored.
bool D3D11BufferPool::reuseConverted(D3D11Buffer& buffer, abi::MapParameter* param, const abi::GLMapResult* result,
                                     const GLContextResources& res, uint32_t contextId) {
  // The stored result stands only while the shared texture still holds this buffer's picture: another
  // buffer processed since then would show through it.
  if (!result->textures[0] || result->target != kTexture2D || buffer.glContextId() != contextId ||
      outputHolds_ != buffer.id())
    return false;
  // No conversion runs on this path, so the flag left by the last one has to clear the colour
  // space just as showConverted does.
  if (res.hdrMetadataSet) param->colorSpace = nullptr;
  return true;
}

// Builds the chain behind the GL texture: a separate device, the conversion's output on it, that
// output's share handle, and its registration in this context. The device and the output belong to
// the pool and are reused by further contexts; the registration belongs to res.
bool D3D11BufferPool::setUpWGL(D3D11Buffer& buffer, abi::MapParameter* param, GLContextResources& res, Context& ctx) {
  constexpr const char* tag = "D3D11BufferPool::map_wgl";
  WglDxInterop& wgl = wglDxInterop();
  if (!wgl.offeredBy(ctx)) {
    std::clog << LogLevel::Warning << "ERROR! missing extension WGL_NV_DX_interop2" << std::endl;
    return false;
  }
  dev_ = deviceOf(buffer.texture());
  if (!wglDevice_) {
    // A device answers for ID3D11Debug only when it was created with the debug layer, so the
    // interop device gets that layer exactly when the decoder's has it.
    ComPtr<ID3D11Debug> debug;
    const UINT creationFlags = SUCCEEDED(dev_.As(&debug)) ? D3D11_CREATE_DEVICE_DEBUG : 0;
    const HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, creationFlags, nullptr, 0, 7,
                                         wglDevice_.GetAddressOf(), nullptr, nullptr);
    if (FAILED(hr))
      return ZEL_D3D_FAILED(tag,
                            "D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, creationFlags, nullptr, "
                            "0, ( 7 ), &dev, nullptr, nullptr)",
                            hr),
             false;
    wglDevice_->AddRef();  // trace consumes one
    trace(wglDevice_.Get(), "interop.WGLDevice");
  }
  if (!vpOutput_ && !ensureConversion(wglDevice_.Get(), buffer.texture(), &param->width[0], &param->height[0]))
    return false;
  HANDLE share = outputShareHandle();
  if (!share) return false;
  // The record takes its own references because it may outlive the pool, and the registered
  // texture still needs its device at release.
  res.wglDevice = wglDevice_;
  res.decoderDevice = dev_;
  if (!registerSharedTexture(res, wgl, wglDevice_.Get(), vpOutput_.Get(), share, createGLTexture)) return false;
  std::clog << LogLevel::Info
            << formatString("Texture %u for ID3D11Texture2D-WGL interop in ctx %p", res.tex[0], static_cast<void*>(&ctx))
            << std::endl;
  return true;
}

// A set interopObject marks the context as set up, so setUpWGL runs until it has succeeded once.
// Storing the context id before the conversion does no harm on failure: showConverted then zeroes
// the texture, and reuseConverted refuses.
bool D3D11BufferPool::mapWGL(D3D11Buffer& buffer, abi::MapParameter* param, abi::GLMapResult* result,
                             GLContextResources& res, uint32_t contextId) {
  if (reuseConverted(buffer, param, result, res, contextId)) return true;
  buffer.glContextId() = contextId;
  if (!res.interopObject && !setUpWGL(buffer, param, res, *Context::current())) return false;
  return showConverted(buffer, param, result, res, true);
}

// Same course as mapWGL, with res.pbuffer as the mark of a finished set-up and no hand-over around
// the conversion.
bool D3D11BufferPool::mapEGLPbuffer(D3D11Buffer& buffer, abi::MapParameter* param, abi::GLMapResult* result,
                                    GLContextResources& res, Context& ctx) {
  if (!res.display) return false;
  if (reuseConverted(buffer, param, result, res, ctx.id)) return true;
  buffer.glContextId() = ctx.id;
  if (!res.pbuffer && !setUpEGLPbuffer(buffer, param, res, ctx)) return false;
  return showConverted(buffer, param, result, res, false);
}

bool D3D11BufferPool::showConverted(D3D11Buffer& buffer, abi::MapParameter* param, abi::GLMapResult* result,
                                    GLContextResources& res, bool wgl) {
  param->format = kRgb0;
  *result = abi::GLMapResult();
  result->target = kTexture2D;
  result->textures[0] = res.tex[0];
  // Cleared before each conversion, so metadata applied to an earlier picture does not clear this
  // one's colour space.
  res.hdrMetadataSet = 0;
  // Kept as a callable so that handOverFrame can run the conversion while Direct3D holds the
  // texture.
  auto convert = [&] { return processInto(buffer, param, &res.hdrMetadataSet); };
  // WGL hands the texture over to Direct3D for the conversion and back.
  if (!(wgl ? handOverFrame(res, wglDxInterop(), convert) : convert())) {
    // A zero name tells the next reuseConverted that no picture stands behind this result.
    result->textures[0] = 0;
    return false;
  }
  if (res.hdrMetadataSet) param->colorSpace = nullptr;
  return true;
}

}  // namespace zel::d3d11
