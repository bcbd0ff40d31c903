// The few Xlib calls of the X11 surface, resolved from libX11 at run time, with the event records they use
// declared from Xlib's documented layout (an XEvent is 24 longs; the records below are its leading members).
//
// Threads: x11Api() may be called from any thread (loads once). A Display* from it is used by one thread at a
// time (the X11 surface guards its own connection with a mutex; no XInitThreads is needed for that).
// Ownership: displays opened through it are closed by whoever opened them.
#pragma once

#include <cstdint>

namespace XRS::x11 {

using Display = struct DisplayRec;
using Window = unsigned long;
using Atom = unsigned long;

constexpr int kDestroyNotify = 17;
constexpr int kConfigureNotify = 22;
constexpr int kClientMessage = 33;
constexpr long kStructureNotifyMask = 1L << 17;

struct ConfigureEvent {
  int type;
  unsigned long serial;
  int sendEvent;
  Display* display;
  Window event;
  Window window;
  int x, y;
  int width, height;
  int borderWidth;
  Window above;
  int overrideRedirect;
};

struct ClientMessageEvent {
  int type;
  unsigned long serial;
  int sendEvent;
  Display* display;
  Window window;
  Atom messageType;
  int format;
  long data[5];
};

union Event {
  int type;
  ConfigureEvent configure;
  ClientMessageEvent client;
  long pad[24];
};

struct Api {
  Display* (*XOpenDisplay)(const char*) = nullptr;
  int (*XCloseDisplay)(Display*) = nullptr;
  int (*XDefaultScreen)(Display*) = nullptr;
  Window (*XRootWindow)(Display*, int) = nullptr;
  unsigned long (*XBlackPixel)(Display*, int) = nullptr;
  Window (*XCreateSimpleWindow)(Display*, Window, int, int, unsigned, unsigned, unsigned, unsigned long,
                                unsigned long) = nullptr;
  int (*XDestroyWindow)(Display*, Window) = nullptr;
  int (*XStoreName)(Display*, Window, const char*) = nullptr;
  int (*XMapWindow)(Display*, Window) = nullptr;
  int (*XSelectInput)(Display*, Window, long) = nullptr;
  Atom (*XInternAtom)(Display*, const char*, int) = nullptr;
  int (*XSetWMProtocols)(Display*, Window, Atom*, int) = nullptr;
  int (*XPending)(Display*) = nullptr;
  int (*XNextEvent)(Display*, Event*) = nullptr;
  int (*XGetGeometry)(Display*, Window, Window*, int*, int*, unsigned*, unsigned*, unsigned*, unsigned*) = nullptr;
  int (*XResizeWindow)(Display*, Window, unsigned, unsigned) = nullptr;
  int (*XSendEvent)(Display*, Window, int, long, Event*) = nullptr;
  int (*XFetchName)(Display*, Window, char**) = nullptr;
  int (*XFree)(void*) = nullptr;
  int (*XFlush)(Display*) = nullptr;
  int (*XSync)(Display*, int) = nullptr;
};

// libX11's functions; null when the library or one of them is missing (logged once).
const Api* x11Api();

// A connection to the display in DISPLAY, null when DISPLAY is unset or the server cannot be reached. A
// busy server refuses connections for a moment when many clients connect at once (its listen queue is
// full): it is asked again for up to 2 s. Any thread; the caller owns the connection (XCloseDisplay).
Display* openDisplay(const Api& api);

}  // namespace XRS::x11
