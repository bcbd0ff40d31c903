/*
 * Chooses which implementation of the interop calls is in use: one set from outside, or a built-in
 * one that forwards to the GL function table. The choice is made anew at each wglDxInterop call,
 * so handles should go back to the implementation that gave them out before it is switched.
 */
#include "hwbuffer/d3d11/wgl_dx_interop.h"

#include <atomic>

#include "opengl/context.h"
#include "opengl/gl_api.h"

namespace zel::d3d11 {
namespace {

using XRB::opengl::gl;

// Stateless, and looks up gl() on each call. An entry missing from the table gives null or false,
// the same result as a failed call.
class TableInterop final : public WglDxInterop {
 public:
  bool offeredBy(const XRB::opengl::Context& ctx) override { return ctx.hasExtension({"WGL_NV_DX_interop2"}); }
  HANDLE openDevice(void* d3dDevice) override {
    return gl().DXOpenDeviceNV ? gl().DXOpenDeviceNV(d3dDevice) : nullptr;
  }
  bool closeDevice(HANDLE device) override { return gl().DXCloseDeviceNV && gl().DXCloseDeviceNV(device); }
  bool setResourceShareHandle(void* object, HANDLE share) override {
    return gl().DXSetResourceShareHandleNV && gl().DXSetResourceShareHandleNV(object, share);
  }
  HANDLE registerObject(HANDLE device, void* object, XRB::opengl::GLuint name, XRB::opengl::GLenum type,
                        XRB::opengl::GLenum access) override {
    return gl().DXRegisterObjectNV ? gl().DXRegisterObjectNV(device, object, name, type, access) : nullptr;
  }
  bool unregisterObject(HANDLE device, HANDLE object) override {
    return gl().DXUnregisterObjectNV && gl().DXUnregisterObjectNV(device, object);
  }
  bool lockObjects(HANDLE device, HANDLE* objects, int count) override {
    // The WGL function takes the count before the array, the reverse of this interface's order.
    return gl().DXLockObjectsNV && gl().DXLockObjectsNV(device, count, objects);
  }
  bool unlockObjects(HANDLE device, HANDLE* objects, int count) override {
    return gl().DXUnlockObjectsNV && gl().DXUnlockObjectsNV(device, count, objects);
  }
};

std::atomic<WglDxInterop*> g_interop{nullptr};

}  // namespace

WglDxInterop& wglDxInterop() {
  static TableInterop table;
  WglDxInterop* set = g_interop.load();
  return set ? *set : table;
}

// Stores the bare pointer without taking ownership, so the object must outlive its use here.
void setWglDxInterop(WglDxInterop* interop) { g_interop = interop; }

}  // namespace zel::d3d11
