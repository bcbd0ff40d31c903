/*
 * Finds, initialises and counts EGL displays, and creates window surfaces through EGL's platform
 * entry points. choosePlatform turns the environment and the caller's display into a platform,
 * init_platform_display tries one or more attribute lists on it, and init_display_fallback goes
 * through plain eglGetDisplay. acquireEGLDisplay runs such an opening step under a lock and counts
 * its result; each success needs one releaseEGLDisplay, and the last one terminates the display.
 * The EGL version used for lookups, the client extensions, the entry points and the ANGLE options
 * are worked out once and kept for the process.
 */
#include "opengl/egl_display.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>

#include "core/platform/platform.h"
#include "opengl/egl_loader.h"
#include "zel/log.h"

namespace XRB::opengl::platform {

using zel::abi::LogLevel;

namespace {

// "1.5" gives 150 and "1.4 vendor text" gives 140, as anything after the minor number is ignored.
// Null or text without two numbers gives 0, which compares as older than any real version.
int parseVersion(const char* text) {
  int major = 0, minor = 0;
  if (text && std::sscanf(text, "%d.%d", &major, &minor) == 2) return major * 100 + minor * 10;
  return 0;
}

// The function texts of the EGL check lines.
constexpr const char* kVersionFn = "XRB::opengl::platform::egl_version";
constexpr const char* kPlatformFn = "XRB::opengl::platform::init_platform_display";
constexpr const char* kFallbackFn = "XRB::opengl::platform::init_display_fallback";

// Keeps the first answer, whereas egl_version() queries and logs again on each call.
int processEGLVersion() {
  static std::once_flag once;
  static int version = 0;
  std::call_once(once, [] { version = egl_version(); });
  return version;
}

// One EGL 1.5 entry point or its EXT variant, found once.
struct ExtensionProc {
  void* address = nullptr;
  bool isExt = false;
};
// Tries the core name first and then the same name with EXT added, such as
// eglGetPlatformDisplayEXT. isExt turns true as soon as the core lookup gives nothing, even if no
// variant is found either, so callers must test address before isExt.
ExtensionProc eglExtensionProc(const char* name) {
  ExtensionProc p;
  // The version decides first, because eglGetProcAddress may return a non-null address for a
  // function that isn't supported.
  if (processEGLVersion() >= 150) p.address = eglGetProcAddress(name);
  p.isExt = p.address == nullptr;
  // Clears errors left by the lookup, so that the next checked EGL call isn't blamed for them.
  drainEGLErrors();
  if (p.address) return p;
  if (!hasEGLExtension(eglClientExtensions(), "EGL_EXT_platform_base")) return p;
  p.address = eglGetProcAddress((std::string(name) + "EXT").c_str());
  return p;
}

const ExtensionProc& platformDisplayProc() {
  static std::once_flag once;
  static ExtensionProc p;
  std::call_once(once, [] { p = eglExtensionProc("eglGetPlatformDisplay"); });
  return p;
}
const ExtensionProc& platformWindowSurfaceProc() {
  static std::once_flag once;
  static ExtensionProc p;
  std::call_once(once, [] { p = eglExtensionProc("eglCreatePlatformWindowSurface"); });
  return p;
}

// The core EGL 1.5 functions read pointer-sized EGLAttrib values while the EXT ones read EGLint; a
// list of the wrong width would be misread. An empty list becomes just EGL_NONE, and a list
// already ending in it gets no second one.
std::vector<EGLAttrib> widen(const std::vector<EGLint>& attributes) {
  std::vector<EGLAttrib> wide(attributes.begin(), attributes.end());
  if (wide.empty() || wide.back() != EGL_NONE) wide.push_back(EGL_NONE);
  return wide;
}
// Takes a copy, so the caller's list stays as it was.
std::vector<EGLint> ended(std::vector<EGLint> attributes) {
  if (attributes.empty() || attributes.back() != EGL_NONE) attributes.push_back(EGL_NONE);
  return attributes;
}

struct AngleChoices {
  bool deviceTypeEgl = false;
  bool d3d11on12 = false;
};
// The first call fixes the answer for the process; arguments of later calls are ignored. The "egl"
// test looks for a substring, so "opengl_egl" asks for the EGL device type while "opengles"
// doesn't.
const AngleChoices& angleChoices(const char* eglAngle, const std::string& client) {
  static std::once_flag once;
  static AngleChoices c;
  std::call_once(once, [&] {
    const std::string angle = eglAngle ? eglAngle : "";
    c.deviceTypeEgl = hasEGLExtension(angle, "egl") && hasEGLExtension(client, "EGL_ANGLE_platform_angle_device_type_egl_angle");
    c.d3d11on12 = angle == "d3d11on12" && hasEGLExtension(client, "EGL_ANGLE_platform_angle_d3d11on12");
  });
  return c;
}

std::mutex& usersMutex() {
  static std::mutex m;
  return m;
}
// Users per display; the caller must hold usersMutex(). The map is never destroyed, so a context
// released during process exit still finds it.
std::map<EGLDisplay, int>& users() {
  static auto* map = new std::map<EGLDisplay, int>;
  return *map;
}

}  // namespace

// A plain substring test, not a match of whole names: "EGL_ANGLE_platform_angle" is also found
// inside "EGL_ANGLE_platform_angle_vulkan". Some callers rely on this by passing partial names.
bool hasEGLExtension(const std::string& list, const char* name) { return list.find(name) != std::string::npos; }

void drainEGLErrors() {
  // Bounded: a broken driver that never answers EGL_SUCCESS must not hang the caller.
  for (int i = 0; i < 64 && eglGetError() != EGL_SUCCESS; ++i) {
  }
}

// Must follow directly after the EGL call it reports on, on the same thread. eglGetError clears
// the error as it reads it, so callers have to use the returned code rather than ask again.
// EGL_BAD_DISPLAY is logged as 3008.
EGLint checkEGLError(const char* text, int line, const char* function) {
  const EGLint code = eglGetError();
  if (code == EGL_SUCCESS) return code;
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(code));
  std::clog << LogLevel::Warning << text << " EGL ERROR (" << hex << ") @" << line << function << std::endl;
  return code;
}

