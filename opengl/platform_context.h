// XRB::opengl::platform::GLContext: a native GL context the library owns (a window it renders to, or an
// offscreen context), made by the first creator of the table that the thread's Context::Config allows. Every
// such context shares its objects with one process-wide offscreen context, so GL resources outlive the
// re-creation of a window context.
//
// Threads: a context is created, made current, used and destroyed on the thread that uses it (a render loop
// or the application's GL thread). The shared offscreen context is created and destroyed under one
// process-wide mutex and handed out as a shared reference, so a failing create on another thread cannot free
// it under a user. The current-context record is per thread: setCurrent skips makeCurrent only for a context
// this thread's record names, even when the application has made another context current since.
// Ownership: create() hands the caller the context; a caller's window is never destroyed by it. The shared
// offscreen context is owned by the process-wide record (and by whoever holds a reference to it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "zel/color_space.h"

namespace XRB::opengl::platform {

// A native display handle and its kind, given with a window.
struct DisplayResource {
  enum Kind : int { None = 0, X11 = 1, Wayland = 2, GBM = 3 };
  void* value = nullptr;
  int kind = None;
};

class GLContext {
 public:
  virtual ~GLContext();
  virtual void swapBuffers() = 0;
  // Null when construction failed.
  virtual void* nativeHandle() const = 0;
  virtual void updateSurface() {}
  // A colour-space hint for the window surface; false when not supported.
  virtual bool setColorSpace(const zel::abi::ColorSpace&, const zel::abi::HDRMetadata*) { return false; }
  virtual bool makeCurrent() = 0;

  // A new context for the window (null: offscreen), current on the calling thread; null when no creator the
  // thread's Config allows made one. A failing creator drops the shared offscreen context only when that
  // creator's entry (or an earlier one) made it.
  static std::unique_ptr<GLContext> create(void* window = nullptr, const DisplayResource* display = nullptr);
  // Makes ctx current unless this thread's record already names it. Null clears the record (after a context
  // was unbound behind its back) and answers false.
  static bool setCurrent(GLContext* ctx);
};

using GLContextPtr = std::shared_ptr<GLContext>;

// One creator of the table: (shared context or null, window or null, display resource or null).
struct GLContextCreator {
  using Make = std::function<std::unique_ptr<GLContext>(GLContext* shared, void* window, const DisplayResource*)>;
  Make make;
  uint8_t typeMask = 0;
  std::function<bool(int displayKind)> accepts;  // empty: every kind
};
constexpr int kGLContextCreators = 2;
// The table, entry 0 EGL (mask 0x1), entry 1 the window system (mask 0x6: WGL, GLX on Linux). Tests replace
// entries; do so only while no context is being created.
GLContextCreator& glContextCreator(int index);
// The built-in table again.
void resetGLContextCreators();

enum class SharedMode { Destroy = 0, GetOrCreate = 1 };
// The shared offscreen context (made from entry `start` on); null when none could be made or on Destroy.
GLContextPtr sharedOffscreenContext(SharedMode mode, int start, const DisplayResource* display);

// What every implementation runs before it destroys its native context: makes it current and releases the
// context-local data of its Context.
void releaseGLResources(GLContext* ctx);

// The walk over GL versions from the requested one downwards; true at the first attempt that succeeds.
bool walkGLVersions(bool gles, int major, int minor, const std::function<bool(int major, int minor)>& attempt);

}  // namespace XRB::opengl::platform
