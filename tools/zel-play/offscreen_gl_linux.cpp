// Mesa's surfaceless EGL platform with a desktop GL (else GLES) context, loaded at run time.
#include <dlfcn.h>

#include "offscreen_gl.h"

namespace zel_play {
namespace {

using EGLDisplay = void*;
using EGLConfig = void*;
using EGLContext = void*;

// Pointers filled by init through lookup. The signatures are written out by hand because no EGL
// header is included, so each must match the real function's arguments.
struct Egl {
  void* (*getProcAddress)(const char*) = nullptr;
  EGLDisplay (*getPlatformDisplay)(unsigned, void*, const intptr_t*) = nullptr;
  unsigned (*initialize)(EGLDisplay, int*, int*) = nullptr;
  unsigned (*chooseConfig)(EGLDisplay, const int*, EGLConfig*, int, int*) = nullptr;
  unsigned (*bindAPI)(unsigned) = nullptr;
  EGLContext (*createContext)(EGLDisplay, EGLConfig, EGLContext, const int*) = nullptr;
  unsigned (*makeCurrent)(EGLDisplay, void*, void*, EGLContext) = nullptr;
  unsigned (*destroyContext)(EGLDisplay, EGLContext) = nullptr;
  unsigned (*terminate)(EGLDisplay) = nullptr;
};
// Both globals serve lookup, which is passed on as a plain function pointer and so can't reach an
// object's members.
Egl g_egl;
void* g_lib = nullptr;

// The library's own exports first (core EGL and GL entry points), then the extension lookup.
void* lookup(const char* name) {
  if (void* p = g_lib ? dlsym(g_lib, name) : nullptr) return p;
  return g_egl.getProcAddress ? g_egl.getProcAddress(name) : nullptr;
}

class EglOffscreen : public OffscreenGL {
 public:
  bool init(int width, int height, std::string* why) {
    g_lib = dlopen("libEGL.so.1", RTLD_NOW | RTLD_GLOBAL);
    if (!g_lib) return fail(why, "no libEGL.so.1");
    // Fetched with dlsym directly and before the other entry points, since lookup falls back on it
    // for names the library doesn't export.
    g_egl.getProcAddress = reinterpret_cast<void* (*)(const char*)>(dlsym(g_lib, "eglGetProcAddress"));
    if (!g_egl.getProcAddress) return fail(why, "no eglGetProcAddress");
#define ZEL_EGL(member, name) g_egl.member = reinterpret_cast<decltype(g_egl.member)>(lookup(name))
    ZEL_EGL(getPlatformDisplay, "eglGetPlatformDisplay");
    ZEL_EGL(initialize, "eglInitialize");
    ZEL_EGL(chooseConfig, "eglChooseConfig");
    ZEL_EGL(bindAPI, "eglBindAPI");
    ZEL_EGL(createContext, "eglCreateContext");
    ZEL_EGL(makeCurrent, "eglMakeCurrent");
    ZEL_EGL(destroyContext, "eglDestroyContext");
    ZEL_EGL(terminate, "eglTerminate");
#undef ZEL_EGL
    // destroyContext is left out of this check because the destructor tests it before calling it.
    if (!g_egl.getPlatformDisplay || !g_egl.initialize || !g_egl.chooseConfig || !g_egl.bindAPI ||
        !g_egl.createContext || !g_egl.makeCurrent)
      return fail(why, "EGL entry points missing");
    display_ = g_egl.getPlatformDisplay(0x31DD /* surfaceless */, nullptr, nullptr);
    int major = 0, minor = 0;
    if (!display_ || !g_egl.initialize(display_, &major, &minor)) return fail(why, "no surfaceless EGL display");
    // Desktop GL core first, GLES 3 second.
    const struct {
      unsigned api;
      int renderable;
      int attribs[7];
    } tries[] = {{0x30A2, 0x8, {0x3098, 3, 0x30FB, 3, 0x30FD, 1, 0x3038}}, {0x30A0, 0x40, {0x3098, 3, 0x3038}}};
    // Each pass needs a matching configuration, a context and a successful makeCurrent; a failure
    // at any of them moves on to the next entry. The first asks for desktop GL 3.3 core, the
    // second for GLES 3.
    for (const auto& t : tries) {
      const int configAttribs[] = {0x3040, t.renderable, 0x3033 /* surface type */, 0x1 /* pbuffer */, 0x3038};
      EGLConfig config = nullptr;
      int count = 0;
      if (!g_egl.chooseConfig(display_, configAttribs, &config, 1, &count) || count < 1) continue;
      // eglCreateContext makes a context for the API bound at that moment, so this has to come
      // first.
      g_egl.bindAPI(t.api);
      context_ = g_egl.createContext(display_, config, nullptr, t.attribs);
      // No surface is given for drawing or reading: pictures go to the frame buffer object made
      // below, so the context alone is enough.
      if (context_ && g_egl.makeCurrent(display_, nullptr, nullptr, context_)) break;
      // Cleared so that, after the last try, the check below the loop sees the failure.
      context_ = nullptr;
    }
    if (!context_) return fail(why, "no EGL context");
    // Runs last because its GL calls need the context that the loop left current.
    if (!makeFramebuffer(&lookup, width, height)) return fail(why, "no frame buffer");
    return true;
  }
  // The context is released before it is destroyed, since EGL puts off destroying one that is
  // still current. After a failed init context_ may be null, and then there is nothing to undo
  // here.
  ~EglOffscreen() override {
    if (context_) {
      g_egl.makeCurrent(display_, nullptr, nullptr, nullptr);
      if (g_egl.destroyContext) g_egl.destroyContext(display_, context_);
    }
  }

 private:
  static bool fail(std::string* why, const char* text) {
    if (why) *why = text;
    return false;
  }
  EGLDisplay display_ = nullptr;
  EGLContext context_ = nullptr;
};

}  // namespace

std::unique_ptr<OffscreenGL> makeOffscreenGL(int width, int height, std::string* why) {
  auto gl = std::make_unique<EglOffscreen>();
  // When init fails, gl goes out of scope and its destructor gives back whatever init had already
  // made.
  if (!gl->init(width, height, why)) return nullptr;
  return gl;
}

}  // namespace zel_play
