/*
 * Makes small offscreen GL contexts through EGL or GLX, with the libraries loaded by dlopen and
 * their functions held as pointers. makeGLTestContext picks the class from the flavour, runs init
 * once and hands the object over only if that succeeded. The members init fills serve makeCurrent,
 * lookup and the destructor. When init fails, the half-built object is destroyed at once, so the
 * destructors must cope with a missing context or surface.
 */
#include <dlfcn.h>

#include <cstdlib>

#include "support/gl_test_context.h"
#include "support/wait_until.h"

namespace zel::test {

namespace {

using Fn = void (*)();

// Passes a null module on as a null symbol, because dlsym would take null as a request to search
// the default scope.
void* sym(void* module, const char* name) { return module ? dlsym(module, name) : nullptr; }

// Returns false so that init can report and leave in one statement; a null why drops the text.
bool fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

// EGL values of the Khronos registry.
constexpr int kNone = 0x3038, kSurfaceType = 0x3033, kPbufferBit = 0x1, kRenderableType = 0x3040,
              kEs3Bit = 0x40, kGlBit = 0x8, kRed = 0x3024, kGreen = 0x3023, kBlue = 0x3022, kWidth = 0x3057,
              kHeight = 0x3056, kMajor = 0x3098, kMinor = 0x30FB, kProfileMask = 0x30FD, kEsApi = 0x30A0,
              kGlApi = 0x30A2, kPlatformSurfaceless = 0x31DD;

// One class for the three EGL flavours, which differ in the renderable bit, the bound API and the
// context attributes.
class EglContext : public GLTestContext {
 public:
  ~EglContext() override {
    if (!egl_) return;
    // Unbound first, because EGL puts off destroying a context or surface that is still current.
    makeCurrent_(display_, nullptr, nullptr, nullptr);
    if (context_) destroyContext_(display_, context_);
    if (surface_) destroySurface_(display_, surface_);
  }
  bool init(const std::string& flavour, std::string* why) {
    egl_ = dlopen("libEGL.so.1", RTLD_NOW | RTLD_GLOBAL);
    if (!egl_) return fail(why, "no libEGL.so.1");
    getProc_ = reinterpret_cast<void* (*)(const char*)>(sym(egl_, "eglGetProcAddress"));
    // An extension function, which libEGL need not export, so it is asked for through
    // eglGetProcAddress instead of dlsym.
    auto platformDisplay =
        reinterpret_cast<void* (*)(int, void*, const int*)>(getProc_("eglGetPlatformDisplayEXT"));
    auto initialize = reinterpret_cast<int (*)(void*, int*, int*)>(sym(egl_, "eglInitialize"));
    auto choose = reinterpret_cast<int (*)(void*, const int*, void**, int, int*)>(sym(egl_, "eglChooseConfig"));
    auto bindApi = reinterpret_cast<int (*)(int)>(sym(egl_, "eglBindAPI"));
    auto createContext = reinterpret_cast<void* (*)(void*, void*, void*, const int*)>(sym(egl_, "eglCreateContext"));
    auto createPbuffer = reinterpret_cast<void* (*)(void*, void*, const int*)>(sym(egl_, "eglCreatePbufferSurface"));
    makeCurrent_ = reinterpret_cast<int (*)(void*, void*, void*, void*)>(sym(egl_, "eglMakeCurrent"));
    destroyContext_ = reinterpret_cast<int (*)(void*, void*)>(sym(egl_, "eglDestroyContext"));
    destroySurface_ = reinterpret_cast<int (*)(void*, void*)>(sym(egl_, "eglDestroySurface"));
    if (!platformDisplay || !initialize || !choose || !bindApi || !createContext || !createPbuffer)
      return fail(why, "EGL entry points missing");
    display_ = platformDisplay(kPlatformSurfaceless, nullptr, nullptr);
    int major = 0, minor = 0;
    if (!display_ || !initialize(display_, &major, &minor)) return fail(why, "no surfaceless display");
    const bool gles = flavour == "egl-gles";
    // Name and value pairs closed by kNone; the 8s are minimum bits for each colour channel.
    const int configAttribs[] = {kSurfaceType, kPbufferBit, kRenderableType, gles ? kEs3Bit : kGlBit,
                                 kRed, 8, kGreen, 8, kBlue, 8, kNone};
    void* config = nullptr;
    int count = 0;
    // eglChooseConfig can succeed with no match, hence the separate test of count.
    if (!choose(display_, configAttribs, &config, 1, &count) || count < 1) return fail(why, "no EGL config");
    // Must come before createContext, which makes a context for the API bound on this thread.
    bindApi(gles ? kEsApi : kGlApi);
    const int esAttribs[] = {kMajor, 3, kMinor, 2, kNone};
    // Asks for desktop GL 4.5; the profile mask is 1 for core and 2 for compatibility, so
    // "egl-compat" gets 2.
    const int glAttribs[] = {kMajor, 4, kMinor, 5, kProfileMask, flavour == "egl-core" ? 1 : 2, kNone};
    context_ = createContext(display_, config, nullptr, gles ? esAttribs : glAttribs);
    if (!context_) return fail(why, "eglCreateContext failed");
    const int pbufferAttribs[] = {kWidth, 16, kHeight, 16, kNone};
    surface_ = createPbuffer(display_, config, pbufferAttribs);
    if (!surface_) return fail(why, "no pbuffer");
    return true;
  }
  // The same 16 by 16 pbuffer serves for drawing and reading.
  bool makeCurrent() override { return makeCurrent_(display_, surface_, surface_, context_) != 0; }
  void releaseCurrent() override { makeCurrent_(display_, nullptr, nullptr, nullptr); }
  void* native() const override { return context_; }
  void* lookup(const char* name) const override { return getProc_(name); }

