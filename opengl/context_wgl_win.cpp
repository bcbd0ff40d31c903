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

// Registered in wgl() and used again by CreateWindowExA, so both must keep using this one
// constant.
constexpr const char* kClassName = "Offsceen";

// Function table filled by wgl(). The pointers may be called only when ok is true, that is when
// both opengl32 and gdi32 loaded.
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

// Loading and class registration happen once per process, on the first call from any thread. A
// failed load is kept and not tried again.
const Wgl& wgl() {
  static Wgl w;
  static zel::RuntimeLibrary gl(
      "WGL", {"opengl32.dll"},
      {zel::symbolSlot("wglCreateContext", w.createContext), zel::symbolSlot("wglMakeCurrent", w.makeCurrent),
       zel::symbolSlot("wglDeleteContext", w.deleteContext), zel::symbolSlot("wglShareLists", w.shareLists)});
  static zel::RuntimeLibrary gdi("WGL", {"gdi32.dll"},
                                 {zel::symbolSlot("ChoosePixelFormat", w.choosePixelFormat),
                                  zel::symbolSlot("SetPixelFormat", w.setPixelFormat),
                                  zel::symbolSlot("SwapBuffers", w.swapBuffers)});
  static std::once_flag once;
  std::call_once(once, [] {
    w.ok = gl.load() && gdi.load();
    // The hidden window of an offscreen context needs its class.
    WNDCLASSA wc{};
    // Gives each hidden window a device context of its own, which suits ContextWGL holding one HDC
    // from construction to destruction.
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kClassName;
    RegisterClassA(&wc);
  });
  return w;
}

// Lower-case hex without a prefix: code 87 gives "57". A DWORD needs at most 8 digits, so 16 bytes
// always hold it and the terminator.
std::string hexCode(DWORD code) {
  char b[16];
  std::snprintf(b, sizeof b, "%lx", static_cast<unsigned long>(code));
  return b;
}

// Needs a DC whose pixel format is already set. A plain context is made first, only to reach the
// ARB functions, and is replaced by a versioned one if that can be created. The caller owns the
// returned handle; contexts given up on the way are deleted here. The plain context may still be
// current on return, so the constructor unbinds afterwards.
HGLRC makeWGLContext(HDC dc, HGLRC shared) {
  const Wgl& w = wgl();
  HGLRC legacy = w.createContext(dc);
  if (!legacy) {
    std::clog << LogLevel::Error << "Failed to create WGL context: " << hexCode(GetLastError()) << std::endl;
    return nullptr;
  }
  // WGL extension functions can be looked up only while a context is current on the calling
  // thread.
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
  // The shared handle is passed at creation, so this path needs no wglShareLists. made keeps the
  // result of the last version tried.
  walkGLVersions(gles, cfg.major, cfg.minor, [&](int major, int minor) {
    const std::vector<int> a = arbContextAttributes(major, minor);
    made = create(dc, shared, a.data());
    return made != nullptr;
  });
  // The new context must prove that it can be made current before the plain one is given up. It is
  // then unbound and returned not current.
  if (made && w.makeCurrent(dc, made)) {
    w.makeCurrent(dc, nullptr);
    w.deleteContext(legacy);
    return made;
  }
  std::clog << LogLevel::Warning << "Failed to " << (made ? "set" : "create") << " OpenGL 3.x context" << std::endl;
  // Reached with a non-null handle only when the context was created but couldn't be made current.
  // The plain context takes its place.
  if (made) w.deleteContext(made);
  if (!shared) return legacy;
  // Unbinds the plain context before any attempt to share lists with it.
  w.makeCurrent(dc, nullptr);
  // Some drivers (Wine's) share only into a context that has never been current: offer a fresh one first.
  if (HGLRC fresh = w.createContext(dc)) {
    // The first argument's objects become visible to the second. On success the fresh context
    // replaces the plain one; otherwise it is deleted and the plain one is tried.
    if (w.shareLists(shared, fresh)) {
      w.deleteContext(legacy);
      return fresh;
    }
    w.deleteContext(fresh);
  }
  // Failure here is only logged: the caller still gets a working context, but without the shared
  // objects.
  if (!w.shareLists(shared, legacy)) std::clog << LogLevel::Warning << "wgl share context error" << std::endl;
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
    // Both are tested because the constructor keeps the DC even when no context could be made for
    // it.
    if (!hdc_ || !hglrc_) {
      std::clog << LogLevel::Error << "ERROR! makeCurrent when context is not ready" << std::endl;
      return false;
    }
    return wgl().makeCurrent(hdc_, hglrc_) != FALSE;
  }

 private:
  // True when the caller passed a window. hwnd_ can hold either kind of window, and this flag
  // keeps the destructor from destroying the caller's.
  bool externalWindow_ = false;
  HWND hwnd_ = nullptr;
  HDC hdc_ = nullptr;
  HGLRC hglrc_ = nullptr;
};

// Errors don't throw: each failure returns early with hglrc_ null, and the destructor cleans up
// what had been stored by then.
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
    // Stored at once so that the hidden window is destroyed even if a later step returns early. A
    // caller's window is stored only together with its DC.
    hwnd_ = hwnd;
  }
  HDC dc = GetDC(hwnd);
  if (!dc) return;
  PIXELFORMATDESCRIPTOR pfd{};
  // 40 is the size in bytes of PIXELFORMATDESCRIPTOR, which Windows uses to recognise the
  // structure.
  pfd.nSize = 40;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 32;
  pfd.iLayerType = PFD_MAIN_PLANE;
  const int format = w.choosePixelFormat(dc, &pfd);
  if (!format) {
    std::clog << LogLevel::Error << "ERROR! failed to select a pixel format" << std::endl;
    // hdc_ isn't set yet, so the destructor wouldn't release this DC.
    ReleaseDC(hwnd, dc);
    return;
  }
  // Must come before makeWGLContext, since wglCreateContext needs a DC with a pixel format.
  w.setPixelFormat(dc, format, &pfd);
  auto* s = dynamic_cast<ContextWGL*>(shared);
  HGLRC rc = makeWGLContext(dc, s ? s->hglrc_ : nullptr);
  // Stored before rc is tested, so that the DC is released even when no context was made.
  hwnd_ = hwnd;
  hdc_ = dc;
  if (!rc) return;
  hglrc_ = rc;
  // The new context is left not current, whichever path makeWGLContext took; users call
  // makeCurrent() themselves.
  w.makeCurrent(dc, nullptr);
}

// Works from the inside out: GL resources while the context exists, then unbinding and deleting
// it, then its DC, and last the window the DC belongs to, if that is our own.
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

// The display resource has no use in WGL and is ignored. The result is never null; a failed setup
// shows as a null nativeHandle().
std::unique_ptr<GLContext> makeWindowSystemContext(GLContext* shared, void* window, const DisplayResource*) {
  return std::make_unique<ContextWGL>(shared, window);
}

}  // namespace XRB::opengl::platform
