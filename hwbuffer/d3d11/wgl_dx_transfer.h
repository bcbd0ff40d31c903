// The WGL_NV_DX_interop2 sequences of the "D3D11" pool's OpenGL map, over a WglDxInterop: registering the
// shared BGRA texture in a context, each frame's hand-over (unlock, convert, lock) and, in
// releaseGLContextResources, the release. Each failing call is logged in the WGL form and fails the
// sequence. Windows only.
//
// Threads: the thread whose GL context is current. Ownership: the handles go into the record.
#pragma once

#include <windows.h>

#include <functional>

#include "hwbuffer/d3d11/d3d11_gl_resources.h"
#include "hwbuffer/d3d11/wgl_dx_interop.h"

namespace zel::d3d11 {

// Opens d3dDevice, gives sharedTexture its share handle, makes res.tex[0] with makeTexture (unless there
// is one), registers the texture as it, and locks it for OpenGL.
bool registerSharedTexture(GLContextResources& res, WglDxInterop& wgl, void* d3dDevice, void* sharedTexture,
                           HANDLE share, const std::function<XRB::opengl::GLuint()>& makeTexture);
// Unlocks the texture for Direct3D, runs convert, locks it again (also after a failed convert): true when
// all three succeeded.
bool handOverFrame(GLContextResources& res, WglDxInterop& wgl, const std::function<bool()>& convert);

}  // namespace zel::d3d11
