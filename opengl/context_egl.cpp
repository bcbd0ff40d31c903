/*
 * Sets up an EGL display, config, surface and context for one window or for offscreen use, and
 * rebuilds the surface when the wanted color space changes. The constructor runs the stages in a
 * fixed order, each using members filled by the one before: display, extension strings, client
 * API, config, surface, context. Later changes go through ensureSurfaceAndContext, which compares
 * requestedColorSpace_ with surfaceColorSpace_, the space the live surface was made with. HDR
 * metadata is kept in hdrMetadata_ and set on the surface after each rebuild that setColorSpace or
 * updateSurface asks for. A stage that fails leaves its handle null, and makeCurrent reports that
 * as false.
 */
#include "opengl/context_egl.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>

#include "core/env_number.h"
#include "core/platform/platform.h"
#include "opengl/context.h"
#include "opengl/egl_display.h"
#include "opengl/egl_loader.h"
#include "opengl/gl_api.h"
#include "zel/log.h"

namespace XRB::opengl::platform {

using zel::abi::LogLevel;

namespace {

constexpr const char* kCtorFn = "XRB::opengl::platform::ContextEGL::ContextEGL";
constexpr const char* kConfigFn = "XRB::opengl::platform::ContextEGL::ensureConfig";
constexpr const char* kSurfaceFn = "XRB::opengl::platform::ContextEGL::ensureWindowSurface";
constexpr const char* kDtorFn = "XRB::opengl::platform::ContextEGL::~ContextEGL";
constexpr const char* kRecreateFn = "XRB::opengl::platform::ContextEGL::ensureSurfaceAndContext";
constexpr const char* kApplyFn = "XRB::opengl::platform::ContextEGL::apply";

// The value is widened before printing, so a negative EGLint is sign-extended: EGL_DONT_CARE (-1)
// prints as sixteen f digits, which still fits the buffer with its terminator.
std::string hex(long long v) {
  char b[24];
  std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
  return b;
}

// A color space can be used when the display lists ext1 and, where it is not null, ext2 as well.
// The two scRGB entries need both because ensureConfig asks for a floating-point config for them.
struct ColorSpaceNeed {
  EGLint space;
  const char* ext1;
  const char* ext2;
};
constexpr ColorSpaceNeed kColorSpaces[] = {
    {EGL_GL_COLORSPACE_BT2020_LINEAR_EXT, "EGL_EXT_gl_colorspace_bt2020_linear", nullptr},
    {EGL_GL_COLORSPACE_BT2020_PQ_EXT, "EGL_EXT_gl_colorspace_bt2020_pq", nullptr},
    {EGL_GL_COLORSPACE_BT2020_HLG_EXT, "EGL_EXT_gl_colorspace_bt2020_hlg", nullptr},
    {EGL_GL_COLORSPACE_SCRGB_EXT, "EGL_EXT_gl_colorspace_scrgb", "EGL_EXT_pixel_format_float"},
    {EGL_GL_COLORSPACE_SCRGB_LINEAR_EXT, "EGL_EXT_gl_colorspace_scrgb_linear", "EGL_EXT_pixel_format_float"},
    {EGL_GL_COLORSPACE_DISPLAY_P3_LINEAR_EXT, "EGL_EXT_gl_colorspace_display_p3_linear", nullptr},
    {EGL_GL_COLORSPACE_DISPLAY_P3_EXT, "EGL_EXT_gl_colorspace_display_p3", nullptr},
    {EGL_GL_COLORSPACE_DISPLAY_P3_PASSTHROUGH_EXT, "EGL_EXT_gl_colorspace_display_p3_passthrough", nullptr},
};

// Unset or positive: true.
bool envAllows(const char* name) {
  int32_t v = 0;
  return !zel::envInt32(name, &v) || v > 0;
}

// The variable is read once per process, so a change to EGL_HDR_METADATA after the first apply()
// that gets this far has no effect.
bool hdrMetadataAllowed() {
  static std::once_flag once;
  static bool allowed = true;
  std::call_once(once, [] { allowed = envAllows("EGL_HDR_METADATA"); });
  return allowed;
}

// Packs up to four characters with the first in the lowest byte, the layout of DRM format codes.
// "AR24" has the bytes 41 52 32 34 and gives 0x34325241; a shorter text leaves the upper bytes
// zero.
EGLint fourcc(const char* text) {
  EGLint v = 0;
  for (int i = 0; i < 4 && text[i]; ++i) v |= static_cast<EGLint>(static_cast<unsigned char>(text[i])) << (8 * i);
  return v;
}

}  // namespace

// The result is not null even when the constructor gave up half way; the caller learns of that
// from makeCurrent() returning false.
std::unique_ptr<GLContext> makeEGLContext(GLContext* shared, void* window, const DisplayResource* display) {
  return std::make_unique<ContextEGL>(shared, window, display);
}

// An early return leaves display_, config_ or ctx_ null and throws nothing, so the other methods
// and the destructor must cope with a partly built object.
ContextEGL::ContextEGL(GLContext* shared, void* window, const DisplayResource* display) : window_(window) {
  std::clog << LogLevel::Debug << "creating EGL context from window: " << window << " with shared context: "
            << shared << " extra: " << (display ? display->value : nullptr) << std::endl;
  if (!loadEGL(selectApiResolver(Context::config().type, true))) {
    std::clog << LogLevel::Error << "EGL is not loaded!" << std::endl;
    return;
  }
  resourceValue_ = display ? display->value : nullptr;
  windowId_ = reinterpret_cast<uintptr_t>(window);
  // The cast gives null for no shared context and for one of another backend; both cases go on
  // without sharing. EGL can share objects only between contexts of one display, hence the
  // comparison of the display resources.
  auto* s = dynamic_cast<ContextEGL*>(shared);
  if (s && s->resourceValue_ != resourceValue_) {
    std::clog << LogLevel::Warning << "shared EGL context is of another display, objects are not shared" << std::endl;
    s = nullptr;
  }
  if (s && s->display_ && s->ctx_) {
    // display_ is set first because the lambda below returns it. The shared display still goes
    // through acquireEGLDisplay, so that the releaseEGLDisplay in the destructor has a matching
    // acquire. sharedContext_ is a borrowed handle: it is kept for later context rebuilds and not
    // destroyed here.
    display_ = sharedDisplay_ = s->display_;
    sharedContext_ = s->ctx_;
    eglVersion_ = s->eglVersion_;
    display_ = acquireEGLDisplay([this] { return display_; });
  }
  const char* client = nullptr;
  // Without client extension support, EGL answers this query with null and an error. The platform
  // display path is then skipped and init_display_fallback is used.
  ZEL_EGL_CHECK(client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS),
                "client_exts_ = eglQueryString(((EGLDisplay)0), 0x3055)", kCtorFn);
  if (client) {
    client_exts_ = client;
    std::clog << LogLevel::Debug << "EGL client extensions: " << client_exts_ << std::endl;
  } else {
    std::clog << LogLevel::Debug << "No EGL client extensions" << std::endl;
  }
  platform_ = choosePlatform(display, client);
  std::clog << LogLevel::Debug << "EGL platform (" << platform_ << "): " << eglPlatformName(platform_) << std::endl;
  EGLint vmajor = 0, vminor = 0;
  // Skipped when a display was taken over from the shared context. In that case vmajor and vminor
  // stay 0, and eglVersion_ was copied from the shared context instead.
  if (!display_) {
    display_ = acquireEGLDisplay([&]() -> EGLDisplay {
      EGLDisplay d = EGL_NO_DISPLAY;
      if (client) {
        d = init_platform_display(platform_, display, &vmajor, &vminor);
        // Our own choice of a surfaceless display for an offscreen context counts as that platform.
        if (d && platform_ == 0 && !display && !hasEGLExtension(client_exts_, "EGL_ANGLE_platform_angle"))
          platform_ = EGL_PLATFORM_SURFACELESS_MESA;
      }
      // Reached with no client extensions or after a failed platform display. Setting platform_ to
      // 0 matters later: ensureWindowSurface then goes straight to eglCreateWindowSurface.
      if (!d) {
        d = init_display_fallback(display, &vmajor, &vminor);
        platform_ = 0;
      }
      return d;
    });
    if (!display_) return;
  }
  // The version is one number for simple comparisons: EGL 1.5 becomes 1 * 100 + 5 * 10 = 150, the
  // value tested below and in createContext.
  if (eglVersion_ == 0) eglVersion_ = vmajor * 100 + vminor * 10;
  const char* dext = eglQueryString(display_, EGL_EXTENSIONS);
  displayExtensions_ = dext ? dext : "";
  std::clog << LogLevel::Debug << "EGL display extensions: " << displayExtensions_ << std::endl;
  // With a config-less context, the surface's config may change without a new context, so
  // ensureSurfaceAndContext keeps ctx_ and its GL objects. EGL_NO_CONFIG=0 turns this off.
  noConfig_ = envAllows("EGL_NO_CONFIG") && hasEGLExtension(displayExtensions_, "EGL_KHR_no_config_context");
  hasCreateContext_ = hasEGLExtension(displayExtensions_, "EGL_KHR_create_context");
  // EGL 1.5 has the color space attribute in its core, so the extension is needed only below that
  // version.
  if (eglVersion_ >= 150 || hasEGLExtension(displayExtensions_, "EGL_KHR_gl_colorspace")) {
    colorSpaces_.push_back(EGL_GL_COLORSPACE_SRGB_KHR);
    colorSpaces_.push_back(EGL_GL_COLORSPACE_LINEAR_KHR);
  }
  for (const ColorSpaceNeed& c : kColorSpaces)
    if (hasEGLExtension(displayExtensions_, c.ext1) && (!c.ext2 || hasEGLExtension(displayExtensions_, c.ext2)))
      colorSpaces_.push_back(c.space);