 private:
  void* egl_ = nullptr;
  void* display_ = nullptr;
  void* context_ = nullptr;
  void* surface_ = nullptr;
  void* (*getProc_)(const char*) = nullptr;
  int (*makeCurrent_)(void*, void*, void*, void*) = nullptr;
  int (*destroyContext_)(void*, void*) = nullptr;
  int (*destroySurface_)(void*, void*) = nullptr;
};

// GLX values of the Khronos registry.
constexpr int kGlxDrawableType = 0x8010, kGlxPbufferBit = 0x4, kGlxRenderType = 0x8011, kGlxRgbaBit = 0x1,
              kGlxRgbaType = 0x8014, kGlxPbufferWidth = 0x8041, kGlxPbufferHeight = 0x8040, kGlxRed = 8,
              kGlxGreen = 9, kGlxBlue = 10;

// The GLX counterpart: it needs an X server and owns its own display connection, closed last in
// the destructor.
class GlxContext : public GLTestContext {
 public:
  ~GlxContext() override {
    // display_ is set only after the entry point check in init, so null means there is nothing to
    // release.
    if (!display_) return;
    makeCurrent_(display_, 0, 0, nullptr);
    if (context_) destroyContext_(display_, context_);
    if (pbuffer_) destroyPbuffer_(display_, pbuffer_);
    closeDisplay_(display_);
  }
  bool init(std::string* why) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return fail(why, "DISPLAY is not set");
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    gl_ = dlopen("libGL.so.1", RTLD_NOW | RTLD_GLOBAL);
    if (!x11 || !gl_) return fail(why, "no libX11/libGL");
    auto open = reinterpret_cast<void* (*)(const char*)>(sym(x11, "XOpenDisplay"));
    closeDisplay_ = reinterpret_cast<int (*)(void*)>(sym(x11, "XCloseDisplay"));
    auto choose = reinterpret_cast<void** (*)(void*, int, const int*, int*)>(sym(gl_, "glXChooseFBConfig"));
    auto create = reinterpret_cast<void* (*)(void*, void*, int, void*, int)>(sym(gl_, "glXCreateNewContext"));
    auto pbuffer = reinterpret_cast<unsigned long (*)(void*, void*, const int*)>(sym(gl_, "glXCreatePbuffer"));
    makeCurrent_ = reinterpret_cast<int (*)(void*, unsigned long, unsigned long, void*)>(
        sym(gl_, "glXMakeContextCurrent"));
    destroyContext_ = reinterpret_cast<void (*)(void*, void*)>(sym(gl_, "glXDestroyContext"));
    destroyPbuffer_ = reinterpret_cast<void (*)(void*, unsigned long)>(sym(gl_, "glXDestroyPbuffer"));
    getProc_ = reinterpret_cast<void* (*)(const unsigned char*)>(sym(gl_, "glXGetProcAddressARB"));
    if (!open || !choose || !create || !pbuffer || !makeCurrent_) return fail(why, "GLX entry points missing");
    // A loaded X server can refuse a connection for a moment: ask again until a deadline.
    zel::test::waitUntil([&] { return (display_ = open(nullptr)) != nullptr; }, std::chrono::seconds(10));
    // The wait's predicate assigns display_, so it holds the result of the last attempt.
    if (!display_) return fail(why, "cannot open the X display");
    // GLX ends its attribute lists with 0, where EGL uses kNone.
    const int attribs[] = {kGlxDrawableType, kGlxPbufferBit, kGlxRenderType, kGlxRgbaBit, kGlxRed, 8,
                           kGlxGreen, 8, kGlxBlue, 8, 0};
    int count = 0;
    void** configs = choose(display_, 0, attribs, &count);
    if (!configs || count < 1) return fail(why, "no GLX config");
    // Shares objects with no other context (null) and asks for direct rendering (the final 1). The
    // context and the pbuffer use the same config, which keeps them compatible for makeCurrent.
    context_ = create(display_, configs[0], kGlxRgbaType, nullptr, 1);
    const int pbufferAttribs[] = {kGlxPbufferWidth, 16, kGlxPbufferHeight, 16, 0};
    pbuffer_ = pbuffer(display_, configs[0], pbufferAttribs);
    if (!context_ || !pbuffer_) return fail(why, "cannot make a GLX context");
    return true;
  }
  bool makeCurrent() override { return makeCurrent_(display_, pbuffer_, pbuffer_, context_) != 0; }
  void releaseCurrent() override { makeCurrent_(display_, 0, 0, nullptr); }
  void* native() const override { return context_; }
  void* lookup(const char* name) const override {
    // getProc_ is not among the entry points init insists on, so a missing one makes each lookup
    // null.
    return getProc_ ? getProc_(reinterpret_cast<const unsigned char*>(name)) : nullptr;
  }

