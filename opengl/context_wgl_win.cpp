// XRB::opengl::platform::ContextWGL: desktop OpenGL through WGL, on the caller's window or a hidden one of
// our own. opengl32 and gdi32 are opened at run time, like every GL library.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <vector>

#include "core/module_loader.h"
#include "opengl/context.h"
#include "opengl/gl_api.h"
#include "opengl/window_system_context.h"
#include "zel/log.h"

namespace XRB::opengl::platform {

using zel::abi::LogLevel;

namespace {

constexpr int WGL_CONTEXT_MAJOR_VERSION_ARB = 0x2091, WGL_CONTEXT_MINOR_VERSION_ARB = 0x2092,
              WGL_CONTEXT_FLAGS_ARB = 0x2094, WGL_CONTEXT_DEBUG_BIT_ARB = 0x1, WGL_CONTEXT_PROFILE_MASK_ARB = 0x9126,
              WGL_CONTEXT_CORE_PROFILE_BIT_ARB = 0x1, WGL_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB = 0x2,
              WGL_CONTEXT_ES2_PROFILE_BIT_EXT = 0x4;
constexpr const char* kClassName = "Offsceen";

struct Wgl {
  HGLRC(WINAPI* createContext)(HDC) = nullptr;
  BOOL(WINAPI* makeCurrent)(HDC, HGLRC) = nullptr;
  BOOL(WINAPI* deleteContext)(HGLRC) = nullptr;
  BOOL(WINAPI* shareLists)(HGLRC, HGLRC) = nullptr;
  int(WINAPI* choosePixelFormat)(HDC, const PIXELFORMATDESCRIPTOR*) = nullptr;
  BOOL(WINAPI* setPixelFormat)(HDC, int, const PIXELFORMATDESCRIPTOR*) = nullptr;
  BOOL(WINAPI* swapBuffers)(HDC) = nullptr;
  bool ok = false;
};

template <typename F>
void symbol(void* module, const char* name, F& slot) {
  slot = reinterpret_cast<F>(zel::findModuleSymbol("WGL", module, name, true));
}

const Wgl& wgl() {
  static Wgl w;
  static std::once_flag once;
  std::call_once(once, [] {
    void* gl = zel::openModule("WGL", "opengl32.dll");
    void* gdi = zel::openModule("WGL", "gdi32.dll");
    if (!gl || !gdi) return;
    symbol(gl, "wglCreateContext", w.createContext);
    symbol(gl, "wglMakeCurrent", w.makeCurrent);
    symbol(gl, "wglDeleteContext", w.deleteContext);
    symbol(gl, "wglShareLists", w.shareLists);
    symbol(gdi, "ChoosePixelFormat", w.choosePixelFormat);
    symbol(gdi, "SetPixelFormat", w.setPixelFormat);
    symbol(gdi, "SwapBuffers", w.swapBuffers);
    w.ok = w.createContext && w.makeCurrent && w.deleteContext && w.shareLists && w.choosePixelFormat &&
           w.setPixelFormat && w.swapBuffers;
    WNDCLASSA wc{};
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kClassName;
    RegisterClassA(&wc);
  });
  return w;
}

std::string hexCode(DWORD code) {
  char b[16];
  std::snprintf(b, sizeof b, "%lx", static_cast<unsigned long>(code));
  return b;
}

HGLRC makeWGLContext(HDC dc, HGLRC shared) {
  const Wgl& w = wgl();
  HGLRC legacy = w.createContext(dc);
  if (!legacy) {
    std::clog << LogLevel::Error << "Failed to create WGL context: " << hexCode(GetLastError()) << std::endl;
    return nullptr;
  }
  if (!w.makeCurrent(dc, legacy)) {
    std::clog << LogLevel::Error << "ERROR! Failed to set WGL context" << std::endl;
    w.makeCurrent(dc, nullptr);
    w.deleteContext(legacy);
    return nullptr;
  }
  const ApiResolver resolve = selectApiResolver(Context::OpenGL, false);
  using GetExtensions = const char*(WINAPI*)(HDC);
  using CreateAttribs = HGLRC(WINAPI*)(HDC, HGLRC, const int*);
  auto getExtensions = reinterpret_cast<GetExtensions>(resolve ? resolve("wglGetExtensionsStringARB") : nullptr);
  if (!getExtensions) {
    std::clog << LogLevel::Warning << "wglGetExtensionsStringARB is not found. OpenGL 3.x is not supported" << std::endl;
    return legacy;
  }
  const char* exts = getExtensions(dc);
  if (!exts || !std::strstr(exts, "WGL_ARB_create_context")) {
    std::clog << LogLevel::Warning << "WGL_ARB_create_context is not found. OpenGL 3.x is not supported" << std::endl;
    return legacy;
  }
  auto create = reinterpret_cast<CreateAttribs>(resolve("wglCreateContextAttribsARB"));
  if (!create) {
    std::clog << LogLevel::Warning << "wglCreateContextAttribsARB is not found. OpenGL 3.x is not supported"
              << std::endl;
    return legacy;
  }
  const Context::Config& cfg = Context::config();
  const bool gles = cfg.type == Context::OpenGLES;
  HGLRC made = nullptr;
  walkGLVersions(gles, cfg.major, cfg.minor, [&](int major, int minor) {
    std::vector<int> a = {WGL_CONTEXT_FLAGS_ARB, cfg.debug ? WGL_CONTEXT_DEBUG_BIT_ARB : 0};
    if (major > 0) a.insert(a.end(), {WGL_CONTEXT_MAJOR_VERSION_ARB, major});
    if (minor > 0) a.insert(a.end(), {WGL_CONTEXT_MINOR_VERSION_ARB, minor});
    const int profile = gles                ? WGL_CONTEXT_ES2_PROFILE_BIT_EXT
                        : cfg.profile == 1 ? WGL_CONTEXT_CORE_PROFILE_BIT_ARB
                        : cfg.profile == 2 ? WGL_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB
                                           : 0;
    if (profile) a.insert(a.end(), {WGL_CONTEXT_PROFILE_MASK_ARB, profile});
    a.push_back(0);
    made = create(dc, shared, a.data());
    return made != nullptr;
  });
  if (made && w.makeCurrent(dc, made)) {
    w.makeCurrent(dc, nullptr);
    w.deleteContext(legacy);
    return made;
  }
  std::clog << LogLevel::Warning << "Failed to " << (made ? "set" : "create") << " OpenGL 3.x context" << std::endl;
  if (made) w.deleteContext(made);
  if (shared && !w.shareLists(shared, legacy)) std::clog << LogLevel::Warning << "wgl share context error" << std::endl;
  return legacy;
}

class ContextWGL final : public GLContext {
 public:
  ContextWGL(GLContext* shared, void* window);
  ~ContextWGL() override;
  void swapBuffers() override {
    if (hdc_) wgl().swapBuffers(hdc_);
  }
  void* nativeHandle() const override { return hglrc_; }
  bool makeCurrent() override {
    if (!hdc_ || !hglrc_) {
      std::clog << LogLevel::Error << "ERROR! makeCurrent when context is not ready" << std::endl;
      return false;
    }
    return wgl().makeCurrent(hdc_, hglrc_) != FALSE;
  }