  const Context::Config& cfg = Context::config();
  // The OpenGLES bit wins when both flavours are allowed, as they are in the default Config.
  api_ = (cfg.type & Context::OpenGLES) ? EGL_OPENGL_ES_API : EGL_OPENGL_API;
  ZEL_EGL_CHECK(eglBindAPI(api_), "eglBindAPI(api)", kCtorFn);
  // Read back what is really bound: if eglBindAPI failed, the earlier API is still in force, and
  // the config and context must match that one.
  api_ = eglQueryAPI();
  // A requested major version narrows the configs to that API, for example major 3 on GLES to
  // EGL_OPENGL_ES3_BIT. EGL treats this as a mask whose bits must all be present, so without a
  // version the config has to support every listed API.
  if (cfg.major > 0) {
    if (api_ == EGL_OPENGL_API) renderableType_ = EGL_OPENGL_BIT;
    else renderableType_ = cfg.major >= 3 ? EGL_OPENGL_ES3_BIT : EGL_OPENGL_ES2_BIT;
  } else {
    renderableType_ = api_ == EGL_OPENGL_API ? (EGL_OPENGL_BIT | EGL_OPENGL_ES2_BIT | EGL_OPENGL_ES3_BIT)
                                             : (EGL_OPENGL_ES2_BIT | EGL_OPENGL_ES3_BIT);
  }
  config_ = ensureConfig(display_, renderableType_, window_ == nullptr);
  if (!config_) {
    std::clog << LogLevel::Error << "ContextEGL ERROR! No EGL config found" << std::endl;
    return;
  }
  // Offscreen, surface_ stays null when the display can bind a context without a surface;
  // otherwise a 1 x 1 pbuffer gives eglMakeCurrent something to bind.
  const bool surfaceless = envAllows("EGL_SURFACELESS");
  if (window_) {
    ensureWindowSurface(window_);
  } else if (surfaceless && hasEGLExtension(displayExtensions_, "EGL_KHR_surfaceless_context")) {
    std::clog << LogLevel::Info
              << "creating surfaceless offscreen context... WARNING: client api may not support surfaceless "
                 "context. Can be disabled by setting environment var EGL_SURFACELESS=0"
              << std::endl;
  } else {
    const EGLint attribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    ZEL_EGL_CHECK(surface_ = eglCreatePbufferSurface(display_, config_, attribs),
                  "surface_ = eglCreatePbufferSurface(display_, config_, attribs)", kCtorFn);
  }
  if (noConfig_) std::clog << LogLevel::Debug << "egl context without a config" << std::endl;
  // The callback tries one version and stores the result in ctx_, returning true once a context
  // exists. If no attempt succeeds, ctx_ stays null.
  walkGLVersions(api_ == EGL_OPENGL_ES_API, cfg.major, cfg.minor, [this](int major, int minor) {
    ctx_ = createContext(api_ == EGL_OPENGL_ES_API, major, minor, sharedContext_);
    return ctx_ != EGL_NO_CONTEXT;
  });
}

