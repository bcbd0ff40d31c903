// X11Surface: a PlatformSurface over an X11 window, its own ("X11Surface", made when no handle is given) or
// the application's. It talks to the server through a connection of its own, whose Display* it gives as its
// extra resource (surface type 1, the X11 display kind of GL context creation). WM_DELETE_WINDOW and
// DestroyNotify become Close, ConfigureNotify with a new size becomes Resize.
//
// Threads: any thread; every use of the connection holds the surface's mutex (events are read by
// processEvents, which pop calls on the rendering thread).
// Ownership: the surface destroys its own window and closes its connection; an application window is only
// watched. Linux build only.
#pragma once

#include <memory>
#include <mutex>

#include "render/surface/platform_surface.h"
#include "render/surface/x11_api.h"

namespace XRS {

class X11Surface : public PlatformSurface {
 public:
  // window: an X11 window id of the application (it arrives through setNativeHandle), or null for a window of
  // our own. Null when libX11 or the display is not there (logged).
  static std::unique_ptr<X11Surface> create(void* window);
  ~X11Surface() override;

  void* extraResource() const override;
  bool size(int* width, int* height) const override;
  void resize(int width, int height) override;
  void close() override;
  void processEvents() override;

 private:
  X11Surface(const x11::Api* api, x11::Display* display);
  void watch(void* oldHandle);

  const x11::Api* api_;
  x11::Display* display_;
  mutable std::mutex mutex_;  // the connection
  x11::Window ownWindow_ = 0;
  x11::Atom deleteAtom_ = 0;
  int width_ = -1;
  int height_ = -1;
};

}  // namespace XRS
