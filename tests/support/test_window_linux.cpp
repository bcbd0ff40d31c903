/*
 * Opens a plain X11 window through libX11 entry points looked up at run time, so neither its
 * headers nor the library are needed to build. init() loads the functions, connects and maps the
 * window; the other methods then call through the stored pointers. makeTestWindow hands out a
 * window only when init() has succeeded, and otherwise gives null with the reason in why.
 */
#include <dlfcn.h>

#include <cstdlib>

#include "support/test_window.h"
#include "support/wait_until.h"

namespace zel::test {

namespace {

template <typename F>
F sym(void* module, const char* name) {
  // Null when the library lacks the name; init() checks the ones it can't do without.
  return reinterpret_cast<F>(dlsym(module, name));
}

class X11Window : public TestWindow {
 public:
  ~X11Window() override {
    // Without a connection there is nothing to undo, and the pointers may be null. A set display_
    // implies that init() found destroy_ and close_.
    if (!display_) return;
    destroy_(display_, window_);
    close_(display_);
  }
  bool init(int width, int height, std::string* why) {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d) return fail(why, "DISPLAY is not set");
    // The library is never unloaded, as the stored function pointers lead into it.
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    if (!x11) return fail(why, "no libX11.so.6");
    // The signatures are written out by hand, with void* for Xlib's pointers and unsigned long for
    // its ids; they must match the C functions, since the cast checks nothing.
    auto open = sym<void* (*)(const char*)>(x11, "XOpenDisplay");
    auto root = sym<unsigned long (*)(void*)>(x11, "XDefaultRootWindow");
    auto create = sym<unsigned long (*)(void*, unsigned long, int, int, unsigned, unsigned, unsigned, unsigned long,
                                        unsigned long)>(x11, "XCreateSimpleWindow");
    auto map = sym<int (*)(void*, unsigned long)>(x11, "XMapWindow");
    sync_ = sym<int (*)(void*, int)>(x11, "XSync");
    destroy_ = sym<int (*)(void*, unsigned long)>(x11, "XDestroyWindow");
    raise_ = sym<int (*)(void*, unsigned long)>(x11, "XRaiseWindow");
    close_ = sym<int (*)(void*)>(x11, "XCloseDisplay");
    getImage_ = sym<void* (*)(void*, unsigned long, int, int, unsigned, unsigned, unsigned long, int)>(x11, "XGetImage");
    getPixel_ = sym<unsigned long (*)(void*, int, int)>(x11, "XGetPixel");
    destroyImage_ = sym<int (*)(void*)>(x11, "XDestroyImage");
    // raise_ and destroyImage_ are left out because their callers test them for null.
    if (!open || !root || !create || !map || !sync_ || !destroy_ || !close_ || !getImage_ || !getPixel_)
      return fail(why, "X11 entry points missing");
    // A loaded X server can refuse a connection for a moment: ask again until a deadline.
    zel::test::waitUntil([&] { return (display_ = open(nullptr)) != nullptr; }, std::chrono::seconds(10));
    if (!display_) return fail(why, "cannot open the X display");
    window_ = create(display_, root(display_), 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                     0, 0);
    map(display_, window_);
    // Waits until the server has handled the requests so far, so the window exists there before
    // another connection uses its id. The 0 keeps queued events.
    sync_(display_, 0);
    return window_ != 0;
  }
  void* handle() const override { return reinterpret_cast<void*>(window_); }
  void* display() const override { return display_; }
  int64_t pixel(int x, int y) const override {
    // Lets the server finish what this connection has sent before the pixel is read.
    sync_(display_, 0);
    // These two repeat the values of Xlib's AllPlanes and ZPixmap macros, whose header isn't
    // included.
    constexpr unsigned long kAllPlanes = ~0ul;
    constexpr int kZPixmap = 2;
    void* image = getImage_(display_, window_, x, y, 1, 1, kAllPlanes, kZPixmap);
    if (!image) return -1;
    // Drops what lies above the 24 colour bits: 0xFF336699 becomes 0x336699, so a valid pixel
    // can't be mistaken for -1.
    const int64_t value = static_cast<int64_t>(getPixel_(image, 0, 0) & 0xFFFFFF);
    if (destroyImage_) destroyImage_(image);
    return value;
  }
  bool alive() const override { return display_ && window_; }
  void raise() override {
    if (!raise_ || !display_) return;
    raise_(display_, window_);
    sync_(display_, 0);
  }

 private:
  static bool fail(std::string* why, const char* text) {
    // A caller may pass null when it doesn't need the reason.
    if (why) *why = text;
    return false;
  }
  void* display_ = nullptr;
  unsigned long window_ = 0;
  int (*sync_)(void*, int) = nullptr;
  int (*destroy_)(void*, unsigned long) = nullptr;
  int (*raise_)(void*, unsigned long) = nullptr;
  int (*close_)(void*) = nullptr;
  void* (*getImage_)(void*, unsigned long, int, int, unsigned, unsigned, unsigned long, int) = nullptr;
  unsigned long (*getPixel_)(void*, int, int) = nullptr;
  int (*destroyImage_)(void*) = nullptr;
};

}  // namespace

std::unique_ptr<TestWindow> makeTestWindow(int width, int height, std::string* why) {
  auto w = std::make_unique<X11Window>();
  // On failure the object is destroyed on return, which also closes a connection that was already
  // open.
  if (w->init(width, height, why)) return w;
  return nullptr;
}

}  // namespace zel::test