// The order matters. GL resources are released while the context still exists; then the thread is
// unbound, because EGL puts off destroying a context or surface that is still current. The display
// is given up last, since the calls before it need it.
ContextEGL::~ContextEGL() {
  Context::forgetCurrent();
  if (display_) {
    if (ctx_) releaseGLResources(this);
    ZEL_EGL_CHECK(eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT),
                  "eglMakeCurrent(display_, ((EGLSurface)0), ((EGLSurface)0), ((EGLContext)0))", kDtorFn);
    if (ctx_) ZEL_EGL_CHECK(eglDestroyContext(display_, ctx_), "eglDestroyContext(display_, ctx_)", kDtorFn);
    if (surface_)
      ZEL_EGL_CHECK(eglDestroySurface(display_, surface_), "eglDestroySurface(display_, surface_)", kDtorFn);
    ZEL_EGL_CHECK(eglReleaseThread(), "eglReleaseThread()", kDtorFn);
    // Counted per display: a shared display stays initialised while another context still uses it.
    releaseEGLDisplay(display_);
    display_ = EGL_NO_DISPLAY;
  }
}

// Picks the channel depth, then a config for it. Config::depth comes first, then the depth the
// requested color space needs, then EGL_SDR_DEPTH, then 8. Returns null when the relaxed second
// search finds nothing either.
EGLConfig ContextEGL::ensureConfig(EGLDisplay disp, EGLint renderableType, bool offscreen) {
  int32_t depth = 8;
  int32_t env = 0;
  if (zel::envInt32("EGL_SDR_DEPTH", &env)) depth = env;
  std::vector<EGLint> ca;
  const Context::Config& cfg = Context::config();
  if (cfg.depth > 0) {
    depth = cfg.depth;
  } else {
    switch (requestedColorSpace_) {
      case EGL_GL_COLORSPACE_BT2020_LINEAR_EXT:
      case EGL_GL_COLORSPACE_BT2020_PQ_EXT:
      case EGL_GL_COLORSPACE_BT2020_HLG_EXT:
      case EGL_GL_COLORSPACE_DISPLAY_P3_LINEAR_EXT:
      case EGL_GL_COLORSPACE_DISPLAY_P3_EXT:
      case EGL_GL_COLORSPACE_DISPLAY_P3_PASSTHROUGH_EXT:
        depth = 10;
        break;
      case EGL_GL_COLORSPACE_SCRGB_EXT:
      case EGL_GL_COLORSPACE_SCRGB_LINEAR_EXT:
        depth = 16;
        ca = {EGL_COLOR_COMPONENT_TYPE_EXT, EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT};
        break;
      default:
        break;
    }
  }
  if (depth < 0) depth = 8;
  std::clog << LogLevel::Debug << "select a " << depth << "bits EGLConfig" << std::endl;
  // Returning the same handle for an unchanged depth is what lets ensureSurfaceAndContext keep the
  // context. Only the red size is compared.
  if (config_) {
    EGLint red = 0;
    if (eglGetConfigAttrib(disp, config_, EGL_RED_SIZE, &red) && red == depth) {
      std::clog << LogLevel::Debug << "reuse previous EGLConifg" << std::endl;
      return config_;
    }
  }
  // The pixel size is the smallest power of two that holds three channels, and alpha gets the
  // rest: depth 8 gives 32 and alpha 8, depth 10 gives 32 and alpha 2, depth 16 gives 64 and alpha
  // 16. Depth 0 asks for no minimum channel size.
  int size = 1;
  while (depth > 0 && size < 3 * depth) size *= 2;
  // Attributes already in the list, the float component pair for scRGB, shift the rest by two. The
  // retry below patches values by their offset from head, so adding or reordering entries here
  // means changing those offsets too.
  const size_t head = ca.size();
  ca.insert(ca.end(), {EGL_BUFFER_SIZE, size, EGL_RED_SIZE, depth, EGL_GREEN_SIZE, depth, EGL_BLUE_SIZE, depth,
                       EGL_ALPHA_SIZE, depth > 0 ? size - 3 * depth : 0, EGL_CONFIG_CAVEAT, EGL_DONT_CARE,
                       EGL_RENDERABLE_TYPE, renderableType, EGL_SURFACE_TYPE,
                       offscreen ? EGL_PBUFFER_BIT : EGL_WINDOW_BIT, EGL_NONE});
  EGLint nb_cfgs = 0;
  EGLBoolean ret = EGL_FALSE;
  EGLint code = ZEL_EGL_CHECK(ret = eglChooseConfig(disp, ca.data(), nullptr, 0, &nb_cfgs),
                              "ret = eglChooseConfig(disp, ca.data(), nullptr, 0, &nb_cfgs)", kConfigFn);
  // eglChooseConfig succeeds with a count of 0 when nothing matches, so the count has to be tested
  // as well as the result.
  if (code != EGL_SUCCESS || !ret || nb_cfgs < 1) {
    // Only an SDR request falls back to 8 bits. An HDR color space keeps its depth, and just the
    // surface type is relaxed for the second search.
    if (depth > 8 && requestedColorSpace_ == 0) {
      std::clog << LogLevel::Debug << "no config for channel depth " << depth << ", try 8bit" << std::endl;
      ca[head + 1] = 32;
      ca[head + 3] = ca[head + 5] = ca[head + 7] = ca[head + 9] = 8;
    }
    if (ca[head + 15] != EGL_DONT_CARE) {
      std::clog << LogLevel::Debug << "no config if surface type is set. try EGL_DONT_CARE" << std::endl;
      ca[head + 15] = EGL_DONT_CARE;
    }
    code = ZEL_EGL_CHECK(ret = eglChooseConfig(disp, ca.data(), nullptr, 0, &nb_cfgs),
                         "ret = eglChooseConfig(disp, ca.data(), nullptr, 0, &nb_cfgs)", kConfigFn);
    if (code != EGL_SUCCESS || !ret || nb_cfgs < 1) return nullptr;
  }
  std::vector<EGLConfig> cfgs(static_cast<size_t>(nb_cfgs));
  code = ZEL_EGL_CHECK(ret = eglChooseConfig(disp, ca.data(), &cfgs[0], nb_cfgs, &nb_cfgs),
                       "ret = eglChooseConfig(disp, ca.data(), &cfgs[0], nb_cfgs, &nb_cfgs)", kConfigFn);
  if (code != EGL_SUCCESS || !ret || nb_cfgs < 1) return nullptr;
  EGLConfig chosen = cfgs[0];
  // A GBM surface needs a config whose native visual is the buffer's pixel format. GBM_FORMAT
  // names it, with AR24 when unset or empty; if no config matches, the first one stays chosen.
  if (platform_ == EGL_PLATFORM_GBM_KHR) {
    const char* gbm = zel::platform::getEnv("GBM_FORMAT");
    const EGLint want = fourcc(gbm && *gbm ? gbm : "AR24");
    for (int i = 0; i < nb_cfgs; ++i) {
      EGLint red = 0, visual = 0;
      eglGetConfigAttrib(disp, cfgs[i], EGL_RED_SIZE, &red);
      std::clog << LogLevel::Debug << cfgs[i] << " egl config depth: " << red << std::endl;
      if (eglGetConfigAttrib(disp, cfgs[i], EGL_NATIVE_VISUAL_ID, &visual) && visual == want) {
        std::clog << LogLevel::Debug << "EGLConfig with EGL_NATIVE_VISUAL_ID selected: " << visual << std::endl;
        chosen = cfgs[i];
        break;
      }
    }
  }
  // Logs where the config differs from the request. A difference is normal: sizes are minimums and
  // the type attributes are masks. The bound stops before the lone EGL_NONE at the end.
  for (size_t i = 0; i + 1 < ca.size(); i += 2) {
    EGLint value = 0;
    if (eglGetConfigAttrib(disp, chosen, ca[i], &value) && value != ca[i + 1])
      std::clog << LogLevel::Debug << "EGLConfig: " << hex(ca[i]) << " = " << hex(value)
                << ", requested: " << hex(ca[i + 1]) << std::endl;
  }
  drainEGLErrors();
  return chosen;
}

