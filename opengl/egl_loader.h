// The EGL loader: EGL is reached through a library found at run time ("libEGL.dll", libEGL.so.1 on Linux,
// EGL_LIB first) or through the application's lookup, and every EGL entry point the library calls is a
// forwarding function below that looks its target up on first use.
//
// Threads: everything here may be called from any thread. loadEGL runs under the loader mutex; the current
// library reference is read and replaced under its own mutex; each forwarder's address is published once
// found (atomic), so a forwarder called before EGL is usable fails cleanly and resolves on a later call.
// Ownership: EGLLibrary objects are shared; the last reference frees the module only when this object
// loaded it (an adopted module stays with whoever loaded it). The first-use library lives for the process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "opengl/gl_api.h"
#include "opengl/gl_types.h"

namespace XRB::opengl {

class EGLLibrary {
 public:
  // Keeps resolver when it answers "eglGetCurrentDisplay"; otherwise, with load, adopts an EGL library that
  // is already loaded.
  EGLLibrary(ApiResolver resolver, bool load);
  ~EGLLibrary();
  EGLLibrary(const EGLLibrary&) = delete;
  EGLLibrary& operator=(const EGLLibrary&) = delete;

  void* resolve(const char* name) const;
  bool usable() const { return resolver || module; }
  // The library search with the load opener (true when a module is now held).
  bool loadModule();

  void* module = nullptr;
  bool ownsModule = false;
  ApiResolver resolver;

 private:
  template <typename Opener>
  bool search(Opener open);
  bool openAlreadyLoaded(const std::string& name);
  bool openLoading(const std::string& name);
};

// GetProcAddress-style lookup of name, then of name + "@0", "@4", ... "@64".
void* findDecoratedSymbol(void* module, const char* name, void* (*lookup)(void* module, const char* name));

// Whether EGL can be used now; the first call of the process may adopt an EGL library the application
// already loaded, or keep a valid foreign resolver.
bool eglUsable(const ApiResolver& resolver = {});
// Makes EGL usable, loading the library when needed.
bool loadEGL(const ApiResolver& resolver = {});
// The current library (null before EGL is usable).
std::shared_ptr<EGLLibrary> currentEGLLibrary();

// Forwarders. Called before EGL is usable, or when the entry point is missing, they log once and return
// EGL_FALSE, EGL_NO_DISPLAY, EGL_NO_CONTEXT, EGL_NO_SURFACE, null or 0 (eglGetError: EGL_NOT_INITIALIZED).
EGLBoolean eglChooseConfig(EGLDisplay dpy, const EGLint* attribs, EGLConfig* configs, EGLint size, EGLint* num);
EGLContext eglCreateContext(EGLDisplay dpy, EGLConfig config, EGLContext share, const EGLint* attribs);
EGLSurface eglCreatePbufferSurface(EGLDisplay dpy, EGLConfig config, const EGLint* attribs);
EGLSurface eglCreateWindowSurface(EGLDisplay dpy, EGLConfig config, EGLNativeWindowType win, const EGLint* attribs);
EGLBoolean eglDestroyContext(EGLDisplay dpy, EGLContext ctx);
EGLBoolean eglDestroySurface(EGLDisplay dpy, EGLSurface surface);
EGLBoolean eglGetConfigAttrib(EGLDisplay dpy, EGLConfig config, EGLint attribute, EGLint* value);
EGLDisplay eglGetCurrentDisplay();
EGLDisplay eglGetDisplay(EGLNativeDisplayType display);
EGLint eglGetError();
void* eglGetProcAddress(const char* name);
EGLBoolean eglInitialize(EGLDisplay dpy, EGLint* major, EGLint* minor);
EGLBoolean eglMakeCurrent(EGLDisplay dpy, EGLSurface draw, EGLSurface read, EGLContext ctx);
const char* eglQueryString(EGLDisplay dpy, EGLint name);
EGLBoolean eglSwapBuffers(EGLDisplay dpy, EGLSurface surface);
EGLBoolean eglTerminate(EGLDisplay dpy);
EGLBoolean eglBindTexImage(EGLDisplay dpy, EGLSurface surface, EGLint buffer);
EGLBoolean eglSurfaceAttrib(EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint value);
EGLBoolean eglBindAPI(EGLenum api);
EGLenum eglQueryAPI();
EGLSurface eglCreatePbufferFromClientBuffer(EGLDisplay dpy, EGLenum type, EGLClientBuffer buffer, EGLConfig config,
                                            const EGLint* attribs);
EGLBoolean eglReleaseThread();
EGLContext eglGetCurrentContext();
// Calls of the eglGetCurrentContext forwarder so far in this process (benchmarks count the native
// current-context queries of a draw with it).
uint64_t eglCurrentContextQueries();

}  // namespace XRB::opengl
