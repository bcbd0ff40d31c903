/*
 * Creates a visible Win32 window marked with its own procedure and user data, so that
 * appWindowIntact can later tell whether other code replaced either. The remaining functions
 * resize, close and query a window by handle.
 */
#include <windows.h>

#include "support/native_window.h"

namespace zel::test {
namespace {

constexpr LONG_PTR kUserData = 0x5A17;

// Only forwards to the default handling; its distinct address is what appWindowIntact compares.
LRESULT CALLBACK appWindowProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
  return DefWindowProcW(window, message, wp, lp);
}

}  // namespace

void* makeAppWindow() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = appWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"ZelTestApp";
  // Fails harmlessly on later calls, when the class is already registered.
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, L"ZelTestApp", L"app", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 150, nullptr,
                                nullptr, wc.hInstance, nullptr);
  if (window) SetWindowLongPtrW(window, GWLP_USERDATA, kUserData);
  return window;
}

void destroyAppWindow(void* window) { DestroyWindow(static_cast<HWND>(window)); }

bool appWindowIntact(void* window) {
  HWND w = static_cast<HWND>(window);
  return GetWindowLongPtrW(w, GWLP_USERDATA) == kUserData &&
         GetWindowLongPtrW(w, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&appWindowProc);
}

void resizeAppWindow(void* window, int width, int height) {
  HWND w = static_cast<HWND>(window);
  RECT r{0, 0, width, height};
  // Grows the client rectangle by the frame, so left and top can turn negative; the outer size is
  // therefore a difference, not right and bottom alone.
  AdjustWindowRect(&r, static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE)), FALSE);
  SetWindowPos(w, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOMOVE);
}

// SendMessageW returns only after the window's procedure has handled the message.
void requestClose(void* window, void*) { SendMessageW(static_cast<HWND>(window), WM_CLOSE, 0, 0); }

std::string windowTitle(void* window, void*) {
  char text[256] = {};
  GetWindowTextA(static_cast<HWND>(window), text, sizeof(text));
  return text;
}

std::string windowClass(void* window) {
  char text[256] = {};
  GetClassNameA(static_cast<HWND>(window), text, sizeof(text));
  return text;
}

bool windowVisible(void* window, void*) { return IsWindowVisible(static_cast<HWND>(window)) != 0; }

}  // namespace zel::test