// Tries the platform call first and falls back to the classic one if that gives no surface. If
// both fail, surface_ stays null, so the next ensureSurfaceAndContext does not take its early
// exit.
void ContextEGL::ensureWindowSurface(void* window) {
  if (!window) return;
  EGLint visual = 0;
  if (eglGetConfigAttrib(display_, config_, EGL_NATIVE_VISUAL_ID, &visual))
    std::clog << LogLevel::Debug << "EGL_NATIVE_VISUAL_ID: " << visual << std::endl;
  std::vector<EGLint> wa;
  // For SDR the attribute is left out altogether, so the call also works on displays without color
  // space support.
  if (requestedColorSpace_) wa = {EGL_GL_COLORSPACE, requestedColorSpace_};
  wa.push_back(EGL_NONE);
  std::clog << LogLevel::Debug << "creating window surface for colorspace " << hex(requestedColorSpace_) << std::endl;
  if (platform_ && platform_ != EGL_PLATFORM_SURFACELESS_MESA) {
    // The platform call for X11 takes a pointer to the window id, while eglCreateWindowSurface
    // takes the id itself. windowId_ is a member, so its address outlives this call.
    void* win = platform_ == EGL_PLATFORM_X11_KHR ? static_cast<void*>(&windowId_) : window;
    ZEL_EGL_CHECK(surface_ = createPlatformWindowSurface(display_, config_, win, wa),
                  "surface_ = CreatePlatformWindowSurface(display_, config_, win, wa)", kSurfaceFn);
  }
  if (!surface_)
    ZEL_EGL_CHECK(surface_ = eglCreateWindowSurface(display_, config_, window, wa.data()),
                  "surface_ = eglCreateWindowSurface(display_, config_, window, wa)", kSurfaceFn);
  if (surface_) surfaceColorSpace_ = requestedColorSpace_;
}

