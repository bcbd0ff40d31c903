// A plain window of the test's own behind a Win32Surface, for the contexts and swap chains to draw into.
#pragma once

#include <windows.h>

#include <memory>

#include "render/surface/win32_surface.h"

namespace zel::test {

struct TestWindow {
  TestWindow() {
    window = CreateWindowExA(0, "STATIC", "zel", WS_OVERLAPPEDWINDOW, 0, 0, 340, 260, nullptr, nullptr, nullptr, nullptr);
    if (!window) return;
    surface = std::make_unique<XRS::Win32Surface>(window);
    surface->setNativeHandle(window);
  }
  ~TestWindow() {
    surface.reset();
    if (window) DestroyWindow(window);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND window = nullptr;
  std::unique_ptr<XRS::Win32Surface> surface;
};

}  // namespace zel::test
