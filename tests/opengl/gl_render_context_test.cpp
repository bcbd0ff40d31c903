// The OpenGL render context of surfaces the library owns: the GL request a record makes, the context over a
// platform GL context (resize wanted after a colour-space change until the next resize), creation through
// the render loop's OpenGL creator over fake GL creators, and, in children, a real context on the platform's
// own window surface that draws a known colour.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "opengl/context.h"
#include "opengl/gl_api.h"
#include "opengl/platform_context.h"
#include "opengl/render_context.h"
#include "opengl/render_context_creator.h"
#include "render/surface/platform_surface.h"
#include "render/surface/presenter_render_loop.h"
#include "render/surface/render_context_creators.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "zel/global_option.h"

namespace {

using namespace XRB::opengl;
using namespace XRB::opengl::platform;
using zel::abi::ColorSpace;

constexpr uint8_t E = Context::EGL, D = Context::OpenGL, S = Context::OpenGLES;

TEST(GLRenderRequest, ApiFlags) {
  struct Case {
    uint8_t thread;
    int8_t egl, opengl, opengles;
    uint8_t flags;
  } cases[] = {
      {E | D | S, -1, -1, -1, E | D | S},
      {D, -1, -1, -1, E | D | S},  // all "any": everything
      {D, 1, -1, -1, E | D},       // EGL added, the thread's API kept
      {E, 1, -1, -1, E | D | S},   // neither API: both
      {E | D | S, -1, 0, 1, E | S},
      {E | D, 0, 1, -1, D},
      {E | S, -1, -1, 0, E | D},  // no GLES means desktop
      {E | D | S, 0, 0, 0, D | S},
      {S, -1, 1, -1, D | S},
      {E | S, -1, 0, 0, E | D | S},
      {D, -1, 0, -1, S},  // no desktop GL means GLES
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.thread) << " " << int(c.egl) << int(c.opengl) << int(c.opengles));
    Context::Config config;
    config.type = c.thread;
    zel::abi::GLRenderAPI api;
    api.egl = c.egl, api.opengl = c.opengl, api.opengles = c.opengles;
    applyGLRequest(api, config);
    EXPECT_EQ(int(config.type), int(c.flags));
  }
}