EGLContext ContextEGL::createContext(bool gles, int major, int minor, EGLContext shared) {
  const Context::Config& cfg = Context::config();
  // The major version attribute has the same value as the older client version attribute, so it is
  // understood by every EGL that can make GLES 2 contexts. The minor version, by contrast, needs
  // EGL 1.5 or EGL_KHR_create_context.
  std::vector<EGLint> attribs = {EGL_CONTEXT_MAJOR_VERSION, major};
  if (minor > 0 && (eglVersion_ >= 150 || hasCreateContext_))
    attribs.insert(attribs.end(), {EGL_CONTEXT_MINOR_VERSION, minor});
  // Profile 0 also asks for core; only 2 selects compatibility.
  if (!gles)
    attribs.insert(attribs.end(), {EGL_CONTEXT_OPENGL_PROFILE_MASK, cfg.profile == 2
                                                                        ? EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT
                                                                        : EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT});
  if (cfg.debug) {
    if (eglVersion_ >= 150) attribs.insert(attribs.end(), {EGL_CONTEXT_OPENGL_DEBUG, EGL_TRUE});
    if (hasCreateContext_) attribs.insert(attribs.end(), {EGL_CONTEXT_FLAGS_KHR, EGL_CONTEXT_OPENGL_DEBUG_BIT_KHR});
  }
  attribs.push_back(EGL_NONE);
  EGLConfig cfgUsed = noConfig_ ? EGL_NO_CONFIG_KHR : config_;
  EGLContext ctx = EGL_NO_CONTEXT;
  ZEL_EGL_CHECK(ctx = eglCreateContext(display_, cfgUsed, shared, &attribs[0]),
                "ctx = eglCreateContext(display_, cfg, shared, &attribs[0])",
                "XRB::opengl::platform::ContextEGL::createContext");
  return ctx;
}

