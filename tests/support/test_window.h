// A small native window for tests of contexts that render to a window: an X11 window on Linux (needs
// DISPLAY, opened with libX11 at run time) or a Win32 window.
//
// Threads: made, read and destroyed on one thread. Ownership: the caller owns the window; destroying the
// object destroys it (and closes its X connection).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zel::test {

class TestWindow {
 public:
  virtual ~TestWindow() = default;
  // The handle a context takes: the X11 window id or the HWND.
  virtual void* handle() const = 0;
  // The X Display (null on Windows).
  virtual void* display() const = 0;
  // The colour of the window's pixel (x, y) as 0xRRGGBB, read from the window system; -1 when unreadable.
  virtual int64_t pixel(int x, int y) const = 0;
  // Whether the window still exists.
  virtual bool alive() const = 0;
  // Puts the window above every other one: on a display the tests share, another test's window can cover
  // it, and a covered window keeps no picture (there is no backing store).
  virtual void raise() = 0;
};

std::unique_ptr<TestWindow> makeTestWindow(int width, int height, std::string* why);

}  // namespace zel::test
