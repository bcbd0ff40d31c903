// The EGL extension entry points the "D3D11" pool's EGL paths call: the KHR stream functions, the NV
// external-texture consumer, ANGLE's Direct3D texture producer, and the EXT device queries. Resolved with
// eglGetProcAddress once per GL context record; a missing one stays null (and is logged).
//
// Threads: the thread whose EGL context is current. Ownership: plain function pointers.
#pragma once

#include "opengl/gl_types.h"

namespace zel::d3d11 {

using EGLStreamKHR = void*;
using EGLDeviceEXT = void*;

struct EglStreamEntries {
  using EGLDisplay = XRB::opengl::EGLDisplay;
  using EGLint = XRB::opengl::EGLint;
  using EGLBoolean = XRB::opengl::EGLBoolean;
  using EGLenum = XRB::opengl::EGLenum;
  using EGLAttrib = XRB::opengl::EGLAttrib;

  EGLStreamKHR (*CreateStreamKHR)(EGLDisplay, const EGLint*) = nullptr;
  EGLBoolean (*DestroyStreamKHR)(EGLDisplay, EGLStreamKHR) = nullptr;
  EGLBoolean (*QueryStreamKHR)(EGLDisplay, EGLStreamKHR, EGLenum, EGLint*) = nullptr;
  EGLBoolean (*StreamConsumerAcquireKHR)(EGLDisplay, EGLStreamKHR) = nullptr;
  EGLBoolean (*StreamConsumerReleaseKHR)(EGLDisplay, EGLStreamKHR) = nullptr;
  EGLBoolean (*StreamConsumerGLTextureExternalAttribsNV)(EGLDisplay, EGLStreamKHR, const EGLAttrib*) = nullptr;
  EGLBoolean (*CreateStreamProducerD3DTextureANGLE)(EGLDisplay, EGLStreamKHR, const EGLAttrib*) = nullptr;
  EGLBoolean (*StreamPostD3DTextureANGLE)(EGLDisplay, EGLStreamKHR, void*, const EGLAttrib*) = nullptr;
  EGLBoolean (*QueryDeviceAttribEXT)(EGLDeviceEXT, EGLint, EGLAttrib*) = nullptr;
  EGLBoolean (*QueryDisplayAttribEXT)(EGLDisplay, EGLint, EGLAttrib*) = nullptr;
  bool resolved = false;
};

// Resolves every entry (marking the table resolved first); each missing one logs "failed to resolve NAME"
// (for the two ANGLE producer entries, which have NV12-named alternatives, only when both are missing).
void resolveEglStreamEntries(EglStreamEntries& entries);

}  // namespace zel::d3d11
