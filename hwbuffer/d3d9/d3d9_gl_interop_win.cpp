/*
 * Shows a Direct3D 9 picture as a GL texture by copying it into a shared render target that the
 * texture is tied to. map looks up the current context's resources and tries the EGL path, then
 * the WGL path. Each path builds its bindings on first use, rebuilds them when the target's
 * generation changes, and copies only when the target holds another picture. A path that fails
 * loses its flag bit and its bindings, so the next path starts from empty resources. The bindings
 * are released through the context's own storage.
 */
#include "hwbuffer/d3d9/d3d9_gl_interop.h"

#include <cstdio>
#include <iostream>

#include "core/log.h"
#include "hwbuffer/d3d9/d3d9_egl_pbuffer.h"
#include "opengl/context.h"
#include "opengl/gl_api.h"
#include "zel/log.h"

namespace zel::abi {
namespace {

using XRB::opengl::Context;
using XRB::opengl::gl;
using XRB::opengl::GLuint;

// Bits of ContextResources::flags; a set bit means the path may still be tried in that context.
constexpr uint32_t kEglPath = 2, kWglPath = 4;
constexpr uint32_t kTexture2D = 0x0DE1;

// "EXPRESSION WGL ERROR@LINE FUNCTION: system message of the last error" at Debug.
void logWglFailure(const char* expression, int line, const char* function) {
  // Read before anything is written to the log, since the stream output could change the thread's
  // last error.
  const DWORD error = GetLastError();
  std::clog << LogLevel::Debug << expression << " WGL ERROR@" << line << " zel::abi::D3D9NativeBufferPool::"
            << function << ": " << systemErrorText(int(error)) << std::endl;
}
// call's result, logged with the fixed expression text when it failed.
bool wglOk(bool result, const char* expression, int line, const char* function) {
  // GetLastError is only meaningful right after the failed call, so wrap the call itself and put
  // nothing in between.
  if (!result) logWglFailure(expression, line, function);
  return result;
}

// One GL context's resources.
struct ContextResources {
  // Both path bits start set. Losing the EGL path turns 0xF into 0xD, and losing the WGL path as
  // well leaves 0x9, after which map tries neither.
  uint32_t flags = 0xF;
  GLuint gltex = 0;
  // Compared with Target::generation on each map; a difference means the texture still shows a
  // target that has since been replaced.
  uint64_t generation = 0;  // of the target the bindings below were made on
  std::unique_ptr<EglSharePbuffer> egl;
  void* interop_dev = nullptr;
  void* interop_obj = nullptr;
  IDirect3DDevice9* interopDevice = nullptr;  // what interop_dev was opened on (compared, never used)
};

// Drops what shows the target (texture, pbuffer, WGL object); runs with the resources' context current.
void dropTargetBindings(ContextResources& r) {
  // Every field is tested and then cleared, so this may run on half-built or already empty
  // resources. interop_dev is kept, because a new target on the same device can be registered with
  // it.
  if (r.gltex) {
    std::clog << LogLevel::Debug << "Deleting gl interop texture " << r.gltex << std::endl;
    gl().DeleteTextures(1, &r.gltex);
    r.gltex = 0;
  }
  r.egl.reset();
  if (r.interop_obj && gl().DXUnregisterObjectNV && !gl().DXUnregisterObjectNV(r.interop_dev, r.interop_obj)) {
    logWglFailure("gl.DXUnregisterObjectNV(r.interop_dev, r.interop_obj)", 277, "<lambda_1_>::operator ()");
  }
  // Cleared even when unregistering failed: wglPath takes a non-null object as a finished binding
  // and would go on using it.
  r.interop_obj = nullptr;
}

// All of the context's interop, the WGL device included.
void dropBindings(ContextResources& r) {
  // The object goes first, as unregistering it needs the device that is closed below.
  dropTargetBindings(r);
  if (r.interop_dev && gl().DXCloseDeviceNV && !gl().DXCloseDeviceNV(r.interop_dev)) {
    logWglFailure("gl.DXCloseDeviceNV(r.interop_dev)", 280, "<lambda_1_>::operator ()");
  }
  r.interop_dev = nullptr;
}

// Release callback of the per-context storage; it frees what the factory in Private's constructor
// allocated, so nothing else may delete the resources.
void releaseResources(ContextResources* r) {
  std::clog << LogLevel::Debug << "release D3D9-EGL/WGL interop resources" << std::endl;
  dropBindings(*r);
  delete r;
}

// A texture with linear filters and clamped edges, bound to GL_TEXTURE_2D; 0 on failure.
GLuint newTexture() {
  GLuint t = 0;
  if (!gl().GenTextures) return 0;
  gl().GenTextures(1, &t);
  if (!t) return 0;
  // The texture is left bound on purpose: EglSharePbuffer::bind attaches the pbuffer to whatever
  // GL_TEXTURE_2D has bound.
  gl().BindTexture(kTexture2D, t);
  // Without mipmaps the default minifying filter would leave the texture incomplete, so a filter
  // that needs none is set.
  gl().TexParameteri(kTexture2D, 0x2801, 0x2601);  // min filter: linear
  gl().TexParameteri(kTexture2D, 0x2800, 0x2601);  // mag filter
  gl().TexParameteri(kTexture2D, 0x2802, 0x812F);  // wrap s: clamp to edge
  gl().TexParameteri(kTexture2D, 0x2803, 0x812F);  // wrap t
  return t;
}

// Resets the whole result first, so nothing from an earlier map remains. The format is rgb0, four
// bytes with the last one unused, because the target carries no alpha of the picture.
void fillResult(GLMapResult* result, MapParameter* param, GLuint texture) {
  *result = GLMapResult();
  result->target = kTexture2D;
  result->textures[0] = texture;
  param->format = PixelFormat::rgb0;
}

}  // namespace

class D3D9GLInterop::Private {
 public:
  // The resources are made by the first lambda when a context needs them and handed to
  // releaseResources at the end.
  Private() : resources([] { return new ContextResources(); }, releaseResources) {}