int egl_version() {
  const char* ver_str = nullptr;
  ZEL_EGL_CHECK(ver_str = eglQueryString(EGL_NO_DISPLAY, EGL_VERSION),
                "ver_str = eglQueryString(((EGLDisplay)0), 0x3054)", kVersionFn);
  // Implementations that can't answer without a display return null above, so the default display
  // is asked instead. If that gives nothing either, the version is 0.
  if (!ver_str)
    ZEL_EGL_CHECK(ver_str = eglQueryString(eglGetDisplay(nullptr), EGL_VERSION),
                  "ver_str = eglQueryString(eglGetDisplay(((EGLNativeDisplayType)0)), 0x3054)", kVersionFn);
  const int version = parseVersion(ver_str);
  std::clog << LogLevel::Debug << "EGL version: " << version << std::endl;
  return version;
}

const std::string& eglClientExtensions() {
  static std::once_flag once;
  static std::string* text = nullptr;  // never destroyed: rendering threads read it until the process ends
  std::call_once(once, [] {
    const char* s = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    // Asking without a display raises an error where client extensions aren't supported. It is
    // dropped here and the list is taken as empty.
    drainEGLErrors();
    text = new std::string(s ? s : "");
  });
  return *text;
}

// Only fetches the handle; initialising it is left to the caller. The attribute list needs no
// terminator, as one is added for whichever variant gets called.
EGLDisplay getPlatformDisplay(EGLenum platform, void* nativeDisplay, const std::vector<EGLint>& attributes) {
  const ExtensionProc& p = platformDisplayProc();
  if (!p.address) {
    std::clog << LogLevel::Warning << "API/EXT is not implemented or found: eglGetPlatformDisplay" << std::endl;
    return EGL_NO_DISPLAY;
  }
  // The two variants differ in the type of their attribute list, so the cast and the list must be
  // changed together.
  if (p.isExt) {
    std::clog << LogLevel::Debug << "call extension eglGetPlatformDisplay" << std::endl;
    const std::vector<EGLint> a = ended(attributes);
    return reinterpret_cast<EGLDisplay (*)(EGLenum, void*, const EGLint*)>(p.address)(platform, nativeDisplay,
                                                                                    a.data());
  }
  const std::vector<EGLAttrib> a = widen(attributes);
  return reinterpret_cast<EGLDisplay (*)(EGLenum, void*, const EGLAttrib*)>(p.address)(platform, nativeDisplay,
                                                                                      a.data());
}

