// The Direct3D 11 device behind the current EGL (ANGLE) display, found through EGL_EXT_device_query, for
// the "D3D11" pool's EGL paths. Windows only.
//
// Threads: the thread whose EGL context is current. Ownership: the record takes a reference on the device.
#pragma once

#include "hwbuffer/d3d11/d3d11_gl_resources.h"
#include "opengl/context.h"

namespace zel::d3d11 {

// res.gfxDevice, asked for once a context; false, logged, without the extension or on an EGL error.
bool ensureCurrentEGLDevice(GLContextResources& res, const XRB::opengl::Context& ctx);

}  // namespace zel::d3d11
