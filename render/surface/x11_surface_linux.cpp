/*
 * Puts an X11 window behind the PlatformSurface interface, calling libX11 through the x11::Api
 * table. A change of native handle leads to watch, which moves the event selection to the new
 * window. processEvents then drains the queue and passes size changes and closing on to the base
 * class. resize only asks the server; the base class hears of the new size when the matching event
 * comes back. mutex_ is not recursive, so it is released before calls that may re-enter the
 * surface.
 */
#include "render/surface/x11_surface.h"

#include <iostream>

#include "zel/log.h"

namespace XRS {

namespace {
// A window id is a number carried in a pointer and not dereferenced; id 0 and the null handle
// stand for each other.
x11::Window asWindow(void* handle) { return static_cast<x11::Window>(reinterpret_cast<uintptr_t>(handle)); }
void* asHandle(x11::Window window) { return reinterpret_cast<void*>(static_cast<uintptr_t>(window)); }
}  // namespace

std::unique_ptr<X11Surface> X11Surface::create(void* window) {
  const x11::Api* api = x11::x11Api();
  if (!api) {
    std::clog << zel::abi::LogLevel::Info << "X11Surface: libX11 not available: plain surface" << std::endl;
    return nullptr;
  }
  x11::Display* display = x11::openDisplay(*api);
  if (!display) {
    std::clog << zel::abi::LogLevel::Info << "X11Surface: no X display (DISPLAY unset or unreachable): plain surface"
              << std::endl;
    return nullptr;
  }
  std::unique_ptr<X11Surface> surface(new X11Surface(api, display));
  // The id is only tested here, not stored: the surface has no handle until the caller sets one.
  if (window) return surface;
  x11::Window own = 0;
  {
    std::lock_guard lock(surface->mutex_);
    const int screen = api->XDefaultScreen(display);
    const unsigned long black = api->XBlackPixel(display, screen);
    // X has no empty windows: the smallest is 1x1.
    own = api->XCreateSimpleWindow(display, api->XRootWindow(display, screen), 0, 0, 1, 1, 0, black, black);
    if (own) {
      api->XStoreName(display, own, "X11Surface");
      surface->deleteAtom_ = api->XInternAtom(display, "WM_DELETE_WINDOW", 0);
      api->XSetWMProtocols(display, own, &surface->deleteAtom_, 1);
      api->XMapWindow(display, own);
      // Waits until the server has handled the requests above, so the window exists before other
      // connections use its id; the 0 keeps queued events.
      api->XSync(display, 0);
      surface->ownWindow_ = own;
    }
  }
  if (!own) {
    std::clog << zel::abi::LogLevel::Warning << "X11Surface: XCreateSimpleWindow failed" << std::endl;
    return surface;
  }
  surface->setNativeHandle(asHandle(own));
  return surface;
}

X11Surface::X11Surface(const x11::Api* api, x11::Display* display) : PlatformSurface(1), api_(api), display_(display) {
  setHandleChanged([this](void* old) { watch(old); });
}

X11Surface::~X11Surface() {
  std::lock_guard lock(mutex_);
  // ownWindow_ is 0 when there is no window of ours or its DestroyNotify was seen, so a dead id is
  // not destroyed again.
  if (ownWindow_) api_->XDestroyWindow(display_, ownWindow_);
  api_->XCloseDisplay(display_);
}

void X11Surface::watch(void* oldHandle) {
  std::lock_guard lock(mutex_);
  if (oldHandle && asWindow(oldHandle) != ownWindow_) api_->XSelectInput(display_, asWindow(oldHandle), 0);
  if (void* now = nativeHandle()) api_->XSelectInput(display_, asWindow(now), x11::kStructureNotifyMask);
  // No real size equals -1, so the new window's first ConfigureNotify is passed on even if it
  // matches the old window's size.
  width_ = height_ = -1;
  api_->XFlush(display_);
}

void* X11Surface::extraResource() const { return display_; }

bool X11Surface::size(int* width, int* height) const {
  void* handle = nativeHandle();
  if (!handle) return false;
  std::lock_guard lock(mutex_);
  x11::Window root = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (!api_->XGetGeometry(display_, asWindow(handle), &root, &x, &y, &w, &h, &border, &depth)) return false;
  if (width) *width = static_cast<int>(w);
  if (height) *height = static_cast<int>(h);
  return true;
}

void X11Surface::resize(int width, int height) {
  void* handle = nativeHandle();
  if (!handle) return;
  std::lock_guard lock(mutex_);
  // Sizes below one pixel are an X protocol error (which ends the process by default).
  api_->XResizeWindow(display_, asWindow(handle), static_cast<unsigned>(width > 1 ? width : 1),
                      static_cast<unsigned>(height > 1 ? height : 1));
  api_->XFlush(display_);
}

// Our own window stays until the surface goes: the rendering thread may still be presenting into it, and a
// GL swap into a destroyed window is an X error that ends the process. The Close drops the context first.
void X11Surface::close() {
  if (!nativeHandle()) return;
  PlatformSurface::close();
}

void X11Surface::processEvents() {
  const x11::Window window = asWindow(nativeHandle());
  std::unique_lock lock(mutex_);
  // XNextEvent blocks on an empty queue; checking XPending first keeps it from waiting with the
  // mutex held.
  while (api_->XPending(display_) > 0) {
    x11::Event e{};
    api_->XNextEvent(display_, &e);
    if (e.type == x11::kConfigureNotify && e.configure.window == window) {
      // Moves send ConfigureNotify too: a 640x480 window that is only dragged stops here.
      if (e.configure.width == width_ && e.configure.height == height_) continue;
      width_ = e.configure.width;
      height_ = e.configure.height;
      lock.unlock();
      PlatformSurface::resize(e.configure.width, e.configure.height);
      lock.lock();
    } else if ((e.type == x11::kClientMessage && e.client.window == window && deleteAtom_ &&
                static_cast<x11::Atom>(e.client.data[0]) == deleteAtom_) ||
               (e.type == x11::kDestroyNotify && e.configure.window == window)) {
      if (e.type == x11::kDestroyNotify && window == ownWindow_) ownWindow_ = 0;
      lock.unlock();
      PlatformSurface::close();
      lock.lock();
    }
  }
}

}  // namespace XRS