bool ContextEGL::ensureSurfaceAndContext(bool force) {
  // This exit does not bind the context: true means the surface fits, not that it is current on
  // this thread.
  if (surface_ && requestedColorSpace_ == surfaceColorSpace_ && !force) {
    std::clog << LogLevel::Debug << "egl: same colorspace" << std::endl;
    return true;
  }
  if (!display_) return false;
  EGLConfig cfg = ensureConfig(display_, renderableType_, window_ == nullptr);
  // A context made with a config must be used with surfaces of a compatible one, so a new config
  // means a new context unless it was made without one. Its GL objects survive only if another
  // context shares them.
  const bool recreate = cfg != config_ && !noConfig_;
  std::clog << LogLevel::Debug << "reacreate context: " << (recreate ? 1 : 0) << std::endl;
  if (cfg) config_ = cfg;
  if (recreate && ctx_) releaseGLResources(this);
  ZEL_EGL_CHECK(eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT),
                "eglMakeCurrent(display_, ((EGLSurface)0), ((EGLSurface)0), ((EGLContext)0))", kRecreateFn);
  // The thread's record no longer holds: the next setCurrent must bind again.
  GLContext::setCurrent(nullptr);
  if (recreate && ctx_) {
    ZEL_EGL_CHECK(eglDestroyContext(display_, ctx_), "eglDestroyContext(display_, ctx_)", kRecreateFn);
    ctx_ = EGL_NO_CONTEXT;
  }
  // The old surface must go before the new one is made, since a native window can carry only one
  // EGL window surface at a time.
  if (surface_) {
    ZEL_EGL_CHECK(eglDestroySurface(display_, surface_), "eglDestroySurface(display_, surface_)", kRecreateFn);
    surface_ = EGL_NO_SURFACE;
  }
  ensureWindowSurface(window_);
  // Also reached when an earlier attempt left no context, so creation is tried again here.
  if (!ctx_) {
    const Context::Config& c = Context::config();
    walkGLVersions(api_ == EGL_OPENGL_ES_API, c.major, c.minor, [this](int major, int minor) {
      ctx_ = createContext(api_ == EGL_OPENGL_ES_API, major, minor, sharedContext_);
      return ctx_ != EGL_NO_CONTEXT;
    });
    if (!ctx_) return false;
  }
  return makeCurrent();
}