// nativeWindow is passed on unchanged. On X11 these entry points expect the address of the window
// id, not the id itself, unlike eglCreateWindowSurface.
EGLSurface createPlatformWindowSurface(EGLDisplay display, EGLConfig config, void* nativeWindow,
                                       const std::vector<EGLint>& attributes) {
  const ExtensionProc& p = platformWindowSurfaceProc();
  if (!p.address) {
    std::clog << LogLevel::Warning << "API/EXT is not implemented or found: eglCreatePlatformWindowSurface"
              << std::endl;
    return EGL_NO_SURFACE;
  }
  if (p.isExt) {
    std::clog << LogLevel::Debug << "call extension eglCreatePlatformWindowSurface" << std::endl;
    const std::vector<EGLint> a = ended(attributes);
    return reinterpret_cast<EGLSurface (*)(EGLDisplay, EGLConfig, void*, const EGLint*)>(p.address)(
        display, config, nativeWindow, a.data());
  }
  const std::vector<EGLAttrib> a = widen(attributes);
  return reinterpret_cast<EGLSurface (*)(EGLDisplay, EGLConfig, void*, const EGLAttrib*)>(p.address)(
      display, config, nativeWindow, a.data());
}

// The environment wins over the display's kind, but only if the client extensions are known and
// include the platform asked for. With EGL_PLATFORM=angle, no ANGLE extension and an X11 display,
// the X11 check below decides. 0 means that no platform was chosen.
EGLenum choosePlatform(const DisplayResource* display, const char* clientExtensions) {
  const std::string client = clientExtensions ? clientExtensions : "";
  if (clientExtensions) {
    if (const char* env = zel::platform::getEnv("EGL_PLATFORM")) {
      const std::string e = env;
      if (e == "angle" && hasEGLExtension(client, "EGL_ANGLE_platform_angle")) return EGL_PLATFORM_ANGLE_ANGLE;
      if (e == "android" && hasEGLExtension(client, "EGL_KHR_platform_android")) return EGL_PLATFORM_ANDROID_KHR;
      if (e == "ohos" && hasEGLExtension(client, "EGL_KHR_platform_ohos")) return EGL_PLATFORM_OHOS_KHR;
      // An explicit opt-out: the display's kind isn't looked at any more.
      if (e == "0" || e == "no") return 0;
    }
  }
  if (!display) return 0;
  switch (display->kind) {
    case DisplayResource::X11:
      // The partial name matches both EGL_EXT_platform_x11 and EGL_KHR_platform_x11. Without
      // client extensions the string is empty and the result is 0.
      return hasEGLExtension(client, "_platform_x11") ? EGL_PLATFORM_X11_KHR : 0;
    case DisplayResource::Wayland:
      return hasEGLExtension(client, "_platform_wayland") ? EGL_PLATFORM_WAYLAND_KHR : 0;
    case DisplayResource::GBM:
      return hasEGLExtension(client, "_platform_gbm") ? EGL_PLATFORM_GBM_KHR : 0;
    default:
      return 0;
  }
}

// 0, meaning no platform chosen, gives "unknown", while a value not listed here gives "none".
const char* eglPlatformName(EGLenum platform) {
  switch (platform) {
    case 0:
      return "unknown";
    case EGL_PLATFORM_ANDROID_KHR:
      return "android";
    case EGL_PLATFORM_X11_KHR:
      return "x11";
    case EGL_PLATFORM_GBM_KHR:
      return "gbm";
    case EGL_PLATFORM_WAYLAND_KHR:
      return "wayland";
    case EGL_PLATFORM_ANGLE_ANGLE:
      return "angle";
    case EGL_PLATFORM_OHOS_KHR:
      return "ohos";
    case EGL_PLATFORM_SURFACELESS_MESA:
      return "surfaceless";
    default:
      return "none";
  }
}

