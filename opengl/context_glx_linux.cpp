// Linux has no WGL: the window-system creator is a GLX context of our own, libGL.so.1 and libX11.so.6
// opened at run time. Contexts without a display resource use one X connection kept for the process, so
// that they can share objects with each other.
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "core/module_loader.h"
#include "opengl/context.h"
#include "opengl/gl_api.h"
#include "opengl/window_system_context.h"
#include "zel/log.h"

namespace XRB::opengl::platform {

using zel::abi::LogLevel;

namespace {

// GLX values of the Khronos registry.
constexpr int GLX_DRAWABLE_TYPE = 0x8010, GLX_RENDER_TYPE = 0x8011, GLX_RGBA_BIT = 0x1, GLX_WINDOW_BIT = 0x1,
              GLX_PBUFFER_BIT = 0x4, GLX_PBUFFER_WIDTH = 0x8041, GLX_PBUFFER_HEIGHT = 0x8040, GLX_RED_SIZE = 8,
              GLX_GREEN_SIZE = 9, GLX_BLUE_SIZE = 10, GLX_DOUBLEBUFFER = 5;
using Drawable = unsigned long;

// Function table filled by glx(). X and GLX handles travel as void* and X ids as Drawable, an
// unsigned long. The pointers may be called only when ok is true, which needs both libraries to
// have loaded.
struct Glx {
  void* (*openDisplay)(const char*) = nullptr;
  void** (*chooseFBConfig)(void*, int, const int*, int*) = nullptr;
  int (*free)(void*) = nullptr;
  Drawable (*createPbuffer)(void*, void*, const int*) = nullptr;
  void (*destroyPbuffer)(void*, Drawable) = nullptr;
  int (*makeContextCurrent)(void*, Drawable, Drawable, void*) = nullptr;
  void (*destroyContext)(void*, void*) = nullptr;
  void (*swapBuffers)(void*, Drawable) = nullptr;
  const char* (*queryExtensionsString)(void*, int) = nullptr;
  int (*defaultScreen)(void*) = nullptr;
  bool ok = false;
};

// The static table comes before the two libraries because their symbol slots refer to its fields.
// Loading runs once per process, and a failure is kept: ok stays false and later calls don't try
// again. If libX11 fails to load, libGL is not tried.
const Glx& glx() {
  static Glx g;
  static zel::RuntimeLibrary x11("GLX", {"libX11.so.6"},
                                 {zel::symbolSlot("XOpenDisplay", g.openDisplay), zel::symbolSlot("XFree", g.free),
                                  zel::symbolSlot("XDefaultScreen", g.defaultScreen)});
  static zel::RuntimeLibrary gl(
      "GLX", {"libGL.so.1"},
      {zel::symbolSlot("glXChooseFBConfig", g.chooseFBConfig), zel::symbolSlot("glXCreatePbuffer", g.createPbuffer),
       zel::symbolSlot("glXDestroyPbuffer", g.destroyPbuffer),
       zel::symbolSlot("glXMakeContextCurrent", g.makeContextCurrent),
       zel::symbolSlot("glXDestroyContext", g.destroyContext), zel::symbolSlot("glXSwapBuffers", g.swapBuffers),
       zel::symbolSlot("glXQueryExtensionsString", g.queryExtensionsString)});
  static std::once_flag once;
  std::call_once(once, [] { g.ok = x11.load() && gl.load(); });
  return g;
}

// Never closed: contexts of any thread may use it until the process ends.
void* processDisplay() {
  static void* display = nullptr;
  static std::once_flag once;
  // One attempt for the whole process: when it fails, every later call returns null too.
  // openDisplay is called without a check here, so callers must have seen glx().ok first, as the
  // constructor does.
  std::call_once(once, [] {
    display = glx().openDisplay(nullptr);
    if (!display) std::clog << LogLevel::Error << "GLX: cannot open the X display (is DISPLAY set?)" << std::endl;
  });
  return display;
}

class ContextGLX final : public GLContext {
 public:
  ContextGLX(GLContext* shared, void* window, const DisplayResource* resource);
  ~ContextGLX() override;
  void swapBuffers() override {
    if (display_ && drawable_) glx().swapBuffers(display_, drawable_);
  }
  void* nativeHandle() const override { return context_; }
  // An early return in the constructor leaves context_ null, so a failed construction shows up
  // here as false.
  bool makeCurrent() override {
    if (!display_ || !context_) {
      std::clog << LogLevel::Error << "ERROR! makeCurrent when context is not ready" << std::endl;
      return false;
    }
    // The same drawable serves for drawing and reading.
    return glx().makeContextCurrent(display_, drawable_, drawable_, context_) != 0;
  }

