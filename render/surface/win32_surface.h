// Win32Surface: a PlatformSurface over a Win32 window, its own ("XRS_Window" titled "Win32Surface", made when
// no handle is given) or the application's, which it subclasses. Window messages become events: WM_CLOSE and
// WM_DESTROY → Close, WM_SIZE → Resize with the client size. The surface finds itself from the window through
// a window property of its own, so an application window keeps its GWLP_USERDATA.
//
// Threads: construct, processEvents, resize and close on the thread that owns the window (Win32 delivers a
// window's messages to that thread); events are posted from the window procedure on that thread.
// Ownership: the surface destroys its own window and gives an application window its procedure back.
// Windows build only.
#pragma once

#include <cstdint>

#include "render/surface/platform_surface.h"

namespace XRS {

class Win32Surface : public PlatformSurface {
 public:
  // handle: an application window (it arrives through setNativeHandle), or null for a window of our own.
  explicit Win32Surface(void* handle);
  ~Win32Surface() override;

  bool size(int* width, int* height) const override;
  void resize(int width, int height) override;
  void close() override;
  void processEvents() override;

  // The window procedure's work for one message of a window that names this surface.
  void handleMessage(unsigned message);
  // The application window's own procedure (WNDPROC), null when none was replaced.
  intptr_t previousWndProc() const { return previousWndProc_; }

 private:
  void subclass(void* oldHandle);
  void restore(void* window);

  void* ownWindow_ = nullptr;
  void* subclassedWindow_ = nullptr;
  intptr_t previousWndProc_ = 0;
};

}  // namespace XRS