// Builds the attribute lists in the order they are tried: the requested backend, the four Direct3D
// ones, then Vulkan and OpenGL if the client extensions offer them, and last an empty list. With
// "vulkan" requested and only the Vulkan extension present, this gives vulkan, d3d11, d3d11fl9,
// d3d9, warp, vulkan and the empty list.
std::vector<std::vector<EGLint>> angleAttempts(const char* eglAngle, const std::string& client) {
  const AngleChoices& c = angleChoices(eglAngle, client);
  std::vector<EGLint> deviceType;
  if (c.deviceTypeEgl)
    deviceType = {EGL_PLATFORM_ANGLE_DEVICE_TYPE_ANGLE, EGL_PLATFORM_ANGLE_DEVICE_TYPE_EGL_ANGLE};
  std::vector<EGLint> on12;
  if (c.d3d11on12) on12 = {EGL_PLATFORM_ANGLE_D3D11ON12_ANGLE, EGL_TRUE};
  // Joins the fixed pairs and the optional ones and closes the list, so head and tail must not
  // contain EGL_NONE themselves.
  auto list = [](std::initializer_list<EGLint> head, const std::vector<EGLint>& tail) {
    std::vector<EGLint> l(head);
    l.insert(l.end(), tail.begin(), tail.end());
    l.push_back(EGL_NONE);
    return l;
  };
  const EGLint T = EGL_PLATFORM_ANGLE_TYPE_ANGLE;
  const std::vector<EGLint> opengles = list({T, EGL_PLATFORM_ANGLE_TYPE_OPENGLES_ANGLE}, deviceType);
  const std::vector<EGLint> opengl = list({T, EGL_PLATFORM_ANGLE_TYPE_OPENGL_ANGLE}, deviceType);
  const std::vector<EGLint> vulkan = list({T, EGL_PLATFORM_ANGLE_TYPE_VULKAN_ANGLE}, {});
  const std::vector<EGLint> d3d11 =
      list({T, EGL_PLATFORM_ANGLE_TYPE_D3D11_ANGLE, EGL_PLATFORM_ANGLE_ENABLE_AUTOMATIC_TRIM_ANGLE, EGL_TRUE}, on12);
  // Direct3D 11 limited to feature level 9.3.
  const std::vector<EGLint> d3d11fl9 =
      list({T, EGL_PLATFORM_ANGLE_TYPE_D3D11_ANGLE, EGL_PLATFORM_ANGLE_MAX_VERSION_MAJOR_ANGLE, 9,
            EGL_PLATFORM_ANGLE_MAX_VERSION_MINOR_ANGLE, 3, EGL_PLATFORM_ANGLE_ENABLE_AUTOMATIC_TRIM_ANGLE, EGL_TRUE},
           on12);
  const std::vector<EGLint> d3d9 =
      list({T, EGL_PLATFORM_ANGLE_TYPE_D3D9_ANGLE, EGL_PLATFORM_ANGLE_DEVICE_TYPE_ANGLE,
            EGL_PLATFORM_ANGLE_DEVICE_TYPE_HARDWARE_ANGLE},
           {});
  const std::vector<EGLint> warp = list(
      {T, EGL_PLATFORM_ANGLE_TYPE_D3D11_ANGLE, EGL_PLATFORM_ANGLE_DEVICE_TYPE_ANGLE,
       EGL_PLATFORM_ANGLE_DEVICE_TYPE_D3D_WARP_ANGLE},
      {});
  std::vector<std::vector<EGLint>> attempts;
  const std::string a = eglAngle ? eglAngle : "";
  // "opengles" has to be tested before "opengl", which it contains; the other way round, a request
  // for OpenGL ES would select desktop OpenGL. These two also match longer values such as
  // "opengl_egl", while the others must match exactly.
  if (hasEGLExtension(a, "opengles")) attempts.push_back(opengles);
  else if (hasEGLExtension(a, "opengl")) attempts.push_back(opengl);
  else if (a == "vulkan") attempts.push_back(vulkan);
  else if (a == "d3d11" || a == "d3d11on12") attempts.push_back(d3d11);
  else if (a == "d3d11_fl9") attempts.push_back(d3d11fl9);
  else if (a == "d3d9") attempts.push_back(d3d9);
  else if (a == "warp") attempts.push_back(warp);
  for (const auto* l : {&d3d11, &d3d11fl9, &d3d9, &warp}) attempts.push_back(*l);
  if (hasEGLExtension(client, "EGL_ANGLE_platform_angle_vulkan")) attempts.push_back(vulkan);
  if (hasEGLExtension(client, "EGL_ANGLE_platform_angle_opengl")) {
    attempts.push_back(opengl);
    attempts.push_back(opengles);
  }
  // Leaves the backend to ANGLE; getPlatformDisplay turns the empty list into a lone EGL_NONE.
  attempts.push_back({});
  return attempts;
}

