/*
 * Ties a surface to a window through a window property: the window procedure reads the surface
 * from it, lets it turn the message into an event, then passes the message on. A change of native
 * handle goes through subclass, which detaches the old window before marking the new one. Calls
 * that act on the window, such as resize and close, produce no event themselves; the messages they
 * cause do.
 */
#include "render/surface/win32_surface.h"

#include <windows.h>

#include <iostream>

#include "zel/log.h"

namespace XRS {

namespace {

constexpr wchar_t kClassName[] = L"XRS_Window";
constexpr wchar_t kSurfaceProperty[] = L"XRS_Surface";

HWND asWindow(void* handle) { return static_cast<HWND>(handle); }

LRESULT CALLBACK surfaceWindowProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
  // Messages sent while CreateWindowExW is still running find no property yet and get the default
  // handling.
  if (auto* surface = static_cast<Win32Surface*>(GetPropW(window, kSurfaceProperty))) {
    // Read before handleMessage, so that nothing of the surface is needed once its events are
    // posted.
    const auto previous = reinterpret_cast<WNDPROC>(surface->previousWndProc());
    surface->handleMessage(message);
    if (previous) return CallWindowProcW(previous, window, message, wp, lp);
  }
  return DefWindowProcW(window, message, wp, lp);
}

}  // namespace

Win32Surface::Win32Surface(void* handle) : PlatformSurface(0) {
  // Set before any handle arrives, since this hook is what marks the window with the surface.
  setHandleChanged([this](void* old) { subclass(old); });
  if (handle) return;
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = surfaceWindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = kClassName;
  RegisterClassW(&wc);  // fails harmlessly once the class exists
  const DWORD style = WS_VISIBLE | WS_OVERLAPPEDWINDOW;
  RECT r{0, 0, 0, 0};
  AdjustWindowRect(&r, style, FALSE);
  HWND window = CreateWindowExW(WS_EX_LEFT, kClassName, L"Win32Surface", style, 0, 0, r.right - r.left,
                                r.bottom - r.top, nullptr, nullptr, instance, this);
  if (!window) {
    std::clog << zel::abi::LogLevel::Warning << "Win32Surface: CreateWindowExW failed, error " << GetLastError()
              << std::endl;
    return;
  }
  // Must precede setNativeHandle: subclass tells our own window by this member. Otherwise it would
  // save surfaceWindowProc as the previous procedure, which would then call itself without end.
  ownWindow_ = window;
  setNativeHandle(window);
  resize(0, 0);
}

Win32Surface::~Win32Surface() {
  void* current = nativeHandle();
  if (current) restore(current);
  if (ownWindow_) {
    // The native handle may by now be null or another window, so restore need not have covered
    // this one. Without the property, the messages of its destruction no longer reach this object.
    RemovePropW(asWindow(ownWindow_), kSurfaceProperty);
    // Only the creating thread may destroy a window; elsewhere it is asked to close itself.
    if (!DestroyWindow(asWindow(ownWindow_))) PostMessageW(asWindow(ownWindow_), WM_CLOSE, 0, 0);
  }
}

void Win32Surface::subclass(void* oldHandle) {
  // previousWndProc_ holds a single procedure, so the old window gets its own back before the new
  // one's is saved.
  if (oldHandle) restore(oldHandle);
  HWND window = asWindow(nativeHandle());
  if (!window) return;
  if (window != ownWindow_) {
    previousWndProc_ = SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&surfaceWindowProc));
    subclassedWindow_ = window;
  }
  SetPropW(window, kSurfaceProperty, this);
}

void Win32Surface::restore(void* handle) {
  HWND window = asWindow(handle);
  // The window may meanwhile carry another surface's property, which must stay.
  if (GetPropW(window, kSurfaceProperty) == this) RemovePropW(window, kSurfaceProperty);
  if (handle == subclassedWindow_ && previousWndProc_) {
    SetWindowLongPtrW(window, GWLP_WNDPROC, previousWndProc_);
    previousWndProc_ = 0;
    subclassedWindow_ = nullptr;
  }
}

void Win32Surface::handleMessage(unsigned message) {
  HWND window = asWindow(nativeHandle());
  if (!window) return;
  switch (message) {
    case WM_CLOSE:
    case WM_DESTROY:
      // The base class is named because it only posts the event; the overrides of close and resize
      // would act on the window again from inside its own message. One closing can bring both
      // WM_CLOSE and WM_DESTROY.
      PlatformSurface::close();
      break;
    case WM_SIZE: {
      RECT r{};
      GetClientRect(window, &r);
      PlatformSurface::resize(r.right - r.left, r.bottom - r.top);
      break;
    }
    default:
      break;
  }
}

bool Win32Surface::size(int* width, int* height) const {
  HWND window = asWindow(nativeHandle());
  if (!window) return false;
  RECT r{};
  if (!GetClientRect(window, &r)) return false;
  if (width) *width = r.right - r.left;
  if (height) *height = r.bottom - r.top;
  return true;
}

void Win32Surface::resize(int width, int height) {
  HWND window = asWindow(nativeHandle());
  if (!window) return;
  RECT r{0, 0, width, height};
  // Turns the wanted client size into the outer size SetWindowPos takes. If the frame adds 8 at
  // the sides and bottom and 31 on top, 800x600 becomes (-8, -31, 808, 608), hence 816x639.
  AdjustWindowRect(&r, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), FALSE);
  SetWindowPos(window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOMOVE);
}

void Win32Surface::close() {
  HWND window = asWindow(nativeHandle());
  if (!window) return;
  // CloseWindow only minimises the window; DestroyWindow sends the WM_DESTROY that becomes the
  // Close event.
  CloseWindow(window);
  // Only the window's thread may destroy it (a render loop stops from any thread): elsewhere the window is
  // asked to close, and its thread's message pump delivers the Close event.
  if (!DestroyWindow(window)) PostMessageW(window, WM_CLOSE, 0, 0);
}

void Win32Surface::processEvents() {
  MSG msg;
  // The null window means every window of the calling thread, so one surface's pump also serves
  // the others there. It returns when the queue is empty and does not wait.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace XRS