  bool eglPath(ContextResources& r, D3D9SharedTarget& shared, IDirect3DSurface9* picture, const void* holder,
               GLMapResult* result, MapParameter* param);
  bool wglPath(ContextResources& r, D3D9SharedTarget& shared, IDirect3DSurface9* picture, const void* holder,
               GLMapResult* result, MapParameter* param);

  Context::Local<ContextResources> resources;
};

D3D9GLInterop::D3D9GLInterop() : d_(std::make_unique<Private>()) {}
D3D9GLInterop::~D3D9GLInterop() = default;

// Keeps one texture and pbuffer per context for as long as the target lives; a usual frame passes
// straight to the holder check and the copy. False makes map give up this path for the context.
bool D3D9GLInterop::Private::eglPath(ContextResources& r, D3D9SharedTarget& shared, IDirect3DSurface9* picture,
                                     const void* holder, GLMapResult* result, MapParameter* param) {
  D3D9SharedTarget::Target t;
  if (!shared.target(picture, &t)) return false;
  // The pbuffer was made from the old target's handle, so texture and pbuffer are both dropped and
  // the block below builds them anew.
  if (r.egl && r.generation != t.generation) dropTargetBindings(r);
  if (!r.egl) {
    r.gltex = newTexture();
    if (!r.gltex) return false;
    // The pbuffer takes the target's own size, whichever map made the target.
    r.egl = std::make_unique<EglSharePbuffer>();
    if (!r.egl->bind(t.handle, t.width, t.height)) {
      // A non-null r.egl counts as a finished binding, so the failed one must not stay behind.
      dropBindings(r);
      return false;
    }
    r.generation = t.generation;
    std::clog << LogLevel::Debug << "Texture for IDirect3DSurface9-EGL interop: " << r.gltex << std::endl;
  }
  fillResult(result, param, r.gltex);
  // Mapping the same picture twice copies once: holds answers true the second time and copy is
  // skipped. The size is the one map has already filled in.
  return shared.holds(holder) || shared.copy(picture, holder, param->width[0], param->height[0], false);
}

// Works like eglPath, but registers the target's surface with GL through a WGL device and must
// also keep the lock in step. On an early return the half-made fields stay in r; map clears them
// with dropBindings.
bool D3D9GLInterop::Private::wglPath(ContextResources& r, D3D9SharedTarget& shared, IDirect3DSurface9* picture,
                                     const void* holder, GLMapResult* result, MapParameter* param) {
  Context* ctx = Context::current();
  if (!ctx->hasExtension({"WGL_NV_DX_interop"}) || !gl().DXOpenDeviceNV) {
    std::clog << LogLevel::Debug << "ERROR! missing extension WGL_NV_DX_interop" << std::endl;
    return false;
  }
  D3D9SharedTarget::Target t;
  if (!shared.target(picture, &t)) return false;
  // A changed device invalidates the object too, so everything goes. A changed generation alone,
  // tested next, costs only the texture and object while the opened device is reused.
  if (r.interop_dev && r.interopDevice != t.device) dropBindings(r);  // a new decoder device
  if (r.interop_obj && r.generation != t.generation) dropTargetBindings(r);
  if (!r.interop_obj) {
    // The device may have survived a change of target, so it is opened only when missing.
    if (!r.interop_dev &&
        !wglOk((r.interop_dev = gl().DXOpenDeviceNV(t.device)) != nullptr,
               "(ctx_res_->interop_dev = gl.DXOpenDeviceNV(d3d_.dev.Get())) != nullptr", 101, "ensure_wgl")) {
      return false;
    }
    r.interopDevice = t.device;
    // The share handle has to be attached to the surface before the surface is registered.
    if (!wglOk(gl().DXSetResourceShareHandleNV(t.surface, t.handle),
               "gl.DXSetResourceShareHandleNV(d3d_.share.Get(), d3d_.handle)", 109, "ensure_wgl")) return false;
    r.gltex = newTexture();
    if (!r.gltex) return false;
    if (!wglOk((r.interop_obj = gl().DXRegisterObjectNV(r.interop_dev, t.surface, r.gltex, kTexture2D, 0)) != nullptr,
               "(ctx_res_->interop_obj = gl.DXRegisterObjectNV(ctx_res_->interop_dev, d3d_.share.Get(), "
               "ctx_res_->gltex, 0x0DE1, 0x00000000)) != nullptr",
               114, "ensure_wgl")) {
      return false;
    }
    // GL may use the texture only while the object is locked, so the first lock is taken as part
    // of building the binding.
    if (!wglOk(gl().DXLockObjectsNV(r.interop_dev, 1, &r.interop_obj),
               "gl.DXLockObjectsNV(ctx_res_->interop_dev, 1, &ctx_res_->interop_obj)", 117, "ensure_wgl")) {
      return false;
    }
    // Set last, once every step has succeeded, so it describes a complete binding.
    r.generation = t.generation;
    char line[128];
    std::snprintf(line, sizeof line, "Texture %u for IDirect3DSurface9-WGL interop in ctx %p", r.gltex,
                  static_cast<void*>(ctx));
    std::clog << LogLevel::Debug << line << std::endl;
  }
  fillResult(result, param, r.gltex);
  if (shared.holds(holder)) return true;
  // The object stays locked for GL between frames; only the copy of a new picture unlocks it.
  if (!wglOk(gl().DXUnlockObjectsNV(r.interop_dev, 1, &r.interop_obj),
             "gl.DXUnlockObjectsNV(ctx_res_->interop_dev, 1, &ctx_res_->interop_obj)", 144, "transfer_wgl")) {
    return false;
  }
  // The unlock above hands the surface to Direct3D for the StretchRect; copying while GL holds the
  // lock is not allowed.
  const bool copied = shared.copy(picture, holder, param->width[0], param->height[0], true);
  // Locked again even when the copy failed, so the result is stored first and not left to the
  // short-circuit of the return.
  const bool locked = wglOk(gl().DXLockObjectsNV(r.interop_dev, 1, &r.interop_obj),
                            "gl.DXLockObjectsNV(ctx_res_->interop_dev, 1, &ctx_res_->interop_obj)", 151, "transfer_wgl");
  return copied && locked;
}

// Needs a current context and a readable surface description before either path is tried. On
// success result is returned to the caller; on a failure of both paths it is reset, since a path
// may have filled it before its copy failed.
GLMapResult* D3D9GLInterop::map(D3D9SharedTarget& shared, IDirect3DSurface9* picture, const void* holder,
                                GLMapResult* result, MapParameter* param) {
  if (!picture) return nullptr;
  Context* ctx = Context::current();
  if (!ctx) return nullptr;
  ContextResources* r = d_->resources.value(ctx);
  if (!r) return nullptr;
  D3DSURFACE_DESC desc{};
  if (FAILED(picture->GetDesc(&desc))) return nullptr;
  // A size of 2 or less counts as not given and becomes the surface's, rounded down to even: a
  // width of 1921 gives 1920.
  if (param->width[0] <= 2) param->width[0] = int32_t(desc.Width & ~1u);
  if (param->height[0] <= 2) param->height[0] = int32_t(desc.Height & ~1u);
  if (ctx->eglVersion() >= 100 && (r->flags & kEglPath)) {
    if (d_->eglPath(*r, shared, picture, holder, result, param)) return result;
    // Any failure inside the path, a failed copy included, retires it for this context for good.
    // The bindings go too, because both paths share r.gltex and r.generation.
    r->flags &= ~kEglPath;
    dropBindings(*r);
  }
  if (r->flags & kWglPath) {
    if (d_->wglPath(*r, shared, picture, holder, result, param)) return result;
    r->flags &= ~kWglPath;
    dropBindings(*r);
  }
  *result = GLMapResult();
  return nullptr;
}

}  // namespace zel::abi
