// Native windows as an application makes and drives them, for the surface tests: Win32 windows under
// Windows, X11 windows (through the library's own libX11 table) on Linux.
//
// Threads: the thread that made a window drives it (Win32 delivers its messages to that thread).
#pragma once

#include <string>

namespace zel::test {

// A visible top-level window of the test's own, with its own procedure and user data (Windows); null when the
// platform has no windows here (no X display).
void* makeAppWindow();
void destroyAppWindow(void* window);
// The window's procedure and GWLP_USERDATA are still the test's own (Windows); true elsewhere.
bool appWindowIntact(void* window);
// Resizes the client area the way the application would.
void resizeAppWindow(void* window, int width, int height);
// Asks a window to close as a user would: WM_CLOSE, or WM_DELETE_WINDOW sent through display (X11).
void requestClose(void* window, void* display);
// Title, window class (Windows; empty elsewhere) and visibility of a window, read through display on X11.
std::string windowTitle(void* window, void* display);
std::string windowClass(void* window);
bool windowVisible(void* window, void* display);

}  // namespace zel::test
