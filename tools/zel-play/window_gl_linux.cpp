/*
 * Opens an X11 window and gives it a desktop GL context through EGL, with both libraries loaded at
 * run time, so the program starts even where they are absent. makeWindowContext creates the object
 * and runs init, which resolves the functions, makes the window, finds an EGL configuration that
 * fits it, and leaves the context current. The function pointers needed later are kept as members
 * for swapping, switching the context and tearing down. The other methods rely on init having
 * succeeded, as they call those pointers without testing them.
 */
#include <dlfcn.h>

#include <cstdlib>

#include "window_gl.h"

namespace zel_play {
namespace {

// A null module gives a null result, because dlsym would take a null handle as a request to search
// the default scope on some systems.
void* sym(void* module, const char* name) { return module ? dlsym(module, name) : nullptr; }

bool fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

// EGL values of the Khronos registry.
constexpr int kNone = 0x3038, kSurfaceType = 0x3033, kWindowBit = 0x4, kRenderableType = 0x3040, kGlBit = 0x8,
              kRed = 0x3024, kGreen = 0x3023, kBlue = 0x3022, kNativeVisualId = 0x302E, kGlApi = 0x30A2,
              kMajor = 0x3098, kMinor = 0x30FB, kProfileMask = 0x30FD, kPlatformX11 = 0x31D5;

// An X11 window made with libX11's plain calls (no structures) and an EGL window surface on it.
class X11EglWindow final : public WindowContext {
 public:
  // The EGL display and its X connection stay until the process ends: Mesa's X11 platform loses what the
  // display made when it is terminated (the leak checker reports it), and nothing else would use them.
  ~X11EglWindow() override {
    // The context is made non-current first, so that EGL can destroy it and the surface at once.
    // The surface goes before the X window it was made on.
    if (eglDisplay_) {
      makeCurrent_(eglDisplay_, nullptr, nullptr, nullptr);
      if (context_) destroyContext_(eglDisplay_, context_);
      if (surface_) destroySurface_(eglDisplay_, surface_);
    }
    if (x11Display_ && window_) {
      destroyWindow_(x11Display_, window_);
      // The X connection stays open, so nothing else would flush the queued destroy request; XSync
      // sends it and waits until the server has handled it.
      sync_(x11Display_, 0);
    }
  }

  bool init(int width, int height, std::string* why) {
    // Tested before anything is loaded, so a machine without a display gets this reason rather
    // than one about libraries.
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return fail(why, "DISPLAY is not set");
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_GLOBAL);
    if (!x11 || !egl) return fail(why, "no libX11.so.6 or libEGL.so.1");
    auto openDisplay = reinterpret_cast<void* (*)(const char*)>(sym(x11, "XOpenDisplay"));
    auto defaultScreen = reinterpret_cast<int (*)(void*)>(sym(x11, "XDefaultScreen"));
    auto rootWindow = reinterpret_cast<unsigned long (*)(void*, int)>(sym(x11, "XRootWindow"));
    auto defaultVisual = reinterpret_cast<void* (*)(void*, int)>(sym(x11, "XDefaultVisual"));
    auto visualId = reinterpret_cast<unsigned long (*)(void*)>(sym(x11, "XVisualIDFromVisual"));
    auto createWindow = reinterpret_cast<unsigned long (*)(void*, unsigned long, int, int, unsigned, unsigned,
                                                           unsigned, unsigned long, unsigned long)>(
        sym(x11, "XCreateSimpleWindow"));
    auto mapWindow = reinterpret_cast<int (*)(void*, unsigned long)>(sym(x11, "XMapWindow"));
    auto storeName = reinterpret_cast<int (*)(void*, unsigned long, const char*)>(sym(x11, "XStoreName"));
    sync_ = reinterpret_cast<int (*)(void*, int)>(sym(x11, "XSync"));
    destroyWindow_ = reinterpret_cast<int (*)(void*, unsigned long)>(sym(x11, "XDestroyWindow"));
    getProc_ = reinterpret_cast<void* (*)(const char*)>(sym(egl, "eglGetProcAddress"));
    // This is an extension function, which the library need not export, so it is asked for through
    // eglGetProcAddress.
    auto platformDisplay = getProc_ ? reinterpret_cast<void* (*)(int, void*, const int*)>(
                                          getProc_("eglGetPlatformDisplayEXT"))
                                    : nullptr;
    auto initialize = reinterpret_cast<int (*)(void*, int*, int*)>(sym(egl, "eglInitialize"));
    auto choose = reinterpret_cast<int (*)(void*, const int*, void**, int, int*)>(sym(egl, "eglChooseConfig"));
    auto attribute = reinterpret_cast<int (*)(void*, void*, int, int*)>(sym(egl, "eglGetConfigAttrib"));
    auto bindApi = reinterpret_cast<int (*)(int)>(sym(egl, "eglBindAPI"));
    auto createContext = reinterpret_cast<void* (*)(void*, void*, void*, const int*)>(sym(egl, "eglCreateContext"));
    auto createSurface =
        reinterpret_cast<void* (*)(void*, void*, unsigned long, const int*)>(sym(egl, "eglCreateWindowSurface"));
    makeCurrent_ = reinterpret_cast<int (*)(void*, void*, void*, void*)>(sym(egl, "eglMakeCurrent"));
    swap_ = reinterpret_cast<int (*)(void*, void*)>(sym(egl, "eglSwapBuffers"));
    swapInterval_ = reinterpret_cast<int (*)(void*, int)>(sym(egl, "eglSwapInterval"));
    destroyContext_ = reinterpret_cast<int (*)(void*, void*)>(sym(egl, "eglDestroyContext"));
    destroySurface_ = reinterpret_cast<int (*)(void*, void*)>(sym(egl, "eglDestroySurface"));
    // storeName and swapInterval_ are absent here because they are optional and tested where used.
    // getProc_ is covered by platformDisplay, which is null without it. The pointers the
    // destructor calls are all checked, so it can use them once a display is set.
    if (!openDisplay || !defaultScreen || !rootWindow || !defaultVisual || !visualId || !createWindow ||
        !mapWindow || !sync_ || !destroyWindow_ || !platformDisplay || !initialize || !choose ||
        !attribute || !bindApi || !createContext || !createSurface || !makeCurrent_ || !swap_ ||
        !destroyContext_ || !destroySurface_)
      return fail(why, "X11 or EGL entry points missing");