// Metadata belongs to the surface, so a rebuilt one has to be given the stored values again. For
// SDR, apply() returns at once.
void ContextEGL::updateSurface() {
  ensureSurfaceAndContext(false);
  apply(hdrMetadata_);
}

// Returns false when the display has no matching color space; requestedColorSpace_ and the surface
// then stay as they were. A request for SDR returns true whatever the rebuild gives.
bool ContextEGL::setColorSpace(const zel::abi::ColorSpace& cs, const zel::abi::HDRMetadata* metadata) {
  using P = zel::abi::ColorSpace::Primary;
  using T = zel::abi::ColorSpace::Transfer;
  if (!sharedContext_ && !noConfig_)
    std::clog << LogLevel::Warning << "no shared context, recreating surface and context will make resources invalid!"
              << std::endl;
  // Anything that is neither PQ nor HLG counts as SDR unless its range is Wide, which is how
  // linear scRGB gets past this test.
  if (cs.transfer != T::PQ && cs.transfer != T::HLG && cs.range != zel::abi::ColorSpace::Range::Wide) {
    std::clog << LogLevel::Debug << "egl: hint sdr colorspace" << std::endl;
    requestedColorSpace_ = 0;
    hdrMetadata_ = {};
    ensureSurfaceAndContext(false);
    return true;
  }
  EGLint space = 0;
  // BT2100 primaries with a transfer other than LINEAR or HLG map to PQ, and P3_D65 with any but
  // LINEAR to Display P3. A combination not listed leaves space at 0, which is not in colorSpaces_
  // and so is refused below.
  if (cs.primaries == P::BT709 && cs.transfer == T::scRGBLinear) space = EGL_GL_COLORSPACE_SCRGB_LINEAR_EXT;
  else if (cs.primaries == P::BT2100)
    space = cs.transfer == T::LINEAR ? EGL_GL_COLORSPACE_BT2020_LINEAR_EXT
            : cs.transfer == T::HLG  ? EGL_GL_COLORSPACE_BT2020_HLG_EXT
                                     : EGL_GL_COLORSPACE_BT2020_PQ_EXT;
  else if (cs.primaries == P::P3_D65)
    space = cs.transfer == T::LINEAR ? EGL_GL_COLORSPACE_DISPLAY_P3_LINEAR_EXT : EGL_GL_COLORSPACE_DISPLAY_P3_EXT;
  bool supported = false;
  for (EGLint s : colorSpaces_) supported = supported || s == space;
  if (!supported) space = 0;
  hdrMetadata_ = metadata ? *metadata : zel::abi::HDRMetadata{};
  std::clog << LogLevel::Debug << "egl: hint hdr colorspace: " << space << std::endl;
  if (space == 0) return false;
  requestedColorSpace_ = space;
  // Without metadata the surface is rebuilt even for an unchanged color space, so values set by an
  // earlier call disappear with the old surface. With metadata, a matching surface is kept and
  // only updated.
  ensureSurfaceAndContext(metadata == nullptr);
  apply(hdrMetadata_);
  return true;
}

