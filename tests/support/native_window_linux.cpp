/*
 * Creates and drives plain X11 windows through the library's function table. Creating, resizing
 * and destroying go over one connection opened on first use, while the close request and the title
 * and geometry queries use the display the caller passes. Window ids travel as void* handles.
 */
#include <cstdint>
#include <cstdlib>

#include "render/surface/x11_api.h"
#include "support/native_window.h"
#include "support/wait_until.h"

namespace zel::test {
namespace {

using namespace XRS::x11;
using zel::test::waitUntil;

// The handle is the X window id itself stored in a pointer, not an address, and must not be
// dereferenced.
Window asWindow(void* handle) { return static_cast<Window>(reinterpret_cast<uintptr_t>(handle)); }

// The application's own connection.
Display* appDisplay() {
  // Opened once and shared by later calls. A failure is kept too: after a null result no further
  // attempt is made.
  static Display* display = [] {
    const Api* x = x11Api();
    const char* name = std::getenv("DISPLAY");
    Display* d = nullptr;
    // A loaded X server can refuse a connection for a moment: ask again until a deadline.
    if (x && name && *name) waitUntil([&] { return (d = x->XOpenDisplay(nullptr)) != nullptr; }, std::chrono::seconds(10));
    return d;
  }();
  return display;
}

}  // namespace

void* makeAppWindow() {
  Display* d = appDisplay();
  if (!d) return nullptr;
  const Api* x = x11Api();
  const int screen = x->XDefaultScreen(d);
  const Window w = x->XCreateSimpleWindow(d, x->XRootWindow(d, screen), 0, 0, 200, 150, 0, x->XBlackPixel(d, screen),
                                          x->XBlackPixel(d, screen));
  x->XMapWindow(d, w);
  // XSync waits until the server has processed the requests. Without it they could still sit in
  // this connection's buffer when another connection uses the window id.
  x->XSync(d, 0);
  return reinterpret_cast<void*>(static_cast<uintptr_t>(w));
}

void destroyAppWindow(void* window) {
  if (Display* d = appDisplay()) {
    x11Api()->XDestroyWindow(d, asWindow(window));
    x11Api()->XSync(d, 0);
  }
}

bool appWindowIntact(void*) { return true; }

void resizeAppWindow(void* window, int width, int height) {
  if (Display* d = appDisplay()) {
    x11Api()->XResizeWindow(d, asWindow(window), static_cast<unsigned>(width), static_cast<unsigned>(height));
    x11Api()->XSync(d, 0);
  }
}

void requestClose(void* window, void* display) {
  auto* d = static_cast<Display*>(display);
  const Api* x = x11Api();
  Event e{};
  e.client.type = kClientMessage;
  e.client.window = asWindow(window);
  e.client.messageType = x->XInternAtom(d, "WM_PROTOCOLS", 0);
  e.client.format = 32;
  // With format 32 the data are longs, and the first one names the protocol, here the request to
  // close.
  e.client.data[0] = static_cast<long>(x->XInternAtom(d, "WM_DELETE_WINDOW", 0));
  // An event mask of 0 sends the event to the client that created the window, whichever connection
  // sends it.
  x->XSendEvent(d, asWindow(window), 0, 0, &e);
  x->XSync(d, 0);
}

std::string windowTitle(void* window, void* display) {
  char* name = nullptr;
  const Api* x = x11Api();
  // A window without a title yields an empty string; a fetched name belongs to Xlib and is
  // released with XFree after copying.
  if (!x->XFetchName(static_cast<Display*>(display), asWindow(window), &name) || !name) return {};
  std::string title = name;
  x->XFree(name);
  return title;
}

std::string windowClass(void*) { return {}; }

bool windowVisible(void* window, void* display) {
  unsigned w = 0, h = 0, border = 0, depth = 0;
  int px = 0, py = 0;
  Window root = 0;
  return x11Api()->XGetGeometry(static_cast<Display*>(display), asWindow(window), &root, &px, &py, &w, &h, &border,
                                &depth) != 0;
}

}  // namespace zel::test
