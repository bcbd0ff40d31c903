// Windows: a hidden window's WGL context.
#include <windows.h>

#include "offscreen_gl.h"

namespace zel_play {
namespace {

HMODULE g_opengl32 = nullptr;

// wglGetProcAddress finds extension and newer functions, but not the GL 1.1 ones such as
// glGenTextures, which opengl32.dll exports itself. Some drivers return 1, 2 or 3 instead of null
// on failure, so those values also go on to the export lookup.
void* lookup(const char* name) {
  if (void* p = reinterpret_cast<void*>(wglGetProcAddress(name)))
    if (p != reinterpret_cast<void*>(1) && p != reinterpret_cast<void*>(2) && p != reinterpret_cast<void*>(3))
      return p;
  return g_opengl32 ? reinterpret_cast<void*>(GetProcAddress(g_opengl32, name)) : nullptr;
}

class WglOffscreen : public OffscreenGL {
 public:
  bool init(int width, int height, std::string* why) {
    g_opengl32 = LoadLibraryA("opengl32.dll");
    // Without WS_VISIBLE the window never appears. Its 16 x 16 size doesn't limit the picture,
    // which is drawn into the separate width x height buffer.
    window_ = CreateWindowExA(0, "STATIC", "zel-play", WS_POPUP, 0, 0, 16, 16, nullptr, nullptr, nullptr, nullptr);
    if (!window_) return fail(why, "no window");
    dc_ = GetDC(window_);
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 32;
    const int format = ChoosePixelFormat(dc_, &pfd);
    // wglCreateContext needs a device context whose pixel format is already set.
    if (!format || !SetPixelFormat(dc_, format, &pfd)) return fail(why, "no pixel format");
    context_ = wglCreateContext(dc_);
    if (!context_ || !wglMakeCurrent(dc_, context_)) return fail(why, "no WGL context");
    if (!makeFramebuffer(&lookup, width, height)) return fail(why, "no frame buffer");
    return true;
  }
  // Undone in reverse order: the context goes before the device context it was made on, and that
  // before its window.
  ~WglOffscreen() override {
    if (context_) {
      wglMakeCurrent(nullptr, nullptr);
      wglDeleteContext(context_);
    }
    if (dc_) ReleaseDC(window_, dc_);
    if (window_) DestroyWindow(window_);
  }

 private:
  static bool fail(std::string* why, const char* text) {
    if (why) *why = text;
    return false;
  }
  HWND window_ = nullptr;
  HDC dc_ = nullptr;
  HGLRC context_ = nullptr;
};

}  // namespace

std::unique_ptr<OffscreenGL> makeOffscreenGL(int width, int height, std::string* why) {
  auto gl = std::make_unique<WglOffscreen>();
  if (!gl->init(width, height, why)) return nullptr;
  return gl;
}

}  // namespace zel_play
