/*
 * Loads opengl32 and gdi32 at run time and builds a legacy WGL context on a small window that is
 * never shown. makeGLTestContext creates the object and runs init, which must succeed before the
 * context can be made current. The function pointers and handles init stores are what the other
 * methods and the destructor work with, so a half-finished init is undone by destroying the
 * object.
 */
#include <windows.h>

#include "support/gl_test_context.h"

namespace zel::test {

namespace {

template <typename F>
F proc(HMODULE module, const char* name) {
  // The detour through void* avoids compiler warnings about casting between unrelated function
  // types. A missing export stays null.
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

class WglContext : public GLTestContext {
 public:
  // Also runs after a failed init, hence a test before each step. The order matters: the context
  // stops being current before it is deleted, and the DC goes back before its window is destroyed.
  ~WglContext() override {
    if (makeCurrent_) makeCurrent_(nullptr, nullptr);
    if (context_ && deleteContext_) deleteContext_(context_);
    if (dc_) ReleaseDC(window_, dc_);
    if (window_) DestroyWindow(window_);
  }
  bool init(std::string* why) {
    HMODULE gl = LoadLibraryA("opengl32.dll");
    HMODULE gdi = LoadLibraryA("gdi32.dll");
    if (!gl || !gdi) return fail(why, "no opengl32/gdi32");
    auto create = proc<HGLRC(WINAPI*)(HDC)>(gl, "wglCreateContext");
    makeCurrent_ = proc<BOOL(WINAPI*)(HDC, HGLRC)>(gl, "wglMakeCurrent");
    deleteContext_ = proc<BOOL(WINAPI*)(HGLRC)>(gl, "wglDeleteContext");
    getProc_ = proc<PROC(WINAPI*)(LPCSTR)>(gl, "wglGetProcAddress");
    gl_ = gl;
    auto choose = proc<int(WINAPI*)(HDC, const PIXELFORMATDESCRIPTOR*)>(gdi, "ChoosePixelFormat");
    auto set = proc<BOOL(WINAPI*)(HDC, int, const PIXELFORMATDESCRIPTOR*)>(gdi, "SetPixelFormat");
    if (!create || !makeCurrent_ || !choose || !set) return fail(why, "WGL entry points missing");
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "zel_gl_test";
    // The result is ignored because a second context in the same process finds the class already
    // registered, and window creation works with the existing one.
    RegisterClassA(&wc);
    window_ = CreateWindowExA(0, "zel_gl_test", "zel", WS_OVERLAPPEDWINDOW, 0, 0, 16, 16, nullptr, nullptr,
                              wc.hInstance, nullptr);
    if (!window_) return fail(why, "CreateWindowExA failed");
    dc_ = GetDC(window_);
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 32;
    const int format = choose(dc_, &pfd);
    // wglCreateContext needs a DC whose pixel format is already set.
    if (!format || !set(dc_, format, &pfd)) return fail(why, "no pixel format");
    context_ = create(dc_);
    if (!context_) return fail(why, "wglCreateContext failed");
    return true;
  }
  bool makeCurrent() override { return makeCurrent_(dc_, context_) != FALSE; }
  void releaseCurrent() override { makeCurrent_(nullptr, nullptr); }
  void* native() const override { return context_; }
  void* lookup(const char* name) const override {
    // wglGetProcAddress finds extension and newer functions but returns null for the OpenGL 1.1
    // ones, which opengl32.dll exports itself.
    void* p = getProc_ ? reinterpret_cast<void*>(getProc_(name)) : nullptr;
    return p ? p : reinterpret_cast<void*>(GetProcAddress(gl_, name));
  }

 private:
  static bool fail(std::string* why, const char* text) {
    if (why) *why = text;
    return false;
  }
  HMODULE gl_ = nullptr;
  HWND window_ = nullptr;
  HDC dc_ = nullptr;
  HGLRC context_ = nullptr;
  BOOL(WINAPI* makeCurrent_)(HDC, HGLRC) = nullptr;
  BOOL(WINAPI* deleteContext_)(HGLRC) = nullptr;
  PROC(WINAPI* getProc_)(LPCSTR) = nullptr;
};

}  // namespace

std::vector<std::string> glTestFlavours() { return {"wgl"}; }

std::unique_ptr<GLTestContext> makeGLTestContext(const std::string& flavour, std::string* why) {
  if (flavour == "wgl") {
    auto c = std::make_unique<WglContext>();
    if (c->init(why)) return c;
    return nullptr;
  }
  if (why) *why = "unknown flavour " + flavour;
  return nullptr;
}

}  // namespace zel::test
