// The seven WGL_NV_DX_interop2 calls the "D3D11" pool's OpenGL map makes, behind one interface of our own:
// the library's implementation goes to the entries of the current context's GL table; tests hand in a
// double (Wine has no WGL_NV_DX_interop2). Windows only.
//
// Threads: the calls run on the thread whose GL context is current. The double is set by tests before any
// map and read on the mapping thread.
// Ownership: handles belong to the caller; the interface holds nothing.
#pragma once

#include <windows.h>

#include "opengl/gl_types.h"

namespace XRB::opengl {
class Context;
}

namespace zel::d3d11 {

class WglDxInterop {
 public:
  virtual ~WglDxInterop() = default;
  // Whether ctx offers the interop ("WGL_NV_DX_interop2").
  virtual bool offeredBy(const XRB::opengl::Context& ctx) = 0;
  virtual HANDLE openDevice(void* d3dDevice) = 0;
  virtual bool closeDevice(HANDLE device) = 0;
  virtual bool setResourceShareHandle(void* object, HANDLE share) = 0;
  virtual HANDLE registerObject(HANDLE device, void* object, XRB::opengl::GLuint name, XRB::opengl::GLenum type,
                                XRB::opengl::GLenum access) = 0;
  virtual bool unregisterObject(HANDLE device, HANDLE object) = 0;
  virtual bool lockObjects(HANDLE device, HANDLE* objects, int count) = 0;
  virtual bool unlockObjects(HANDLE device, HANDLE* objects, int count) = 0;
};

// The interop in use: the test's, else the GL table's.
WglDxInterop& wglDxInterop();
// null restores the GL table's.
void setWglDxInterop(WglDxInterop* interop);

}  // namespace zel::d3d11