TEST(GLRenderRequest, VersionProfileDebugDepth) {
  struct Case {
    float version;
    int32_t major, minor;  // the thread had 3.1
    int8_t bits;
    int32_t depth;
  } cases[] = {
      {4.6f, 4, 6, 0, 0}, {3.3f, 3, 3, 10, 10}, {2.0f, 2, 0, -1, -1}, {4.5f, 4, 5, 8, 8},
      {4.1f, 4, 1, 0, 0}, {1.0f, 3, 1, 0, 0},   {0.0f, 3, 1, 0, 0}, {1e30f, 3, 1, 0, 0},
      {std::numeric_limits<float>::infinity(), 3, 1, 0, 0}, {std::numeric_limits<float>::quiet_NaN(), 3, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Context::Config config;
    config.major = 3, config.minor = 1;
    zel::abi::GLRenderAPI api;
    api.version = c.version;
    api.bitsPerChannel = c.bits;
    api.profile = 2;
    api.debug = 1;
    applyGLRequest(api, config);
    EXPECT_EQ(config.major, c.major);
    EXPECT_EQ(config.minor, c.minor);
    EXPECT_EQ(config.depth, c.depth);
    EXPECT_EQ(config.profile, 2);
    EXPECT_TRUE(config.debug);
  }
}

struct FakeGLContext : GLContext {
  void swapBuffers() override { ++swaps; }
  void* nativeHandle() const override { return const_cast<FakeGLContext*>(this); }
  void updateSurface() override { ++updates; }
  bool setColorSpace(const ColorSpace&, const zel::abi::HDRMetadata* hdr) override { return accepts && hdr; }
  bool makeCurrent() override { return true; }
  int swaps = 0, updates = 0;
  bool accepts = true;
};

TEST(GLRenderContext, ResizeWantedAfterANewColourSpaceUntilResize) {
  ColorSpace initial;
  initial.primaries = ColorSpace::Primary::BT709;
  initial.transfer = ColorSpace::Transfer::UNSPECIFIED;
  initial.matrix = ColorSpace::Matrix::RGB;
  initial.range = ColorSpace::Range::Full;
  ColorSpace pq = initial;
  pq.primaries = ColorSpace::Primary::BT2100;
  pq.transfer = ColorSpace::Transfer::PQ;
  enum Op { End, HintSame, HintNew, HintRefused, Resize };
  struct Step {
    Op op;
    int result;  // End: the resize report; hints: the answer
  } steps[] = {{End, 0},         {HintSame, 1}, {End, 0}, {HintNew, 1}, {End, 1},  {End, 1},
               {HintRefused, 0}, {End, 1},      {Resize, 0}, {End, 0},  {HintNew, 1}, {End, 1}};
  RenderContext context;
  auto owned = std::make_unique<FakeGLContext>();
  FakeGLContext* gl = owned.get();
  context.setGLContext(std::move(owned));
  EXPECT_EQ(context.colorSpace(), initial);
  int at = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(at++);
    int resize = -1;
    switch (s.op) {
      case End:
        EXPECT_TRUE(context.end(&resize));
        EXPECT_EQ(resize, s.result);
        break;
      case HintSame:
      case HintNew:
        gl->accepts = true;
        EXPECT_EQ(context.hint(s.op == HintSame ? context.colorSpace() : (context.colorSpace() == pq ? initial : pq), {}),
                  bool(s.result));
        break;
      case HintRefused: {
        gl->accepts = false;
        const ColorSpace before = context.colorSpace();
        EXPECT_FALSE(context.hint(before == pq ? initial : pq, {}));
        EXPECT_EQ(context.colorSpace(), before);
        break;
      }
      case Resize:
        context.resize(320, 240);
        break;
    }
  }
  EXPECT_EQ(gl->swaps, 7);
  EXPECT_EQ(gl->updates, 1);
  EXPECT_EQ(context.colorSpace(), initial);

  RenderContext empty;  // its GL context could not be made
  int resize = 5;
  EXPECT_FALSE(empty.begin());
  EXPECT_FALSE(empty.end(&resize));
  EXPECT_EQ(resize, 5);
  EXPECT_FALSE(empty.hint(pq, {}));
  empty.resize(1, 1);
}

// A surface with an extra resource of its choosing.
class Surface : public XRS::PlatformSurface {
 public:
  Surface(uint8_t type, void* extra) : PlatformSurface(type), extra_(extra) {}
  void* extraResource() const override { return extra_; }

 private:
  void* extra_;
};

void* appLookup(const char* name, void* opaque) { return std::string(name) == "glAppEntry" ? opaque : nullptr; }

// The library's creator of OpenGL contexts, over fake GL context creators that record what they are given.
class GLRenderCreation : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < kGLContextCreators; ++i)
      glContextCreator(i).make = [this](GLContext*, void* window, const DisplayResource* display) {
        std::lock_guard lock(mutex_);
        if (window) {
          windows_.push_back(window);
          displays_.push_back(display ? *display : DisplayResource{nullptr, -1});
          configs_.push_back(Context::config());
        }
        return fails_ ? nullptr : std::unique_ptr<GLContext>(new FakeGLContext());
      };
    sharedOffscreenContext(SharedMode::Destroy, 0, nullptr);
  }
  void TearDown() override {
    sharedOffscreenContext(SharedMode::Destroy, 0, nullptr);
    resetGLContextCreators();
  }
  // Makes a context on a new thread (whose GL request is the default) through the render loop.
  std::unique_ptr<XRS::RenderContext> create(XRS::PlatformSurface& surface, zel::abi::RenderAPI* record,
                                             void** resolved = nullptr) {
    std::unique_ptr<XRS::RenderContext> made;
    std::thread([&] {
      XRS::PresenterRenderLoop loop([record](XRS::PlatformSurface*) { return record; });
      made.reset(loop.createRenderContext(&surface));
      if (resolved) {
        const ApiResolver lookup = selectApiResolver(Context::config().type, true);
        *resolved = lookup ? lookup("glAppEntry") : nullptr;
        setForeignApiResolver({});
      }
    }).join();
    return made;
  }
  static Context::Config defaultConfig() {
    Context::Config c;
    std::thread([&] { c = Context::config(); }).join();
    return c;
  }

  std::mutex mutex_;
  std::vector<void*> windows_;
  std::vector<DisplayResource> displays_;
  std::vector<Context::Config> configs_;
  bool fails_ = false;
};