 private:
  bool externalWindow_ = false;
  HWND hwnd_ = nullptr;
  HDC hdc_ = nullptr;
  HGLRC hglrc_ = nullptr;
};

ContextWGL::ContextWGL(GLContext* shared, void* window) {
  std::clog << LogLevel::Debug << "creating WGL context from window: " << window << " with shared context: " << shared
            << std::endl;
  const Wgl& w = wgl();
  if (!w.ok) {
    std::clog << LogLevel::Error << "WGL is not loaded!" << std::endl;
    return;
  }
  externalWindow_ = window != nullptr;
  HWND hwnd = static_cast<HWND>(window);
  if (!hwnd) {
    hwnd = CreateWindowExA(0, kClassName, "", WS_POPUP | WS_DISABLED, 0, 0, 1, 1, nullptr, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
    if (!hwnd) {
      std::clog << LogLevel::Error << "CreateWindowExA failed: " << hexCode(GetLastError()) << std::endl;
      return;
    }
    ShowWindow(hwnd, SW_HIDE);
    hwnd_ = hwnd;
  }
  HDC dc = GetDC(hwnd);
  if (!dc) return;
  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = 40;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 32;
  pfd.iLayerType = PFD_MAIN_PLANE;
  const int format = w.choosePixelFormat(dc, &pfd);
  if (!format) {
    std::clog << LogLevel::Error << "ERROR! failed to select a pixel format" << std::endl;
    ReleaseDC(hwnd, dc);
    return;
  }
  w.setPixelFormat(dc, format, &pfd);
  auto* s = dynamic_cast<ContextWGL*>(shared);
  HGLRC rc = makeWGLContext(dc, s ? s->hglrc_ : nullptr);
  hwnd_ = hwnd;
  hdc_ = dc;
  if (!rc) return;
  hglrc_ = rc;
  w.makeCurrent(dc, nullptr);
}

ContextWGL::~ContextWGL() {
  const Wgl& w = wgl();
  if (hglrc_) {
    releaseGLResources(this);
    w.makeCurrent(hdc_, nullptr);
    w.deleteContext(hglrc_);
  }
  if (hdc_ && hwnd_) ReleaseDC(hwnd_, hdc_);
  if (hwnd_ && !externalWindow_) DestroyWindow(hwnd_);
}

}  // namespace

std::unique_ptr<GLContext> makeWindowSystemContext(GLContext* shared, void* window, const DisplayResource*) {
  return std::make_unique<ContextWGL>(shared, window);
}

}  // namespace XRB::opengl::platform
