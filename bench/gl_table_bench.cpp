// Cost of a GL call through gl() (which asks the platform for the current context every time, except
// inside a Context::Scope) against a call through the already resolved pointer, and the time of a
// context's first probe. Uses a surfaceless
// Mesa EGL context made through the library's own EGL forwarders; prints a note where there is no EGL.
#include <chrono>
#include <cstdio>

#include "opengl/context.h"
#include "opengl/egl_loader.h"
#include "opengl/gl_api.h"
#include "ns_per_call.h"

namespace {

using zel::bench::nsPerCall;

using namespace XRB::opengl;


double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

bool makeSurfacelessContext(EGLint api, EGLint renderable, const EGLint* contextAttribs) {
  constexpr EGLint kNone = 0x3038, kPlatformSurfaceless = 0x31DD;
  using PlatformDisplay = EGLDisplay (*)(EGLenum, void*, const EGLint*);
  auto platformDisplay = reinterpret_cast<PlatformDisplay>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  EGLDisplay display = platformDisplay ? platformDisplay(kPlatformSurfaceless, nullptr, nullptr) : nullptr;
  if (!display || !eglInitialize(display, nullptr, nullptr)) return false;
  const EGLint configAttribs[] = {0x3033 /* SURFACE_TYPE */, 0x1 /* PBUFFER */, 0x3040, renderable, kNone};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (!eglChooseConfig(display, configAttribs, &config, 1, &count) || count < 1) return false;
  eglBindAPI(static_cast<EGLenum>(api));
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
  const EGLint pbufferAttribs[] = {0x3057, 16, 0x3056, 16, kNone};
  EGLSurface surface = eglCreatePbufferSurface(display, config, pbufferAttribs);
  return context && surface && eglMakeCurrent(display, surface, surface, context);
}

}  // namespace

int main() {
  if (!loadEGL()) {
    std::printf("no EGL library here: nothing to measure\n");
    return 0;
  }
  const EGLint esAttribs[] = {0x3098, 3, 0x3038};
  if (!makeSurfacelessContext(0x30A0 /* OPENGL_ES_API */, 0x40 /* ES3 */, esAttribs)) {
    std::printf("no surfaceless EGL context: nothing to measure\n");
    return 0;
  }
  auto start = std::chrono::steady_clock::now();
  Context* ctx = Context::current();
  const double firstProbeMs = msSince(start);
  if (!ctx) {
    std::printf("the context probe failed\n");
    return 1;
  }
  std::printf("first probe (GLES %d.%d): %.2f ms\n", ctx->major(), ctx->minor(), firstProbeMs);
  start = std::chrono::steady_clock::now();
  Context::current();
  std::printf("second current(): %.4f ms\n", msSince(start));

  auto direct = ctx->api()->GetError;
  constexpr long kIterations = 2000000;
  const double anchor = nsPerCall([direct] { return direct(); }, kIterations);
  const double table = nsPerCall([] { return gl().GetError(); }, kIterations);
  double scoped = 0;
  {
    const Context::Scope scope;  // as the library's entry points hold one
    scoped = nsPerCall([] { return gl().GetError(); }, kIterations);
  }
  std::printf("glGetError direct: %.1f ns, through gl(): %.1f ns, extra %.1f ns (ratio %.2f)\n", anchor, table,
              table - anchor, table / anchor);
  std::printf("through gl() inside a Context::Scope: %.1f ns, extra %.1f ns (ratio %.2f, goal < 20 ns extra)\n",
              scoped, scoped - anchor, scoped / anchor);
  return 0;
}
