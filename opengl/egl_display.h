// EGL displays for the library's own contexts: the EGL check, the EGL version, the 1.5 platform entry points
// or their EXT variants, the platform choice (EGL_PLATFORM, the display kind), the initialisation through a
// platform display (the ANGLE attribute lists first) or eglGetDisplay, and the count of each display's users.
//
// Threads: any thread. The once-per-process values (version, client extensions, the two platform entry
// points, the two ANGLE choices) are made under call_once; the user counts under their own mutex.
// Ownership: displays belong to EGL; a display is terminated by the last releaseEGLDisplay of its users.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "opengl/gl_types.h"
#include "opengl/platform_context.h"

namespace XRB::opengl::platform {

// Whether an extension list holds name (as a substring, like the driver lists are searched everywhere).
bool hasEGLExtension(const std::string& list, const char* name);

// eglGetError until EGL_SUCCESS.
void drainEGLErrors();
// eglGetError once; any other code is logged as "<text> EGL ERROR (<hex>) @<line><function>" and returned.
EGLint checkEGLError(const char* text, int line, const char* function);

// major * 100 + minor * 10 of the EGL version, 0 when it cannot be read.
int egl_version();
// The client extension string, read once per process ("" when there is none).
const std::string& eglClientExtensions();

// eglGetPlatformDisplay or its EXT variant; attributes are EGL_NONE-ended pairs, widened as the entry
// point wants. No display when neither entry point exists.
EGLDisplay getPlatformDisplay(EGLenum platform, void* nativeDisplay, const std::vector<EGLint>& attributes);
EGLSurface createPlatformWindowSurface(EGLDisplay display, EGLConfig config, void* nativeWindow,
                                       const std::vector<EGLint>& attributes);

// The platform for the display resource (null: none) and client extensions; 0 for none.
EGLenum choosePlatform(const DisplayResource* display, const char* clientExtensions);
// "x11", "gbm", ...; "unknown" for 0 and "none" for any other value.
const char* eglPlatformName(EGLenum platform);
// The ANGLE attribute lists tried for EGL_ANGLE, in order (the last one empty: no attributes).
std::vector<std::vector<EGLint>> angleAttempts(const char* eglAngle, const std::string& clientExtensions);

EGLDisplay init_platform_display(EGLenum platform, const DisplayResource* display, EGLint* major, EGLint* minor);
EGLDisplay init_display_fallback(const DisplayResource* display, EGLint* major, EGLint* minor);

// Runs init (which answers an initialised display or none) and counts one more user of its display, both
// under the users' lock; the last release terminates the display.
EGLDisplay acquireEGLDisplay(const std::function<EGLDisplay()>& init);
void releaseEGLDisplay(EGLDisplay display);
int eglDisplayUsers(EGLDisplay display);

}  // namespace XRB::opengl::platform

// Evaluates call with the EGL check; the check's line is the source line of the use.
#define ZEL_EGL_CHECK(call, text, function) \
  (::XRB::opengl::platform::drainEGLErrors(), (call), ::XRB::opengl::platform::checkEGLError(text, __LINE__, function))

// For the calls of every frame (bind, swap), whose result says whether they failed: EGL keeps the error of
// the last call only, so the code is read (and logged) only after a failure; EGL_SUCCESS otherwise.
#define ZEL_EGL_CHECK_RESULT(call, text, function) \
  ((call) ? EGLint{EGL_SUCCESS} : ::XRB::opengl::platform::checkEGLError(text, __LINE__, function))
