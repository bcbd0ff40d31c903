/*
 * Opens a bare popup window at the top-left corner of the screen and reads back the colours shown
 * in it. makeTestWindow hands the window out only after init has succeeded; otherwise it returns
 * null and leaves the reason in why, if given.
 */
#include <windows.h>

#include "support/test_window.h"

namespace zel::test {

namespace {

class Win32Window : public TestWindow {
 public:
  ~Win32Window() override {
    if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
  }
  bool init(int width, int height, std::string* why) {
    WNDCLASSA wc{};
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "zel_test_window";
    // The result is not checked: for a second window the class already exists, and CreateWindowExA
    // finds it by name.
    RegisterClassA(&wc);
    hwnd_ = CreateWindowExA(0, "zel_test_window", "zel", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr,
                            wc.hInstance, nullptr);
    if (!hwnd_) {
      if (why) *why = "CreateWindowExA failed";
      return false;
    }
    return true;
  }
  void* handle() const override { return hwnd_; }
  void* display() const override { return nullptr; }
  int64_t pixel(int x, int y) const override {
    // gdi32 is not linked: the tests open it like the library does.
    static auto getPixel = reinterpret_cast<COLORREF(WINAPI*)(HDC, int, int)>(
        reinterpret_cast<void*>(GetProcAddress(LoadLibraryA("gdi32.dll"), "GetPixel")));
    HDC dc = getPixel ? GetDC(hwnd_) : nullptr;
    if (!dc) return -1;
    const COLORREF c = getPixel(dc, x, y);
    ReleaseDC(hwnd_, dc);
    if (c == CLR_INVALID) return -1;
    // A COLORREF keeps red in its low byte, so pure red 0x0000FF comes back as 0xFF0000. No colour
    // is negative, which leaves -1 for failure.
    return (static_cast<int64_t>(GetRValue(c)) << 16) | (GetGValue(c) << 8) | GetBValue(c);
  }
  bool alive() const override { return hwnd_ && IsWindow(hwnd_); }
  void raise() override { SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE); }

 private:
  HWND hwnd_ = nullptr;
};

}  // namespace

std::unique_ptr<TestWindow> makeTestWindow(int width, int height, std::string* why) {
  auto w = std::make_unique<Win32Window>();
  if (w->init(width, height, why)) return w;
  return nullptr;
}

}  // namespace zel::test
