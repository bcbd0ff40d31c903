/*
 * Walks from the EGL display to its EGL device and from there to the Direct3D 11 device, then
 * keeps the result in the context's record. A later call with the same record returns at once. The
 * record's display and its two query entry points must be filled in beforehand, since nothing here
 * sets them.
 */
#include "hwbuffer/d3d11/egl_device.h"

#include <iostream>

#include "d3d/d3d_debug.h"
#include "opengl/egl_display.h"
#include "zel/log.h"

namespace zel::d3d11 {

namespace {
constexpr XRB::opengl::EGLint kDevice = 0x322C;          // EGL_DEVICE_EXT
constexpr XRB::opengl::EGLint kD3D11DeviceAngle = 0x33A1;  // EGL_D3D11_DEVICE_ANGLE
constexpr const char* kTag = "D3D11BufferPool::ensure_current_egl_device";
}  // namespace

bool ensureCurrentEGLDevice(GLContextResources& res, const XRB::opengl::Context& ctx) {
  using XRB::opengl::EGL_SUCCESS;
  if (res.gfxDevice) return true;
  if (!ctx.hasExtension({"EGL_EXT_device_query"}) || !res.egl.QueryDisplayAttribEXT || !res.egl.QueryDeviceAttribEXT) {
    std::clog << abi::LogLevel::Warning << "required EGL_EXT_device_query is missing" << std::endl;
    return false;
  }
  XRB::opengl::EGLAttrib device = 0, d3d = 0;
  // EGL returns both handles as integers. The second query needs the device from the first, and
  // the short-circuit keeps it from running when the first one failed.
  if (ZEL_EGL_CHECK(res.egl.QueryDisplayAttribEXT(res.display, kDevice, &device),
                    "ctx_res_->eglext.QueryDisplayAttribEXT(ctx_res_->display, 0x322C, (EGLAttrib*)&egldev)",
                    kTag) != EGL_SUCCESS ||
      ZEL_EGL_CHECK(res.egl.QueryDeviceAttribEXT(reinterpret_cast<EGLDeviceEXT>(device), kD3D11DeviceAngle, &d3d),
                    "ctx_res_->eglext.QueryDeviceAttribEXT(egldev, 0x33A1, (EGLAttrib*)&d3ddev)",
                    kTag) != EGL_SUCCESS)
    return false;
  if (!d3d) {
    std::clog << abi::LogLevel::Warning << kTag << ": the EGL display names no Direct3D 11 device" << std::endl;
    return false;
  }
  // The count goes up by one in the assignment and by one in AddRef, then down by one in trace,
  // which leaves the record with a single reference.
  res.gfxDevice = reinterpret_cast<ID3D11Device*>(d3d);  // a reference of the record's own
  res.gfxDevice->AddRef();                               // trace consumes one
  trace(res.gfxDevice.Get(), "interop.EGLDevice");
  return true;
}

}  // namespace zel::d3d11
