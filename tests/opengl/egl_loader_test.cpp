// The EGL loader over a stand-in EGL library (tests/stub-egl). What the loader fixes once per process runs
// in child processes.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "core/platform/platform.h"
#include "opengl/egl_loader.h"
#include "opengl/gl_modules.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/start_gate.h"

namespace {

using namespace XRB::opengl;
using zel::test::LogCapture;

std::string stubDirectory() { return zel::test::testProgramDirectory() + "stub-egl"; }
// The stub carries the platform's usual EGL file name, so it can be found by full path and also by
// default name when its directory is searched.
std::string stubPath() {
  return stubDirectory() + zel::platform::pathSeparator() + XRB::opengl::platform::glModuleName("libEGL.dll");
}
// The display and the error code the stub is expected to return. The pointer is compared and not
// dereferenced.
void* const kStubDisplay = reinterpret_cast<void*>(0x5a);
constexpr EGLint kStubError = 0x3007;

TEST(EGLLoader, DecoratedNames) {
  // Static, so that the lambda can use it without a capture. The address of each stored string
  // serves as the symbol's address, which shows exactly which export was found.
  static const std::set<std::string> exported = {"plain", "deco@16", "zero@0", "both", "both@8", "far@64"};
  auto lookup = [](void*, const char* name) -> void* {
    auto it = exported.find(name);
    return it == exported.end() ? nullptr : const_cast<std::string*>(&*it);
  };
  struct Case {
    const char* name;
    const char* found;  // null: not found
  };
  // The undecorated export is preferred: "both" must not give "both@8". The suffix is the argument
  // size in bytes, tried here from @0 up to @64.
  const Case cases[] = {{"plain", "plain"}, {"deco", "deco@16"}, {"zero", "zero@0"},
                        {"both", "both"},   {"far", "far@64"},   {"none", nullptr}};
  int module = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* got = findDecoratedSymbol(&module, c.name, lookup);
    EXPECT_EQ(got, c.found ? const_cast<std::string*>(&*exported.find(c.found)) : nullptr);
  }
  // The lookup ignores its module and would find "plain", so the null result has to come from the
  // check of the module.
  EXPECT_EQ(findDecoratedSymbol(nullptr, "plain", lookup), nullptr);
}

TEST(EGLLoader, ForeignResolverIsKeptOnlyWhenItAnswersEGL) {
  int marker = 0;
  {
    LogCapture log;
    // Answers names that begin with "egl" and nothing else, since rfind with position 0 is a
    // prefix test. That is enough to be accepted, and no module is loaded beside it.
    EGLLibrary valid([&](const char* name) -> void* { return std::string(name).rfind("egl", 0) == 0 ? &marker : nullptr; },
                     false);
    EXPECT_TRUE(valid.resolver);
    EXPECT_TRUE(valid.usable());
    EXPECT_EQ(valid.module, nullptr);
    EXPECT_EQ(valid.resolve("eglMakeCurrent"), &marker);
    EXPECT_EQ(log.containing("foreign EGL api resolver is valid").size(), 1u);
  }
  LogCapture log;
  // A resolver that is callable but answers null is dropped, so the library is left without a
  // source of functions.
  EGLLibrary invalid([](const char*) -> void* { return nullptr; }, false);
  EXPECT_FALSE(invalid.resolver);
  EXPECT_FALSE(invalid.usable());
  EXPECT_EQ(log.containing("invalid foreign EGL api resolver").size(), 1u);
}

