// The registry, the table and a real call on the platform's own contexts (Mesa EGL surfaceless and GLX
// on Linux, WGL under Wine). Each flavour runs in a child: the first EGL query fixes the process's EGL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "opengl/context.h"
#include "opengl/egl_loader.h"
#include "opengl/gl_api.h"
#include "support/child_process.h"
#include "support/gl_test_context.h"
#include "support/log_capture.h"

namespace {

using namespace XRB::opengl;

TEST(NativeGLContext, EveryFlavour) {
  for (const std::string& flavour : zel::test::glTestFlavours()) {
    SCOPED_TRACE(flavour);
    // Mesa keeps driver allocations past the context's and display's end, which the leak checker would
    // report at the child's exit: the children run without leak checking (every other check stays on).
    const zel::test::ChildResult r = zel::test::runTestInChild(
        "NativeGLChild.DISABLED_Flavour",
        {{"ZEL_TEST_GL_FLAVOUR", flavour}, {"ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1"}});
    EXPECT_EQ(r.exitCode, 0) << r.output;
  }
}

std::unique_ptr<zel::test::GLTestContext> make(const std::string& flavour) {
  std::string why;
  auto c = zel::test::makeGLTestContext(flavour, &why);
  if (!c) ADD_FAILURE() << flavour << ": " << why;
  return c;
}

TEST(NativeGLChild, DISABLED_Flavour) {
  const char* env = std::getenv("ZEL_TEST_GL_FLAVOUR");
  ASSERT_NE(env, nullptr);
  const std::string flavour = env;
  if (flavour == "glx" && !std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
  auto a = make(flavour);
  auto b = make(flavour);
  ASSERT_TRUE(a && b);

  // No context yet.
  EXPECT_EQ(Context::current(), nullptr);
  EXPECT_EQ(&gl(), &emptyGLApi());

  zel::test::LogCapture log;
  ASSERT_TRUE(a->makeCurrent());
  Context* ca = Context::current();
  ASSERT_NE(ca, nullptr);
  EXPECT_EQ(ca->native(), a->native());
  EXPECT_EQ(Context::current(), ca);
  EXPECT_EQ(log.containing("probing gl context").size(), 1u);  // one probe per native context

  // The report agrees with the driver's own strings.
  using GetString = const char* (*)(GLenum);
  auto driverString = reinterpret_cast<GetString>(a->lookup("glGetString"));
  ASSERT_NE(driverString, nullptr);
  const std::string version = driverString(GL_VERSION);
  EXPECT_EQ(ca->isGLES(), version.rfind("OpenGL ES ", 0) == 0);
  const std::string numbers = version.substr(ca->isGLES() ? 10 : 0);
  EXPECT_EQ(numbers.rfind(std::to_string(ca->major()) + "." + std::to_string(ca->minor()), 0), 0u) << version;
  const bool egl = flavour.rfind("egl-", 0) == 0;
  EXPECT_EQ(ca->isGLES(), flavour == "egl-gles");
  if (flavour == "egl-core") {
    EXPECT_EQ(ca->profile(), 1);
  }
  if (flavour == "egl-compat" || flavour == "wgl") {
    EXPECT_EQ(ca->profile(), 2);
  }
  EXPECT_EQ(ca->eglVersion() >= 140, egl);
  EXPECT_TRUE(ca->hasFeature(Context::PBO));
  EXPECT_FALSE(log.containing("Features PBO: 1").empty());

  // Every common entry point resolves.
  const GLApi& api = gl();
  EXPECT_EQ(&api, ca->api());
#define ZEL_CHECK_ENTRY(name, ret, params) EXPECT_NE(reinterpret_cast<void*>(api.name), nullptr) << #name;
  ZEL_GL_COMMON_ENTRIES(ZEL_CHECK_ENTRY)
#undef ZEL_CHECK_ENTRY
  EXPECT_NE(api.GenFramebuffers, nullptr);
  EXPECT_NE(api.GenVertexArrays, nullptr);

  // A real call through the table.
  constexpr GLenum kRGBA = 0x1908, kUByte = 0x1401;
  gl().ClearColor(1.0f, 0.0f, 0.0f, 1.0f);
  gl().Clear(GL_COLOR_BUFFER_BIT);
  unsigned char pixel[4] = {};
  gl().ReadPixels(0, 0, 1, 1, kRGBA, kUByte, pixel);
  EXPECT_EQ(pixel[0], 255);
  EXPECT_EQ(pixel[1], 0);
  EXPECT_EQ(pixel[2], 0);

  // A second native context gets its own Context; switching back finds the first.
  int made = 0;
  std::vector<std::pair<int, void*>> released;
  Context::Local<int> local([&] { return new int(++made); }, [&](int* v) {
    released.emplace_back(*v, Context::current() ? Context::current()->native() : nullptr);
    delete v;
  });
  const int* va = local.value();
  ASSERT_TRUE(b->makeCurrent());
  Context* cb = Context::current();
  ASSERT_NE(cb, nullptr);
  EXPECT_NE(cb, ca);
  EXPECT_NE(cb->id, ca->id);
  const int* vb = local.value();
  EXPECT_NE(va, vb);
  ASSERT_TRUE(a->makeCurrent());
  EXPECT_EQ(Context::current(), ca);
  EXPECT_EQ(local.value(), va);

  // Inside a scope the first answer stands until it is forgotten: the platform is asked once for many
  // calls. A nested scope keeps the outer answer; the last one closed asks again.
  {
    const Context::Scope scope;
    const uint64_t queries = eglCurrentContextQueries();
    EXPECT_EQ(Context::current(), ca);
    for (int i = 0; i < 100; ++i) gl().GetError();
    if (egl) {
      EXPECT_EQ(eglCurrentContextQueries() - queries, 1u);
    }
    ASSERT_TRUE(b->makeCurrent());  // behind the library's back
    EXPECT_EQ(Context::current(), ca);
    Context::forgetCurrent();
    EXPECT_EQ(Context::current(), cb);
    {
      const Context::Scope inner;
      EXPECT_EQ(Context::current(), cb);
    }
    ASSERT_TRUE(a->makeCurrent());
    EXPECT_EQ(Context::current(), cb);
  }
  EXPECT_EQ(Context::current(), ca);

  // Destruction releases the context's values while that context is current.
  ASSERT_TRUE(b->makeCurrent());
  EXPECT_TRUE(Context::destroyCurrent());
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].first, 2);
  EXPECT_EQ(released[0].second, b->native());
  ASSERT_TRUE(a->makeCurrent());
  EXPECT_TRUE(Context::destroyCurrent());
  ASSERT_EQ(released.size(), 2u);
  EXPECT_EQ(released[1].second, a->native());

  // destroyCurrent right after a fresh context makes, probes and destroys it.
  log.clear();
  EXPECT_TRUE(Context::destroyCurrent());
  EXPECT_EQ(log.containing("probing gl context").size(), 1u);
  EXPECT_EQ(log.containing("aboutToDestroy() done").size(), 1u);
  a->releaseCurrent();
  EXPECT_EQ(Context::current(), nullptr);
}

}  // namespace