    if (!(x11Display_ = openDisplay(nullptr))) return fail(why, "cannot open the X display");
    const int screen = defaultScreen(x11Display_);
    // A simple window takes its depth and visual from its parent, here the root window. That is
    // why the default visual is the one to match below.
    window_ = createWindow(x11Display_, rootWindow(x11Display_, screen), 0, 0, static_cast<unsigned>(width),
                           static_cast<unsigned>(height), 0, 0, 0);
    if (!window_) return fail(why, "cannot make the window");
    if (storeName) storeName(x11Display_, window_, "zel-play");
    mapWindow(x11Display_, window_);
    // Xlib buffers requests; this waits until the server has made and mapped the window before EGL
    // builds on it.
    sync_(x11Display_, 0);

    eglDisplay_ = platformDisplay(kPlatformX11, x11Display_, nullptr);
    int major = 0, minor = 0;
    if (!eglDisplay_ || !initialize(eglDisplay_, &major, &minor)) return fail(why, "no EGL display on X11");
    // A configuration of the window's own visual, so the surface can be made on it.
    const int configAttribs[] = {kSurfaceType, kWindowBit, kRenderableType, kGlBit, kRed, 8, kGreen, 8, kBlue, 8,
                                 kNone};
    // At most 64 configurations are returned, and count never exceeds that, so the search below
    // stays inside the array.
    void* configs[64];
    int count = 0;
    if (!choose(eglDisplay_, configAttribs, configs, 64, &count) || count < 1) return fail(why, "no EGL config");
    const unsigned long visual = visualId(defaultVisual(x11Display_, screen));
    void* config = nullptr;
    // Takes the first configuration whose native visual id equals the window's and then stops. If
    // the window's visual is 33 and the configurations report 0, 33 and 33, the one at index 1 is
    // used. One that merely has the right colour sizes isn't enough, as making the surface on this
    // window could fail.
    for (int i = 0; i < count && !config; ++i) {
      int id = 0;
      if (attribute(eglDisplay_, configs[i], kNativeVisualId, &id) && static_cast<unsigned long>(id) == visual)
        config = configs[i];
    }
    if (!config) return fail(why, "no EGL config for the window's visual");
    // Selects desktop GL for the eglCreateContext call that follows; EGL's default is GLES.
    bindApi(kGlApi);
    // Asks for a GL 4.5 core context, with no fallback to an older version.
    const int glAttribs[] = {kMajor, 4, kMinor, 5, kProfileMask, 1, kNone};
    if (!(context_ = createContext(eglDisplay_, config, nullptr, glAttribs))) return fail(why, "eglCreateContext failed");
    if (!(surface_ = createSurface(eglDisplay_, config, window_, nullptr))) return fail(why, "no window surface");
    if (!makeCurrent()) return fail(why, "eglMakeCurrent failed");
    // Every picture is shown when it is drawn, as the other players on this display show theirs.
    if (swapInterval_) swapInterval_(eglDisplay_, 0);
    return true;
  }

  // The window surface serves for both drawing and reading.
  bool makeCurrent() override { return makeCurrent_(eglDisplay_, surface_, surface_, context_) != 0; }
  void releaseCurrent() override { makeCurrent_(eglDisplay_, nullptr, nullptr, nullptr); }
  void* native() const override { return context_; }
  void* lookup(const char* name) const override { return getProc_(name); }
  bool swapBuffers() override { return swap_(eglDisplay_, surface_) != 0; }

 private:
  // The X and EGL handles are plain pointers since neither library's header is included. Null or 0
  // means not made yet, which the destructor relies on after a partial init.
  void* x11Display_ = nullptr;
  unsigned long window_ = 0;
  void* eglDisplay_ = nullptr;
  void* context_ = nullptr;
  void* surface_ = nullptr;
  int (*destroyWindow_)(void*, unsigned long) = nullptr;
  int (*sync_)(void*, int) = nullptr;
  void* (*getProc_)(const char*) = nullptr;
  int (*makeCurrent_)(void*, void*, void*, void*) = nullptr;
  int (*swap_)(void*, void*) = nullptr;
  int (*swapInterval_)(void*, int) = nullptr;
  int (*destroyContext_)(void*, void*) = nullptr;
  int (*destroySurface_)(void*, void*) = nullptr;
};

}  // namespace

std::unique_ptr<WindowContext> makeWindowContext(int width, int height, std::string* why) {
  auto window = std::make_unique<X11EglWindow>();
  // On failure the destructor releases what init had made up to that point, while *why keeps the
  // reason.
  if (!window->init(width, height, why)) return nullptr;
  return window;
}

}  // namespace zel_play