TEST(EGLLoader, CasesInChildren) {
  struct Case {
    const char* child;
    std::vector<zel::test::EnvSetting> env;
  };
  const std::string missing = stubDirectory() + zel::platform::pathSeparator() + "missing" +
                              zel::platform::pathSeparator() + XRB::opengl::platform::glModuleName("libEGL.dll");
  // The search path has to be in the environment when the child starts, because the dynamic linker
  // on Linux reads LD_LIBRARY_PATH at program start. Setting it inside the test body would come
  // too late.
  const Case cases[] = {
      {"LoadsEnvLibrary", {{"EGL_LIB", stubPath()}}},
      {"BadEnvFallsBackToTheDefaultName", {{"EGL_LIB", missing}, {"LD_LIBRARY_PATH", stubDirectory()}}},
      {"AdoptsAPreloadedModule", {{"EGL_LIB", "", true}}},
      {"ForwardersFailCleanlyUntilUsable", {{"EGL_LIB", stubPath()}}},
      {"ConcurrentUseAndLoad", {{"EGL_LIB", stubPath()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.child);
    const zel::test::ChildResult r = zel::test::runTestInChild(std::string("EGLLoaderChild.DISABLED_") + c.child, c.env);
    EXPECT_EQ(r.exitCode, 0) << r.output;
  }
}

// The symbol zelStubEglId tells the stub from an installed EGL library. The owned argument says
// whether the loader opened the module itself or took one that was already there.
void expectStubLoaded(bool owned) {
  const std::shared_ptr<EGLLibrary> library = currentEGLLibrary();
  ASSERT_NE(library, nullptr);
  EXPECT_NE(library->resolve("zelStubEglId"), nullptr);
  EXPECT_EQ(library->ownsModule, owned);
  EXPECT_EQ(eglGetCurrentDisplay(), kStubDisplay);
  EXPECT_EQ(eglGetError(), kStubError);  // decorated-only export on Windows
}

TEST(EGLLoaderChild, DISABLED_LoadsEnvLibrary) {
  EXPECT_FALSE(eglUsable());
  EXPECT_TRUE(loadEGL());
  EXPECT_TRUE(eglUsable());
  expectStubLoaded(true);
}

TEST(EGLLoaderChild, DISABLED_BadEnvFallsBackToTheDefaultName) {
  LogCapture log;
  EXPECT_TRUE(loadEGL());
  // The missing file is tried first and its failure logged.
  EXPECT_EQ(log.containing("missing").size() >= 2, true);
  // One failure and one attempt with the default name: the fallback happens once, and the bad path
  // is not tried again.
  EXPECT_EQ(log.containing("cannot load").size(), 1u);
  EXPECT_EQ(log.containing("loading EGL: libEGL.dll").size(), 1u);
  expectStubLoaded(true);
}

TEST(EGLLoaderChild, DISABLED_AdoptsAPreloadedModule) {
  // Must come before the first EGL call, so that the loader finds the module in the process when
  // it first looks.
  void* handle = zel::platform::loadModule(stubPath());
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(eglUsable());  // no load: the module already there is taken
  expectStubLoaded(false);
  EXPECT_EQ(currentEGLLibrary()->module, handle);
  {
    // A second library object with an empty resolver finds the same module and does not own it.
    // The block ends its life before the checks below, so an unload in its destructor would show
    // there.
    auto another = std::make_shared<EGLLibrary>(ApiResolver{}, true);
    EXPECT_EQ(another->module, handle);
    EXPECT_FALSE(another->ownsModule);
  }
  // Our references are gone; the application's module stays loaded.
  EXPECT_NE(zel::platform::findLoadedModule(XRB::opengl::platform::glModuleName("libEGL.dll")), nullptr);
  EXPECT_EQ(zel::platform::findSymbol(handle, "zelStubEglId") != nullptr, true);
}

TEST(EGLLoaderChild, DISABLED_ForwardersFailCleanlyUntilUsable) {
  LogCapture log;
  EXPECT_EQ(eglGetCurrentDisplay(), EGL_NO_DISPLAY);
  // Called a second time because the message must appear once, not per call. Each forwarder
  // returns the failure value of its own function.
  EXPECT_EQ(eglGetCurrentDisplay(), EGL_NO_DISPLAY);
  EXPECT_EQ(eglCreateContext(nullptr, nullptr, nullptr, nullptr), EGL_NO_CONTEXT);
  EXPECT_EQ(log.containing("eglGetCurrentDisplay called before EGL is loaded").size(), 1u);
  ASSERT_TRUE(loadEGL());
  EXPECT_EQ(eglGetCurrentDisplay(), kStubDisplay);  // a failed early call did not fix a null
  // An entry point the library lacks.
  EXPECT_EQ(eglSwapBuffers(nullptr, nullptr), EGL_FALSE);
  // After a successful load a missing entry point still gives the failure value, again with one
  // log line for two calls.
  EXPECT_EQ(eglSwapBuffers(nullptr, nullptr), EGL_FALSE);
  EXPECT_EQ(eglQueryAPI(), 0u);
  EXPECT_EQ(log.containing("eglSwapBuffers: EGL entry point not found").size(), 1u);
}

TEST(EGLLoaderChild, DISABLED_ConcurrentUseAndLoad) {
  constexpr int kThreads = 4;
  // The extra place is for the main thread, which arrives last in the code below, so loadEGL runs
  // while the workers are already calling.
  zel::test::StartGate start(kThreads + 1);
  std::atomic<int> found{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      start.arriveAndWait();
      for (int i = 0; i < 200; ++i) {
        // The result is ignored, since it may be either value while the load is running; the call
        // is there to compete with it.
        eglUsable();
        if (eglGetCurrentDisplay() == kStubDisplay) ++found;
        // The shared pointer keeps the library alive during the check. It may still be null, but a
        // library that can be seen must already be usable.
        const auto library = currentEGLLibrary();
        if (library) {
          EXPECT_TRUE(library->usable());
        }
      }
    });
  start.arriveAndWait();
  EXPECT_TRUE(loadEGL());
  for (auto& t : threads) t.join();
  EXPECT_EQ(eglGetCurrentDisplay(), kStubDisplay);
}

}  // namespace
