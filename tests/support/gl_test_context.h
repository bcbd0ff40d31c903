// Test-only native GL contexts, made without the library: Linux Mesa EGL surfaceless (GLES 3.2, desktop
// core and compatibility) and GLX on a pbuffer (needs DISPLAY); Windows WGL on a hidden window.
//
// Threads: a context is made current on the thread that calls makeCurrent. Ownership: the caller owns the
// object; destroying it releases and destroys the native context.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace zel::test {

class GLTestContext {
 public:
  virtual ~GLTestContext() = default;
  virtual bool makeCurrent() = 0;
  virtual void releaseCurrent() = 0;
  // The native handle the library's registry keys (EGLContext, GLXContext or HGLRC).
  virtual void* native() const = 0;
  // The driver's own lookup, for comparing with the library's table.
  virtual void* lookup(const char* name) const = 0;
};

// The flavours this platform offers: "egl-gles", "egl-core", "egl-compat", "glx" (Linux), "wgl" (Windows).
std::vector<std::string> glTestFlavours();
// Null with the reason in *why when the flavour cannot be made here.
std::unique_ptr<GLTestContext> makeGLTestContext(const std::string& flavour, std::string* why);

}  // namespace zel::test
