// Contexts the library owns: the version walk, the creator table with its shared offscreen context, the
// per-thread current record, and real contexts (Mesa EGL and GLX on Linux, WGL under Wine) in children,
// since the first EGL query fixes the process's EGL.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "opengl/context.h"
#include "opengl/egl_display.h"
#include "opengl/egl_loader.h"
#include "opengl/gl_api.h"
#include "opengl/gl_modules.h"
#include "opengl/platform_context.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/test_window.h"
#include "support/wait_until.h"

namespace {

using namespace XRB::opengl;
using namespace XRB::opengl::platform;

std::string walk(bool gles, int major, int minor) {
  std::string tried;
  walkGLVersions(gles, major, minor, [&](int ma, int mi) {
    tried += (tried.empty() ? "" : " ") + std::to_string(ma) + (mi >= 0 ? "." + std::to_string(mi) : "");
    return false;
  });
  return tried;
}

TEST(PlatformGLVersionWalk, Table) {
  struct Case {
    bool gles;
    int major, minor;
    const char* tried;
  } cases[] = {
      {false, 3, 2, "3.2 3.1 3.0 2.1 2.0 1.5 1.4 1.3 1.2 1.1 1.0 0"},
      {false, -1, -1, "4 3 2 1 0"},
      {false, 3, 9, "3.3 3.2 3.1 3.0 2.1 2.0 1.5 1.4 1.3 1.2 1.1 1.0 0"},
      {false, 7, -1, "4 3 2 1 0"},
      {false, 7, 0, "4.6 4.5 4.4 4.3 4.2 4.1 4.0 3.3 3.2 3.1 3.0 2.1 2.0 1.5 1.4 1.3 1.2 1.1 1.0 0"},
      {true, -1, -1, "3 2 1 0"},
      {true, 3, 5, "3.2 3.1 3.0 2.1 2.0 1.1 1.0 0"},
      {true, 2, -1, "2 1 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(walk(c.gles, c.major, c.minor), c.tried) << c.major << "." << c.minor;
  // The first success ends the walk.
  int attempts = 0;
  EXPECT_TRUE(walkGLVersions(false, 4, 6, [&](int ma, int mi) { return ++attempts, ma == 4 && mi == 4; }));
  EXPECT_EQ(attempts, 3);
}

bool& tlsFailing() {
  thread_local bool failing = false;
  return failing;
}

TEST(PlatformGLEGLPlatform, ChoiceByDisplayKind) {
  if (std::getenv("EGL_PLATFORM")) GTEST_SKIP() << "EGL_PLATFORM is set";
  const char* all = "EGL_EXT_platform_base EGL_KHR_platform_x11 EGL_KHR_platform_wayland EGL_MESA_platform_gbm";
  struct Case {
    int kind;
    const char* client;
    EGLenum platform;
    const char* name;
  } cases[] = {
      {DisplayResource::X11, all, EGL_PLATFORM_X11_KHR, "x11"},
      {DisplayResource::Wayland, all, EGL_PLATFORM_WAYLAND_KHR, "wayland"},
      {DisplayResource::GBM, all, EGL_PLATFORM_GBM_KHR, "gbm"},
      {DisplayResource::None, all, 0, "unknown"},
      {DisplayResource::X11, "EGL_EXT_platform_base", 0, "unknown"},
      {DisplayResource::GBM, nullptr, 0, "unknown"},
  };
  for (const Case& c : cases) {
    const DisplayResource r{nullptr, c.kind};
    EXPECT_EQ(choosePlatform(&r, c.client), c.platform) << c.kind;
    EXPECT_STREQ(eglPlatformName(choosePlatform(&r, c.client)), c.name);
  }
  EXPECT_EQ(choosePlatform(nullptr, all), 0u);
  EXPECT_STREQ(eglPlatformName(0x1234), "none");
}

// A context that needs no driver.
struct FakeContext : GLContext {
  explicit FakeContext(bool valid, int* makes) : valid(valid), makes(makes) {}
  void swapBuffers() override {}
  void* nativeHandle() const override { return valid ? const_cast<FakeContext*>(this) : nullptr; }
  bool makeCurrent() override {
    ++*makes;
    return true;
  }
  bool valid;
  int* makes;
};

struct CreatorLog {
  std::mutex mutex;
  std::vector<std::string> calls;  // "<entry>:<shared|window|offscreen>"
  bool failsAll[2] = {false, false};
  bool failsWindow[2] = {false, false};
  int makes = 0;
};

class PlatformGLCreators : public ::testing::Test {
 protected:
  void SetUp() override {
    savedType_ = Context::config().type;
    for (int i = 0; i < kGLContextCreators; ++i)
      glContextCreator(i).make = [this, i](GLContext* shared, void* window, const DisplayResource*) {
        const std::lock_guard lock(log_.mutex);
        log_.calls.push_back(std::to_string(i) + (window ? ":window" : ":offscreen") + (shared ? "+shared" : ""));
        const bool fails = log_.failsAll[i] || (window && log_.failsWindow[i]);
        return std::unique_ptr<GLContext>(new FakeContext(!fails, &log_.makes));
      };
    sharedOffscreenContext(SharedMode::Destroy, 0, nullptr);
  }
  void TearDown() override {
    sharedOffscreenContext(SharedMode::Destroy, 0, nullptr);
    resetGLContextCreators();
    Context::config().type = savedType_;
  }
  CreatorLog log_;
  uint8_t savedType_ = 0;
  int window_ = 0;
};

TEST_F(PlatformGLCreators, OrderByTypeFlags) {
  struct Case {
    uint8_t type;
    bool fail0, failWindow0;
    std::vector<std::string> calls;
  } cases[] = {
      {Context::EGL, false, false, {"0:offscreen", "0:window+shared"}},
      {Context::OpenGL, false, false, {"1:offscreen", "1:window+shared"}},
      {Context::EGL | Context::OpenGL, false, false, {"0:offscreen", "0:window+shared"}},
      // The EGL entry's own shared context goes with its failure; the next search starts at entry 1.
      {Context::EGL | Context::OpenGL, false, true, {"0:offscreen", "0:window+shared", "1:offscreen", "1:window+shared"}},
      // A shared context of entry 1 outlives entry 0's failure.
      {Context::EGL | Context::OpenGL, true, false, {"0:offscreen", "1:offscreen", "0:window+shared", "1:window+shared"}},
      {Context::EGL, true, false, {"0:offscreen", "0:window"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(typeFlagsName(c.type));
    sharedOffscreenContext(SharedMode::Destroy, 0, nullptr);
    log_.calls.clear();
    log_.failsAll[0] = c.fail0;
    log_.failsWindow[0] = c.failWindow0;
    Context::config().type = c.type;
    auto made = GLContext::create(&window_);
    EXPECT_EQ(log_.calls, c.calls);
    EXPECT_EQ(made != nullptr, !(c.fail0 && c.type == Context::EGL));
  }
}

TEST_F(PlatformGLCreators, SetCurrentSkipsWhatTheThreadRecorded) {
  Context::config().type = Context::OpenGL;
  auto a = GLContext::create(&window_);
  auto b = GLContext::create(&window_);
  ASSERT_TRUE(a && b);
  const int afterCreate = log_.makes;
  EXPECT_TRUE(GLContext::setCurrent(b.get()));  // b was made current by create: no call
  EXPECT_EQ(log_.makes, afterCreate);
  EXPECT_TRUE(GLContext::setCurrent(a.get()));
  EXPECT_TRUE(GLContext::setCurrent(a.get()));
  EXPECT_EQ(log_.makes, afterCreate + 1);
  // Another thread has its own record.
  std::thread([&] { EXPECT_TRUE(GLContext::setCurrent(a.get())); }).join();
  EXPECT_EQ(log_.makes, afterCreate + 2);
  // Destroying any context clears this thread's record.
  b.reset();
  EXPECT_TRUE(GLContext::setCurrent(a.get()));
  EXPECT_EQ(log_.makes, afterCreate + 3);
  EXPECT_FALSE(GLContext::setCurrent(nullptr));
}

TEST_F(PlatformGLCreators, SharedContextSurvivesAConcurrentFailure) {
  Context::config().type = Context::OpenGL;
  GLContextPtr held = sharedOffscreenContext(SharedMode::GetOrCreate, 0, nullptr);
  ASSERT_NE(held, nullptr);
  std::thread([] { sharedOffscreenContext(SharedMode::Destroy, 0, nullptr); }).join();
  // Still alive through our reference; the record makes a new one.
  EXPECT_NE(held->nativeHandle(), nullptr);
  GLContextPtr fresh = sharedOffscreenContext(SharedMode::GetOrCreate, 0, nullptr);
  EXPECT_NE(fresh, held);
}

// Real contexts, one child per case.
struct RealCase {
  const char* name;
  std::vector<zel::test::EnvSetting> env;
};

std::vector<RealCase> realCases() {
#ifdef _WIN32
  return {{"wgl", {}}, {"wgl-egl-requested", {{"GL_EGL", "1"}, {"GL_ES", "0"}}}};
#else
  return {{"egl-gles", {}},
          {"egl-desktop", {{"GL_EGL", "1"}, {"GL_ES", "0"}}},
          {"egl-pbuffer", {{"EGL_SURFACELESS", "0"}}},
          {"glx", {{"GL_EGL", "0"}, {"GL_ES", "0"}}}};
#endif
}

// Each case in a child of its own; Mesa keeps driver allocations past the context's end, so the children
// run without leak checking.
void runChildCases(const char* filter, const std::vector<RealCase>& cases) {
  for (const RealCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<zel::test::EnvSetting> env = c.env;
    env.push_back({"ZEL_TEST_GL_CASE", c.name});
    env.push_back({"ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1"});
    const zel::test::ChildResult r = zel::test::runTestInChild(filter, env);
    EXPECT_EQ(r.exitCode, 0) << r.output;
  }
}

TEST(PlatformGLContext, RealContexts) { runChildCases("PlatformGLChild.DISABLED_Real", realCases()); }

// No display at all (no X server, no driver for the surfaceless platform): the EGL entry falls back to
// eglGetDisplay, whose display does not initialise, and the creation fails. The display EGL keeps for that
// call stays reachable through the EGL library until the process ends, so the leak check (on in this
// child) finds nothing.
TEST(PlatformGLContext, NoDisplayFailsCleanly) {
#ifdef _WIN32
  GTEST_SKIP() << "EGL with Mesa's drivers only";
#else
  const zel::test::ChildResult r = zel::test::runTestInChild(
      "PlatformGLChild.DISABLED_NoDisplay",
      {{"DISPLAY", "", true}, {"WAYLAND_DISPLAY", "", true}, {"LIBGL_DRIVERS_PATH", "/nonexistent"}});
  EXPECT_EQ(r.exitCode, 0) << r.output;
#endif
}

TEST(PlatformGLChild, DISABLED_NoDisplay) {
  zel::test::LogCapture log;
  EXPECT_EQ(GLContext::create(), nullptr);
}

GLuint solidTexture(const GLApi& api, const unsigned char rgba[4]) {
  GLuint texture = 0;
  api.GenTextures(1, &texture);
  api.BindTexture(GL_TEXTURE_2D, texture);
  std::vector<unsigned char> pixels;
  for (int i = 0; i < 16; ++i) pixels.insert(pixels.end(), rgba, rgba + 4);
  api.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  api.Finish();
  return texture;
}

// The texel the context reads from texture through a frame buffer.
std::vector<unsigned char> readTexture(const GLApi& api, GLuint texture) {
  constexpr GLenum kFramebuffer = 0x8D40, kColor0 = 0x8CE0;
  GLuint fbo = 0;
  api.GenFramebuffers(1, &fbo);
  api.BindFramebuffer(kFramebuffer, fbo);
  api.FramebufferTexture2D(kFramebuffer, kColor0, GL_TEXTURE_2D, texture, 0);
  std::vector<unsigned char> px(4, 0);
  api.ReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  api.BindFramebuffer(kFramebuffer, 0);
  api.DeleteFramebuffers(1, &fbo);
  return px;
}

TEST(PlatformGLChild, DISABLED_Real) {
  const std::string name = std::getenv("ZEL_TEST_GL_CASE");
  if (name == "glx" && !std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
  zel::test::LogCapture log;
  auto a = GLContext::create();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->nativeHandle(), nullptr);
  Context* ca = Context::current();
  ASSERT_NE(ca, nullptr);
  EXPECT_EQ(ca->native(), a->nativeHandle());
  EXPECT_EQ(ca->isGLES(), name == "egl-gles" || name == "egl-pbuffer");
  EXPECT_GE(ca->major(), 3);
  EXPECT_EQ(ca->eglVersion() >= 140, name.rfind("egl-", 0) == 0);
  if (name == "egl-pbuffer") {
    EXPECT_TRUE(log.containing("creating surfaceless offscreen").empty());
  }
  if (name == "egl-gles" || name == "egl-desktop") {
    EXPECT_FALSE(log.containing("creating surfaceless offscreen").empty());
  }
  if (name == "wgl-egl-requested") {
    // No EGL here but the loader tests' stand-in beside the program: the EGL entry fails, WGL carries.
    EXPECT_FALSE(log.containing("GLContext: creator 0 failed").empty());
  }

  // Objects of one owned context are seen by another (both share with the offscreen context).
  const unsigned char red[4] = {250, 20, 40, 255};
  const GLuint texture = solidTexture(gl(), red);
  auto b = GLContext::create();
  ASSERT_NE(b, nullptr);
  ASSERT_NE(Context::current(), ca);
  EXPECT_EQ(readTexture(gl(), texture), std::vector<unsigned char>(red, red + 4));

  // A context made and destroyed on another thread reads the same texture.
  ASSERT_TRUE(GLContext::setCurrent(a.get()));
  std::vector<unsigned char> seen;
  std::thread([&] {
    auto c = GLContext::create();
    if (c) seen = readTexture(gl(), texture);
  }).join();
  EXPECT_EQ(seen, std::vector<unsigned char>(red, red + 4));
  if (::testing::Test::HasFailure())
    for (const auto& m : log.messages()) std::printf("%s\n", m.second.c_str());

  // Destroying a first (while b is not current here) releases a's context-local values with a current, leaves
  // b working, and the registry forgets a's Context.
  const uint32_t idA = ca->id;
  void* currentAtRelease = nullptr;
  Context::Local<int> local([] { return new int(1); },
                            [&currentAtRelease](int* v) {
                              currentAtRelease = eglUsable() ? eglGetCurrentContext() : nullptr;
                              if (!currentAtRelease) currentAtRelease = currentWindowSystemContext();
                              delete v;
                            });
  ASSERT_TRUE(GLContext::setCurrent(a.get()));
  ASSERT_NE(local.value(), nullptr);
  ASSERT_TRUE(GLContext::setCurrent(b.get()));
  void* const nativeA = a->nativeHandle();
  a.reset();
  EXPECT_EQ(currentAtRelease, nativeA);
  ASSERT_TRUE(GLContext::setCurrent(b.get()));
  ASSERT_NE(Context::current(), nullptr);
  EXPECT_NE(Context::current()->id, idA);
  EXPECT_EQ(readTexture(gl(), texture), std::vector<unsigned char>(red, red + 4));
  b.reset();
}

// A context on a window of the caller's: the clear colour read back, presented by swapBuffers, and the
// window left alive when the context goes.
std::vector<RealCase> windowCases() {
#ifdef _WIN32
  return {{"wgl-window", {}}};
#else
  return {{"egl-x11-window", {}}, {"glx-x11-window", {{"GL_EGL", "0"}, {"GL_ES", "0"}}}};
#endif
}

TEST(PlatformGLContext, CallersWindow) { runChildCases("PlatformGLChild.DISABLED_Window", windowCases()); }

TEST(PlatformGLChild, DISABLED_Window) {
  const std::string name = std::getenv("ZEL_TEST_GL_CASE");
  std::string why;
  auto window = zel::test::makeTestWindow(64, 64, &why);
  if (!window && !std::getenv("DISPLAY")) GTEST_SKIP() << why;
  ASSERT_NE(window, nullptr) << why;
  zel::test::LogCapture log;
  const DisplayResource x11{window->display(), DisplayResource::X11};
  auto ctx = GLContext::create(window->handle(), window->display() ? &x11 : nullptr);
  ASSERT_NE(ctx, nullptr);
  ASSERT_NE(Context::current(), nullptr);
  const GLApi& api = gl();
  api.Viewport(0, 0, 64, 64);
  api.ClearColor(0.0f, 1.0f, 0.0f, 1.0f);
  api.Clear(GL_COLOR_BUFFER_BIT);
  unsigned char px[4] = {};
  api.ReadPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[1], 255);
  EXPECT_EQ(px[2], 0);
  ctx->swapBuffers();
  api.Finish();
  // The server shows a swapped picture when it gets to it: on a loaded machine that can be a while. Another
  // test's window may cover this one meanwhile and take its picture, so each try raises it and draws again.
  const auto shownGreen = [&] {
    return zel::test::waitUntil([&] {
      if (window->pixel(8, 8) == 0x00FF00) return true;
      window->raise();
      api.Clear(GL_COLOR_BUFFER_BIT);
      ctx->swapBuffers();
      api.Finish();
      return window->pixel(8, 8) == 0x00FF00;
    });
  };
  if (name == "glx-x11-window") {
    EXPECT_EQ(Context::current()->eglVersion(), 0);
    EXPECT_TRUE(shownGreen()) << std::hex << window->pixel(8, 8);
  } else if (name == "egl-x11-window") {
    EXPECT_TRUE(log.containing("EGL ERROR").empty());
    EXPECT_FALSE(log.containing("EGL platform (" + std::to_string(EGL_PLATFORM_X11_KHR) + "): x11").empty());
    EXPECT_TRUE(shownGreen()) << std::hex << window->pixel(8, 8);
  } else if (window->pixel(8, 8) >= 0) {  // a window system that lets the picture be read
    EXPECT_TRUE(shownGreen()) << std::hex << window->pixel(8, 8);
  }
  ctx.reset();
  EXPECT_TRUE(window->alive());
}

// One thread draws in its context while another keeps failing to create one: each failure drops the shared
// offscreen context, which must neither free it under a user nor end the display the drawing thread uses.
TEST(PlatformGLContext, FailingCreatesBesideADrawingThread) {
  const zel::test::ChildResult r = zel::test::runTestInChild(
      "PlatformGLChild.DISABLED_FailingBesideDrawing", {{"ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1"}});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(PlatformGLChild, DISABLED_FailingBesideDrawing) {
  std::atomic<bool> failing{false};
  // Entry 0 as built, except that the failing thread's window contexts come out without a native context.
  for (int i = 0; i < kGLContextCreators; ++i) {
    GLContextCreator::Make real = glContextCreator(i).make;
    glContextCreator(i).make = [real](GLContext* shared, void* window, const DisplayResource* display) {
      if (window && tlsFailing()) return std::unique_ptr<GLContext>();
      return real(shared, window, display);
    };
  }
  auto drawer = GLContext::create();
  auto other = GLContext::create();
  ASSERT_TRUE(drawer && other);
  std::atomic<int> failures{0};
  std::thread failer([&] {
    tlsFailing() = true;
    int window = 0;
    for (int i = 0; i < 20; ++i)
      if (!GLContext::create(&window)) ++failures;
    failing = true;
  });
  const unsigned char green[4] = {0, 255, 0, 255};
  int frames = 0;
  bool right = true;
  while (!failing || frames < 5) {
    // Switching binds again each frame, which an ended display would refuse.
    ASSERT_TRUE(GLContext::setCurrent((frames % 2 ? drawer : other).get()));
    const GLuint texture = solidTexture(gl(), green);
    right = right && readTexture(gl(), texture) == std::vector<unsigned char>(green, green + 4);
    gl().DeleteTextures(1, &texture);
    ++frames;
  }
  failer.join();
  EXPECT_TRUE(right);
  EXPECT_EQ(failures.load(), 20);
  // A new context still shares with a fresh offscreen context and draws.
  auto later = GLContext::create();
  ASSERT_NE(later, nullptr);
  const GLuint texture = solidTexture(gl(), green);
  EXPECT_EQ(readTexture(gl(), texture), std::vector<unsigned char>(green, green + 4));
  resetGLContextCreators();
}

// WGL drivers without the ARB context calls, through a lookup that hides them: a legacy context each time,
// shared with the offscreen context only when the driver had the calls but refused every version.
const char* noArbExtensions(void*) { return "WGL_EXT_swap_control"; }
void* refuseEveryVersion(void*, void*, const int*) { return nullptr; }

void* hidingLookup(const char* name) {
  const std::string n = name;
  const std::string mode = std::getenv("ZEL_TEST_GL_CASE");
  if (mode == "wgl-no-arb" && n == "wglGetExtensionsStringARB") return reinterpret_cast<void*>(&noArbExtensions);
  if (mode == "wgl-refused" && n == "wglCreateContextAttribsARB") return reinterpret_cast<void*>(&refuseEveryVersion);
  return windowSystemProcAddress(name);
}

TEST(PlatformGLContext, LegacyWGLContexts) {
#ifndef _WIN32
  GTEST_SKIP() << "WGL only";
#endif
  for (const char* name : {"wgl-no-arb", "wgl-refused"}) {
    SCOPED_TRACE(name);
    const zel::test::ChildResult r =
        zel::test::runTestInChild("PlatformGLChild.DISABLED_LegacyWGL", {{"ZEL_TEST_GL_CASE", name}});
    EXPECT_EQ(r.exitCode, 0) << r.output;
  }
}

TEST(PlatformGLChild, DISABLED_LegacyWGL) {
  const std::string name = std::getenv("ZEL_TEST_GL_CASE");
  Context::config().type = Context::OpenGL;
  setForeignApiResolver(&hidingLookup);
  zel::test::LogCapture log;
  auto a = GLContext::create();
  ASSERT_NE(a, nullptr);
  const unsigned char red[4] = {250, 20, 40, 255};
  const GLuint texture = solidTexture(gl(), red);
  auto b = GLContext::create();
  ASSERT_NE(b, nullptr);
  const bool shared = readTexture(gl(), texture) == std::vector<unsigned char>(red, red + 4);
  if (name == "wgl-no-arb") {
    // One line for each context made: the shared offscreen one, a and b.
    EXPECT_EQ(log.containing("WGL_ARB_create_context is not found. OpenGL 3.x is not supported").size(), 3u);
    EXPECT_FALSE(shared);
  } else {
    EXPECT_EQ(log.containing("Failed to create OpenGL 3.x context").size(), 3u);
    EXPECT_TRUE(log.containing("wgl share context error").empty());
    EXPECT_TRUE(shared);
  }
}

}  // namespace