 private:
  // Not owned: it is either the caller's X11 connection or the shared process one, and the
  // destructor doesn't close it.
  void* display_ = nullptr;
  void* context_ = nullptr;
  // The caller's window or a pbuffer made here. ownDrawable_ tells them apart, so that the
  // destructor destroys only the pbuffer.
  Drawable drawable_ = 0;
  bool ownDrawable_ = false;
};

// Errors don't throw. Each failed step logs or simply returns and leaves context_ null, and the
// destructor copes with whatever was set up by then.
ContextGLX::ContextGLX(GLContext* shared, void* window, const DisplayResource* resource) {
  std::clog << LogLevel::Debug << "creating GLX context from window: " << window << " with shared context: " << shared
            << std::endl;
  const Glx& g = glx();
  if (!g.ok) {
    std::clog << LogLevel::Error << "GLX is not loaded!" << std::endl;
    return;
  }
  // Only a resource of kind X11 with a non-null value is used; everything else falls back to the
  // process connection.
  display_ = resource && resource->kind == DisplayResource::X11 && resource->value ? resource->value
                                                                                  : processDisplay();
  if (!display_) return;
  auto* s = dynamic_cast<ContextGLX*>(shared);
  // Sharing is dropped when the other context uses a different connection. The new context is
  // still made, but without common objects.
  if (s && s->display_ != display_) s = nullptr;
  // Pairs of name and value closed by 0. A window asks for a double-buffered config because
  // swapBuffers will present it; the pbuffer asks for a single-buffered one.
  const int attribs[] = {GLX_DRAWABLE_TYPE, window ? GLX_WINDOW_BIT : GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                         GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_DOUBLEBUFFER, window ? 1 : 0, 0};
  int count = 0;
  void** configs = g.chooseFBConfig(display_, g.defaultScreen(display_), attribs, &count);
  if (!configs || count < 1) {
    std::clog << LogLevel::Error << "ERROR! failed to select a GLX config" << std::endl;
    if (configs) g.free(configs);
    return;
  }
  void* config = configs[0];
  // Only the array returned by Xlib is freed. The config handle copied out of it stays usable for
  // the pbuffer and the context below.
  g.free(configs);
  if (window) {
    // The pointer's value is the X window id itself, not the address of one.
    drawable_ = reinterpret_cast<Drawable>(window);
  } else {
    const int pbuffer[] = {GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, 0};
    drawable_ = g.createPbuffer(display_, config, pbuffer);
    ownDrawable_ = drawable_ != 0;
  }
  const ApiResolver resolve = selectApiResolver(Context::OpenGL, false);
  const char* exts = g.queryExtensionsString(display_, g.defaultScreen(display_));
  using Create = void* (*)(void*, void*, void*, int, const int*);
  auto create = reinterpret_cast<Create>(resolve ? resolve("glXCreateContextAttribsARB") : nullptr);
  // The extension string is checked as well as the address, since a GLX lookup can return a
  // non-null address for a function the driver doesn't support.
  if (!exts || !std::strstr(exts, "GLX_ARB_create_context") || !create) {
    std::clog << LogLevel::Error << "glXCreateContextAttribsARB is not found. OpenGL 3.x is not supported" << std::endl;
    return;
  }
  const Context::Config& cfg = Context::config();
  const bool gles = cfg.type == Context::OpenGLES;
  void* share = s ? s->context_ : nullptr;
  // Each call tries one version, and context_ holds the result of the last attempt. The lambda's
  // return value tells the walk whether a context was made.
  walkGLVersions(gles, cfg.major, cfg.minor, [&](int major, int minor) {
    const std::vector<int> a = arbContextAttributes(major, minor);
    context_ = create(display_, config, share, 1, a.data());
    return context_ != nullptr;
  });
  if (!context_) std::clog << LogLevel::Error << "Failed to create OpenGL 3.x context" << std::endl;
}

// The order matters: GL resources are released while the context still exists, then it is unbound,
// because GLX puts off destroying a context that is current. The pbuffer goes last, when it is no
// longer bound.
ContextGLX::~ContextGLX() {
  const Glx& g = glx();
  if (context_) {
    releaseGLResources(this);
    g.makeContextCurrent(display_, 0, 0, nullptr);
    g.destroyContext(display_, context_);
  }
  if (ownDrawable_) g.destroyPbuffer(display_, drawable_);
}

}  // namespace

// The result is never null, even when GLX setup failed. Callers recognise failure by a null
// nativeHandle() or by makeCurrent() returning false.
std::unique_ptr<GLContext> makeWindowSystemContext(GLContext* shared, void* window, const DisplayResource* display) {
  return std::make_unique<ContextGLX>(shared, window, display);
}

}  // namespace XRB::opengl::platform