// Sends what the display's extensions accept and skips groups whose key value is not set. True
// means that no attribute call failed, which includes the case where none was made.
bool ContextEGL::apply(const zel::abi::HDRMetadata& metadata) {
  if (!surface_ || requestedColorSpace_ == 0) return false;
  if (!hdrMetadataAllowed()) return false;
  bool ok = true;
  // EGL takes these values as integers scaled by 50000: a coordinate of 0.25 is sent as 12500 and
  // a MaxCLL of 1000 as 50000000. A failure clears ok but does not stop the remaining attributes.
  auto set = [&](EGLint attribute, float value, const char* name) {
    const EGLint v = static_cast<EGLint>(value * static_cast<float>(EGL_METADATA_SCALING_EXT));
    const std::string text = std::string("eglSurfaceAttrib(display_, surface_, ") + name + ", " +
                             std::to_string(v) + ")";
    EGLBoolean r = EGL_FALSE;
    if (ZEL_EGL_CHECK(r = eglSurfaceAttrib(display_, surface_, attribute, v), text.c_str(), kApplyFn) !=
            EGL_SUCCESS ||
        !r)
      ok = false;
  };
  const zel::abi::MasteringMetadata& m = metadata.mastering;
  if (hasEGLExtension(displayExtensions_, "EGL_EXT_surface_SMPTE2086_metadata")) {
    // A white point x of 0 marks the primaries as absent. Luminance has its own test below, so
    // either group can be sent without the other.
    if (m.wx > 0) {
      std::clog << LogLevel::Debug << "apply SMPTE2086 metadata" << std::endl;
      set(EGL_SMPTE2086_DISPLAY_PRIMARY_RX_EXT, m.rx, "EGL_SMPTE2086_DISPLAY_PRIMARY_RX_EXT");
      set(EGL_SMPTE2086_DISPLAY_PRIMARY_RY_EXT, m.ry, "EGL_SMPTE2086_DISPLAY_PRIMARY_RY_EXT");
      set(EGL_SMPTE2086_DISPLAY_PRIMARY_GX_EXT, m.gx, "EGL_SMPTE2086_DISPLAY_PRIMARY_GX_EXT");
      set(EGL_SMPTE2086_DISPLAY_PRIMARY_GY_EXT, m.gy, "EGL_SMPTE2086_DISPLAY_PRIMARY_GY_EXT");
      set(EGL_SMPTE2086_DISPLAY_PRIMARY_BX_EXT, m.bx, "EGL_SMPTE2086_DISPLAY_PRIMARY_BX_EXT");
      set(EGL_SMPTE2086_DISPLAY_PRIMARY_BY_EXT, m.by, "EGL_SMPTE2086_DISPLAY_PRIMARY_BY_EXT");
      set(EGL_SMPTE2086_WHITE_POINT_X_EXT, m.wx, "EGL_SMPTE2086_WHITE_POINT_X_EXT");
      set(EGL_SMPTE2086_WHITE_POINT_Y_EXT, m.wy, "EGL_SMPTE2086_WHITE_POINT_Y_EXT");
    } else {
      std::clog << LogLevel::Debug << "no SMPTE2086 metadata" << std::endl;
    }
    if (m.maxLuminance > 0) {
      set(EGL_SMPTE2086_MIN_LUMINANCE_EXT, m.minLuminance, "EGL_SMPTE2086_MIN_LUMINANCE_EXT");
      set(EGL_SMPTE2086_MAX_LUMINANCE_EXT, m.maxLuminance, "EGL_SMPTE2086_MAX_LUMINANCE_EXT");
    }
  }
  if (hasEGLExtension(displayExtensions_, "EGL_EXT_surface_CTA861_3_metadata")) {
    const zel::abi::ContentLightMetadata& c = metadata.contentLight;
    if (c.MaxCLL != 0) {
      std::clog << LogLevel::Debug << "apply CTA861_3 metadata" << std::endl;
      set(EGL_CTA861_3_MAX_CONTENT_LIGHT_LEVEL_EXT, static_cast<float>(c.MaxCLL),
          "EGL_CTA861_3_MAX_CONTENT_LIGHT_LEVEL_EXT");
      set(EGL_CTA861_3_MAX_FRAME_AVERAGE_LEVEL_EXT, static_cast<float>(c.MaxFALL),
          "EGL_CTA861_3_MAX_FRAME_AVERAGE_LEVEL_EXT");
    } else {
      std::clog << LogLevel::Debug << "no CTA861_3 metadata" << std::endl;
    }
  }
  return ok;
}

// Needs a surface: a surfaceless context has nothing to present.
void ContextEGL::swapBuffers() {
  ZEL_EGL_CHECK_RESULT(eglSwapBuffers(display_, surface_), "eglSwapBuffers(display_, surface_)",
                       "XRB::opengl::platform::ContextEGL::swapBuffers");
}

// Binds surface_ for both drawing and reading. A null surface_ is passed on as it is, which EGL
// accepts only with surfaceless context support.
bool ContextEGL::makeCurrent() {
  if (!display_ || !ctx_) return false;
  EGLBoolean ok = EGL_FALSE;
  ZEL_EGL_CHECK_RESULT(ok = eglMakeCurrent(display_, surface_, surface_, ctx_),
                       "ok = eglMakeCurrent(display_, surface_, surface_, ctx_)",
                       "XRB::opengl::platform::ContextEGL::makeCurrent");
  return ok == EGL_TRUE;
}

}  // namespace XRB::opengl::platform