TEST_F(GLRenderCreation, DisplayOfTheSurface) {
  int window = 0, display = 0, option = 0;
  struct Case {
    const char* name;
    uint8_t type;
    void* extra;
    zel::abi::GlobalOptionValue x11Display;
    void* value;
    int kind;
  } cases[] = {
      {"X11 display of the surface", 1, &display, &option, &display, DisplayResource::X11},
      {"X11 display from the option", 1, nullptr, &option, &option, DisplayResource::X11},
      {"option not a pointer", 1, nullptr, int32_t(5), nullptr, DisplayResource::X11},
      {"Wayland", 2, &display, &option, &display, DisplayResource::Wayland},
      {"GBM", 3, &display, {}, &display, DisplayResource::GBM},
      {"window surface", 0, nullptr, &option, nullptr, DisplayResource::None},
      {"other type", 4, &display, &option, &display, DisplayResource::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windows_.clear(), displays_.clear();
    const auto previous = zel::abi::SetGlobalOption("X11Display", c.x11Display);
    Surface surface(c.type, c.extra);
    surface.setNativeHandle(&window);
    auto context = create(surface, nullptr);
    zel::abi::SetGlobalOption("X11Display", previous);
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(windows_, std::vector<void*>{&window});
    EXPECT_EQ(displays_[0].value, c.value);
    EXPECT_EQ(displays_[0].kind, c.kind);
    EXPECT_TRUE(context->begin());
  }
}

TEST_F(GLRenderCreation, RequestOfTheRecordOrTheThreadsDefault) {
  int window = 0, opaque = 0;
  Surface surface(1, nullptr);
  surface.setNativeHandle(&window);
  const Context::Config defaults = defaultConfig();

  void* resolved = &window;
  ASSERT_NE(create(surface, nullptr, &resolved), nullptr);
  ASSERT_EQ(configs_.size(), 1u);
  EXPECT_EQ(configs_[0].type, defaults.type);
  EXPECT_EQ(configs_[0].major, defaults.major);
  EXPECT_EQ(configs_[0].profile, defaults.profile);
  EXPECT_EQ(resolved, nullptr);  // no resolver of the application's

  zel::abi::GLRenderAPI api;
  api.opengl = 0, api.opengles = 1, api.egl = 1;
  api.version = 3.2f;
  api.profile = 0;
  api.getProcAddress = appLookup;
  api.opaque = &opaque;
  ASSERT_NE(create(surface, &api, &resolved), nullptr);
  ASSERT_EQ(configs_.size(), 2u);
  EXPECT_EQ(configs_[1].type, E | S);
  EXPECT_EQ(configs_[1].major, 3);
  EXPECT_EQ(configs_[1].minor, 2);
  EXPECT_EQ(configs_[1].profile, 0);
  EXPECT_EQ(resolved, &opaque);
  EXPECT_EQ(api.fbo, -1);  // OpenGL records are not written back
}

TEST_F(GLRenderCreation, FailuresGiveNoOrAnEmptyContext) {
  zel::test::LogCapture log;
  XRS::PlatformSurface noWindow(1);
  EXPECT_EQ(create(noWindow, nullptr), nullptr);
  EXPECT_TRUE(windows_.empty());

  int window = 0;
  XRS::PlatformSurface surface(1);
  surface.setNativeHandle(&window);
  fails_ = true;
  auto context = create(surface, nullptr);
  ASSERT_NE(context, nullptr);
  int resize = 0;
  EXPECT_FALSE(context->begin());
  EXPECT_FALSE(context->end(&resize));
  EXPECT_EQ(log.containing(" null opengl::RenderContext.GLContext.create(").size(), 1u);
}

// The platform's own window surface with a real GL context; each flavour in a child, since the first EGL
// query fixes the process's EGL.
TEST(GLRenderLoop, DrawsAKnownColourOnTheWindowSurface) {
  // ZEL_TEST_GL_END: how the child ends the loop. "stop" while frames are still presented, where windows
  // may be closed from any thread (X11); "close" through the surface's Close, so that the window goes after
  // its context (a Win32 window is destroyed on its own thread, and Wine can stall destroying one that
  // another thread is presenting into).
#ifdef _WIN32
  const std::vector<std::pair<const char*, std::vector<zel::test::EnvSetting>>> flavours = {
      {"wgl", {{"ZEL_TEST_GL_END", "close"}}}};
#else
  const std::vector<std::pair<const char*, std::vector<zel::test::EnvSetting>>> flavours = {
      {"egl", {{"ZEL_TEST_GL_END", "stop"}}},
      {"glx", {{"GL_EGL", "0"}, {"GL_ES", "0"}, {"ZEL_TEST_GL_END", "stop"}}}};
#endif
  for (auto [name, env] : flavours) {
    SCOPED_TRACE(name);
    env.push_back({"ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1"});
    const zel::test::ChildResult r = zel::test::runTestInChild("GLRenderLoopChild.DISABLED_Draw", env);
    EXPECT_EQ(r.exitCode, 0) << r.output;
  }
}

TEST(GLRenderLoopChild, DISABLED_Draw) {
  auto owned = XRS::createPlatformSurface(nullptr, 0);
  if (!owned->nativeHandle()) GTEST_SKIP() << "no window system here";
  XRS::PresenterRenderLoop loop({});
  std::mutex mutex;
  std::vector<unsigned char> pixel;
  std::atomic<bool> ownContext{false};
  loop.onContextCreated([&](XRS::PlatformSurface*, XRS::RenderContext* c) {
    const auto* gl = dynamic_cast<RenderContext*>(c);
    ownContext = gl && gl->glContext();
  });
  loop.onResize([](XRS::PlatformSurface*, int w, int h, XRS::RenderContext* c) {
    if (c) c->resize(w, h);
  });
  loop.onDraw([&](XRS::PlatformSurface*, XRS::RenderContext*) {
    const GLApi& api = gl();
    if (!api.Clear || !api.ReadPixels) return false;
    api.Viewport(0, 0, 16, 16);
    api.ClearColor(1.0f, 0.0f, 1.0f, 1.0f);
    api.Clear(GL_COLOR_BUFFER_BIT);
    unsigned char px[4] = {};
    api.ReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    std::lock_guard lock(mutex);
    pixel.assign(px, px + 3);
    return true;
  });
  owned->resize(64, 64);
  ASSERT_TRUE(loop.start());
  const std::weak_ptr<XRS::PlatformSurface> surface = loop.addSurface(std::move(owned));
  const std::vector<unsigned char> magenta = {255, 0, 255};
  // The window's events are pumped by run on this thread, which owns the window. Another asks for frames
  // until one was read back (the window must be mapped at its size first), then ends the loop.
  std::atomic<bool> drawn{false};
  std::thread ender([&] {
    drawn = zel::test::waitUntil([&] {
      loop.update();
      std::lock_guard lock(mutex);
      return pixel == magenta;
    });
    const char* end = std::getenv("ZEL_TEST_GL_END");
    if (end && std::string(end) == "stop") {
      for (int i = 0; i < 20; ++i) loop.update();
      loop.stop();  // the window must outlive the frames still being presented into it
    } else if (const auto s = surface.lock()) {
      s->post(XRS::PlatformSurface::Event::close());
    }
  });
  loop.run();
  ender.join();
  EXPECT_TRUE(drawn.load());  // later frames may draw into a window already going
  EXPECT_TRUE(ownContext.load());
}

}  // namespace
