/*
 * Ties a Direct3D texture to an OpenGL texture name and passes it back and forth between the two
 * APIs. registerSharedTexture leaves the object locked for OpenGL, handOverFrame expects it locked
 * and leaves it locked again, and releaseGLContextResources takes the registration apart. The
 * handles are kept in GLContextResources, so whatever a registration stored before it failed stays
 * there for the release to clean up.
 */
#include "hwbuffer/d3d11/wgl_dx_transfer.h"

#include <iostream>

#include "core/log.h"
#include "d3d/d3d_debug.h"
#include "opengl/egl_display.h"
#include "opengl/gl_api.h"
#include "opengl/gl_types.h"
#include "zel/log.h"

namespace zel::d3d11 {

using XRB::opengl::gl;
using abi::LogLevel;

namespace {

constexpr XRB::opengl::GLenum kReadOnly = 0;  // WGL_ACCESS_READ_ONLY_NV

// The WGL form of a failed interop call: the call text, the site and GetLastError's message.
void logWglFailure(const FailureSite& site) {
  // Read first, because the stream output below may itself change the thread's last error. The
  // code is widened to an HRESULT for the text lookup: 6 becomes 0x80070006.
  const DWORD error = GetLastError();
  std::clog << LogLevel::Warning << site.expression << "WGL ERROR@" << site.line << " " << site.operation << ": "
            << systemErrorText(static_cast<int>(HRESULT_FROM_WIN32(error))) << std::endl;
}

void dumpHeld(IUnknown* device, const char* message) {
  if (device) dumpDebugReport(device, message);
}

}  // namespace

bool registerSharedTexture(GLContextResources& res, WglDxInterop& wgl, void* d3dDevice, void* sharedTexture,
                           HANDLE share, const std::function<XRB::opengl::GLuint()>& makeTexture) {
  res.interopDevice = wgl.openDevice(d3dDevice);
  if (!res.interopDevice) {
    logWglFailure({"(ctx_res_->interop_dev = gl.DXOpenDeviceNV(dev.Get())) != nullptr", 566, "map_wgl"});
    return false;
  }
  if (!wgl.setResourceShareHandle(sharedTexture, share)) {
    logWglFailure({"gl.DXSetResourceShareHandleNV(d3d_share_res_.Get(), d3d_share_handle_)", 574, "map_wgl"});
    return false;
  }
  // A texture name already in tex[0] is used again. A makeTexture that returns 0 ends the sequence
  // without a WGL message, since no interop call failed.
  if (!res.tex[0]) res.tex[0] = makeTexture();
  if (!res.tex[0]) return false;
  dumpHeld(static_cast<IUnknown*>(d3dDevice), "after DXOpenDeviceNV");
  res.interopObject =
      wgl.registerObject(res.interopDevice, sharedTexture, res.tex[0], XRB::opengl::GL_TEXTURE_2D, kReadOnly);
  if (!res.interopObject) {
    logWglFailure({"(ctx_res_->interop_obj = gl.DXRegisterObjectNV(ctx_res_->interop_dev, d3d_share_res_.Get(), "
                   "ctx_res_->tex[0], 0x0DE1, 0x00000000)) != nullptr",
                   581, "map_wgl"});
    return false;
  }
  dumpHeld(static_cast<IUnknown*>(d3dDevice), "after DXRegisterObjectNV");
  // From here OpenGL may sample the texture, and Direct3D must leave it alone until handOverFrame
  // unlocks it.
  if (!wgl.lockObjects(res.interopDevice, &res.interopObject, 1)) {
    logWglFailure({"gl.DXLockObjectsNV(ctx_res_->interop_dev, 1, &ctx_res_->interop_obj)", 585, "map_wgl"});
    return false;
  }
  return true;
}

bool handOverFrame(GLContextResources& res, WglDxInterop& wgl, const std::function<bool()>& convert) {
  if (!wgl.unlockObjects(res.interopDevice, &res.interopObject, 1)) {
    logWglFailure({"gl.DXUnlockObjectsNV(ctx_res_->interop_dev, 1, &ctx_res_->interop_obj)", 611, "transfer_wgl"});
    return false;
  }
  // Returning here on failure would leave the object unlocked, so the next frame's unlock would
  // fail and OpenGL would sample a texture it does not hold.
  const bool converted = convert();
  if (!wgl.lockObjects(res.interopDevice, &res.interopObject, 1)) {
    logWglFailure({"gl.DXLockObjectsNV(ctx_res_->interop_dev, 1, &ctx_res_->interop_obj)", 620, "transfer_wgl"});
    return false;
  }
  return converted;
}

// Frees r itself, so the caller's pointer is dead afterwards; null is ignored. A failed interop
// call is logged and the later steps still run.
void releaseGLContextResources(GLContextResources* r) {
  if (!r) return;
  std::clog << LogLevel::Debug << "release D3D11-GL/EGL interop resources" << std::endl;
  if (r->stream && r->egl.DestroyStreamKHR)  // a failure is logged, and the release goes on
    (void)ZEL_EGL_CHECK(r->egl.DestroyStreamKHR(r->display, r->stream),
                        "r.eglext.DestroyStreamKHR(r.display, r.stream)", "release");
  r->stream = nullptr;
  r->pbuffer.reset();
  WglDxInterop& wgl = wglDxInterop();
  // Unlock, then unregister, both before the textures are deleted and the device is closed: the
  // registration refers to tex[0] and belongs to interopDevice.
  if (r->interopObject) {
    if (r->interopDevice) {
      if (!wgl.unlockObjects(r->interopDevice, &r->interopObject, 1))
        logWglFailure({"gl().DXUnlockObjectsNV(r.interop_dev, 1, &r.interop_obj)", 692, "release"});
      if (!wgl.unregisterObject(r->interopDevice, r->interopObject))
        logWglFailure({"gl().DXUnregisterObjectNV(r.interop_dev, r.interop_obj)", 695, "release"});
    }
    r->interopObject = nullptr;
  }
  for (XRB::opengl::GLuint& t : r->tex) {
    if (!t) continue;
    std::clog << LogLevel::Debug << "Deleting gl texture " << t << std::endl;
    if (gl().DeleteTextures) gl().DeleteTextures(1, &t);
    t = 0;
  }
  if (r->interopDevice && !wgl.closeDevice(r->interopDevice))
    logWglFailure({"gl().DXCloseDeviceNV(r.interop_dev)", 706, "release"});
  r->interopDevice = nullptr;
  // The reports need live devices, so they come before delete drops the record's references.
  dumpHeld(r->decoderDevice.Get(), "d3d11 decoder device on gl context local destroy");
  dumpHeld(r->wglDevice.Get(), "interop.WGLDevice on gl context local destroy");
  dumpHeld(r->gfxDevice.Get(), "interop.EGLDevice on gl context local destroy");
  delete r;
}

}  // namespace zel::d3d11
