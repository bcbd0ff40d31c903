/*
 * Fills the table of EGL extension functions for a context record, one name lookup per slot. A
 * miss is not an error here: the slot becomes null and callers test the pointer they need.
 */
#include "hwbuffer/d3d11/egl_stream_entries.h"

#include <iostream>

#include "opengl/egl_loader.h"
#include "zel/log.h"

namespace zel::d3d11 {

namespace {

// name's entry point into *slot, else alternative's; a miss logs the first name.
template <typename F>
void resolve(F*& slot, const char* name, const char* alternative = nullptr) {
  slot = reinterpret_cast<F*>(XRB::opengl::eglGetProcAddress(name));
  // Both names share one slot and so one signature; the caller cannot tell which of them was
  // found.
  if (!slot && alternative) slot = reinterpret_cast<F*>(XRB::opengl::eglGetProcAddress(alternative));
  if (!slot) std::clog << abi::LogLevel::Debug << "failed to resolve " << name << std::endl;
}

}  // namespace

void resolveEglStreamEntries(EglStreamEntries& e) {
  // Means that the lookups were made, not that they succeeded. A non-null pointer is no proof of
  // support either, since eglGetProcAddress may return one for an unsupported function, so the
  // extension string still has to be checked.
  e.resolved = true;
  resolve(e.CreateStreamKHR, "eglCreateStreamKHR");
  resolve(e.DestroyStreamKHR, "eglDestroyStreamKHR");
  resolve(e.QueryStreamKHR, "eglQueryStreamKHR");
  resolve(e.StreamConsumerAcquireKHR, "eglStreamConsumerAcquireKHR");
  resolve(e.StreamConsumerReleaseKHR, "eglStreamConsumerReleaseKHR");
  resolve(e.StreamConsumerGLTextureExternalAttribsNV, "eglStreamConsumerGLTextureExternalAttribsNV");
  resolve(e.CreateStreamProducerD3DTextureANGLE, "eglCreateStreamProducerD3DTextureANGLE",
          "eglCreateStreamProducerD3DTextureNV12ANGLE");
  resolve(e.StreamPostD3DTextureANGLE, "eglStreamPostD3DTextureANGLE", "eglStreamPostD3DTextureNV12ANGLE");
  resolve(e.QueryDeviceAttribEXT, "eglQueryDeviceAttribEXT");
  resolve(e.QueryDisplayAttribEXT, "eglQueryDisplayAttribEXT");
}

}  // namespace zel::d3d11