// Returns a display that is already initialised, with its version in vmajor and vminor, or
// EGL_NO_DISPLAY if no platform applies or every attempt failed.
EGLDisplay init_platform_display(EGLenum platform, const DisplayResource* display, EGLint* vmajor, EGLint* vminor) {
  const char* eglAngle = zel::platform::getEnv("EGL_ANGLE");
  std::clog << LogLevel::Debug << "try to get EGL platform display" << std::endl;
  const std::string& client = eglClientExtensions();
  std::vector<std::vector<EGLint>> attempts;
  if (platform == 0) {
    // No platform was chosen, so ANGLE is taken if the client offers it, even when the caller
    // supplied a display.
    if (hasEGLExtension(client, "EGL_ANGLE_platform_angle")) {
      platform = EGL_PLATFORM_ANGLE_ANGLE;
    } else if (!display && hasEGLExtension(client, "EGL_MESA_platform_surfaceless")) {
      // Without a display Mesa's default display needs an X server; its surfaceless platform does not.
      std::clog << LogLevel::Info << "no display: using the EGL surfaceless platform" << std::endl;
      platform = EGL_PLATFORM_SURFACELESS_MESA;
      attempts.push_back({});
    } else {
      std::clog << LogLevel::Debug << "no EGL platform requested by env var EGL_PLATFORM" << std::endl;
      return EGL_NO_DISPLAY;
    }
  }
  if (attempts.empty()) {
    if (platform == EGL_PLATFORM_ANGLE_ANGLE) attempts = angleAttempts(eglAngle, client);
    else attempts.push_back({});
  }
  void* native_disp = display ? display->value : nullptr;
  // The first list that yields a display which also initialises wins. A failure in either step
  // moves on to the next list, and the checks log EGL errors on the way.
  for (const std::vector<EGLint>& da : attempts) {
    EGLDisplay dpy = EGL_NO_DISPLAY;
    ZEL_EGL_CHECK(dpy = getPlatformDisplay(platform, native_disp, da),
                  "dpy = GetPlatformDisplay(platform, native_disp, da)", kPlatformFn);
    if (!dpy) continue;
    EGLBoolean ret = EGL_FALSE;
    ZEL_EGL_CHECK(ret = eglInitialize(dpy, vmajor, vminor), "ret = eglInitialize(dpy, vmajor, vminor)", kPlatformFn);
    if (ret) return dpy;
  }
  return EGL_NO_DISPLAY;
}

// Used without a platform: EGL itself works out what kind of native display it was given, and null
// means the default one. Both the error code and the handle must be good before the display is
// initialised.
EGLDisplay init_display_fallback(const DisplayResource* display, EGLint* vmajor, EGLint* vminor) {
  std::clog << LogLevel::Debug << "initialize EGL display from eglGetDisplay()" << std::endl;
  EGLDisplay dpy = EGL_NO_DISPLAY;
  EGLint code = EGL_SUCCESS;
  if (display)
    code = ZEL_EGL_CHECK(dpy = eglGetDisplay(display->value),
                         "dpy = eglGetDisplay((EGLNativeDisplayType)intptr_t(extra_res->value))", kFallbackFn);
  else
    code = ZEL_EGL_CHECK(dpy = eglGetDisplay(nullptr), "dpy = eglGetDisplay(((EGLNativeDisplayType)0))", kFallbackFn);
  if (code != EGL_SUCCESS || !dpy) return EGL_NO_DISPLAY;
  EGLBoolean ok = EGL_FALSE;
  code = ZEL_EGL_CHECK(ok = eglInitialize(dpy, vmajor, vminor), "eglInitialize(dpy, vmajor, vminor)", kFallbackFn);
  if (code != EGL_SUCCESS || !ok) return EGL_NO_DISPLAY;
  return dpy;
}

// init runs with the lock held, so it must not call acquireEGLDisplay, releaseEGLDisplay or
// eglDisplayUsers, which would deadlock on the same mutex. EGL returns the same handle for the
// same native display, so a second context raises its count to 2. A failed init is not counted.
EGLDisplay acquireEGLDisplay(const std::function<EGLDisplay()>& init) {
  // Initialising and counting under one lock: a last user terminating the same display meanwhile would
  // otherwise cut off the new one.
  const std::lock_guard lock(usersMutex());
  EGLDisplay display = init();
  if (display) ++users()[display];
  return display;
}

void releaseEGLDisplay(EGLDisplay display) {
  if (!display) return;
  const std::lock_guard lock(usersMutex());
  auto it = users().find(display);
  // With two users the first release lowers the count to 1 and returns. The second reaches 0,
  // erases the entry and terminates the display, still under the lock so that no acquire can come
  // in between.
  if (it != users().end() && --it->second > 0) return;
  if (it != users().end()) users().erase(it);
  ZEL_EGL_CHECK(eglTerminate(display), "eglTerminate(display_)", "XRB::opengl::platform::ContextEGL::~ContextEGL");
}

// Gives 0 for a display that was never acquired or is fully released. The number can be out of
// date as soon as the lock is dropped.
int eglDisplayUsers(EGLDisplay display) {
  const std::lock_guard lock(usersMutex());
  auto it = users().find(display);
  return it == users().end() ? 0 : it->second;
}

}  // namespace XRB::opengl::platform
