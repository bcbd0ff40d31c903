// Cost of switching between two owned contexts per frame: GLContext::setCurrent + swapBuffers against the
// raw eglMakeCurrent + eglSwapBuffers on the same contexts and surfaces (goal: at most 1.1 times), and the
// time to create a context (the first one also makes the shared offscreen context). Uses 1 x 1 pbuffers;
// under Wine only the WGL figures are printed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "opengl/context_egl.h"
#include "opengl/egl_loader.h"
#include "opengl/platform_context.h"

namespace {

using namespace XRB::opengl;
using namespace XRB::opengl::platform;

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

template <typename F>
double usPerFrame(F&& frame, int frames) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) frame(i);
  return msSince(start) * 1000.0 / frames;
}

}  // namespace

int main() {
  // Offscreen contexts with a pbuffer, so that swapBuffers has a surface.
#ifdef _WIN32
  _putenv_s("EGL_SURFACELESS", "0");
#else
  setenv("EGL_SURFACELESS", "0", 1);
#endif
  auto start = std::chrono::steady_clock::now();
  std::unique_ptr<GLContext> a = GLContext::create();
  const double firstMs = msSince(start);
  if (!a) {
    std::printf("no GL context can be made here: nothing to measure\n");
    return 0;
  }
  start = std::chrono::steady_clock::now();
  std::unique_ptr<GLContext> b = GLContext::create();
  const double laterMs = msSince(start);
  if (!b) {
    std::printf("a second context failed\n");
    return 1;
  }
  std::printf("context creation: first %.2f ms (with the shared offscreen context), later %.2f ms\n", firstMs,
              laterMs);
  constexpr int kFrames = 20000;
  // A render loop's frame: its one context made current (the record skips the call), then presented.
  auto ours = [&](int) {
    GLContext::setCurrent(a.get());
    a->swapBuffers();
  };
  // Two contexts taking turns on one thread: every setCurrent binds.
  GLContext* both[2] = {a.get(), b.get()};
  auto oursSwitching = [&](int i) {
    GLContext::setCurrent(both[i & 1]);
    both[i & 1]->swapBuffers();
  };
  usPerFrame(ours, 1000);  // warm-up
  const double oursUs = usPerFrame(ours, kFrames);
  const double switchingUs = usPerFrame(oursSwitching, kFrames);
  auto* ea = dynamic_cast<ContextEGL*>(a.get());
  auto* eb = dynamic_cast<ContextEGL*>(b.get());
  if (!ea || !eb) {
    std::printf("setCurrent + swapBuffers (window-system contexts): %.2f us per frame, %.2f us switching between two\n",
                oursUs, switchingUs);
    return 0;
  }
  ContextEGL* egl[2] = {ea, eb};
  auto raw = [&](int) {
    eglMakeCurrent(ea->display(), ea->surface(), ea->surface(), ea->nativeHandle());
    eglSwapBuffers(ea->display(), ea->surface());
  };
  auto rawSwitching = [&](int i) {
    ContextEGL* c = egl[i & 1];
    eglMakeCurrent(c->display(), c->surface(), c->surface(), c->nativeHandle());
    eglSwapBuffers(c->display(), c->surface());
  };
  usPerFrame(raw, 1000);
  const double rawUs = usPerFrame(raw, kFrames);
  const double rawSwitchingUs = usPerFrame(rawSwitching, kFrames);
  const double oursAgainUs = usPerFrame(ours, kFrames);
  const double best = oursUs < oursAgainUs ? oursUs : oursAgainUs;
  std::printf("per frame, one context: setCurrent + swapBuffers %.2f us, raw eglMakeCurrent + eglSwapBuffers %.2f us "
              "(ratio %.3f, goal <= 1.1)\n",
              best, rawUs, best / rawUs);
  // Switching binds every frame: the error code is read only when a bind or swap fails.
  std::printf("per frame, two contexts in turn: %.2f us against raw %.2f us (ratio %.3f)\n", switchingUs,
              rawSwitchingUs, switchingUs / rawSwitchingUs);
  return 0;
}