 private:
  void* gl_ = nullptr;
  void* display_ = nullptr;
  void* context_ = nullptr;
  unsigned long pbuffer_ = 0;
  int (*closeDisplay_)(void*) = nullptr;
  int (*makeCurrent_)(void*, unsigned long, unsigned long, void*) = nullptr;
  void (*destroyContext_)(void*, void*) = nullptr;
  void (*destroyPbuffer_)(void*, unsigned long) = nullptr;
  void* (*getProc_)(const unsigned char*) = nullptr;
};

}  // namespace

// These names are the ones makeGLTestContext tells apart; a new flavour needs a branch there too.
std::vector<std::string> glTestFlavours() { return {"egl-gles", "egl-core", "egl-compat", "glx"}; }

std::unique_ptr<GLTestContext> makeGLTestContext(const std::string& flavour, std::string* why) {
  if (flavour == "glx") {
    auto c = std::make_unique<GlxContext>();
    if (c->init(why)) return c;
    return nullptr;
  }
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  if (flavour.rfind("egl-", 0) == 0) {
    auto c = std::make_unique<EglContext>();
    // On failure init has already filled *why, and c is destroyed on return.
    if (c->init(flavour, why)) return c;
    return nullptr;
  }
  if (why) *why = "unknown flavour " + flavour;
  return nullptr;
}

}  // namespace zel::test
