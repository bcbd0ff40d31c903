/*
 * Loads libX11 on first use and opens display connections through the resolved functions. Callers
 * get the table from x11Api, check it for null, and pass it to openDisplay.
 */
#include "render/surface/x11_api.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/module_loader.h"

namespace XRS::x11 {

const Api* x11Api() {
  // Both statics are initialised once, even with concurrent first callers. The table comes first
  // because the library's symbol slots refer to its members.
  static Api api;
  static zel::RuntimeLibrary library(
      "X11", {"libX11.so.6"},
      {zel::symbolSlot("XOpenDisplay", api.XOpenDisplay), zel::symbolSlot("XCloseDisplay", api.XCloseDisplay),
       zel::symbolSlot("XDefaultScreen", api.XDefaultScreen), zel::symbolSlot("XRootWindow", api.XRootWindow),
       zel::symbolSlot("XBlackPixel", api.XBlackPixel), zel::symbolSlot("XCreateSimpleWindow", api.XCreateSimpleWindow),
       zel::symbolSlot("XDestroyWindow", api.XDestroyWindow), zel::symbolSlot("XStoreName", api.XStoreName),
       zel::symbolSlot("XMapWindow", api.XMapWindow), zel::symbolSlot("XSelectInput", api.XSelectInput),
       zel::symbolSlot("XInternAtom", api.XInternAtom), zel::symbolSlot("XSetWMProtocols", api.XSetWMProtocols),
       zel::symbolSlot("XPending", api.XPending), zel::symbolSlot("XNextEvent", api.XNextEvent),
       zel::symbolSlot("XGetGeometry", api.XGetGeometry), zel::symbolSlot("XResizeWindow", api.XResizeWindow),
       zel::symbolSlot("XSendEvent", api.XSendEvent), zel::symbolSlot("XFetchName", api.XFetchName),
       zel::symbolSlot("XFree", api.XFree), zel::symbolSlot("XFlush", api.XFlush),
       zel::symbolSlot("XSync", api.XSync)});
  return library.load() ? &api : nullptr;
}

Display* openDisplay(const Api& api) {
  const char* name = std::getenv("DISPLAY");
  // An empty DISPLAY counts as unset, returning at once instead of retrying for two seconds.
  if (!name || !*name) return nullptr;
  Display* display = nullptr;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // Tries before looking at the clock, so at least one attempt is made. With instant refusals, 20
  // ms pauses allow roughly 100 attempts.
  while (!(display = api.XOpenDisplay(nullptr)) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return display;
}

}  // namespace XRS::x11
