// The generic run-time library loader: first loadable candidate, symbol slots, logging, one-time load.
#include "core/module_loader.h"

#include <gtest/gtest.h>

#include <string>

#include "core/platform/platform.h"
#include "support/child_process.h"
#include "support/log_capture.h"

namespace zel {
namespace {

struct SystemLibrary {
  std::string name;    // a library every system of this kind has
  const char* symbol;  // a function it exports
};

// Each suffix other than .dll selects libm.so.6, so the tests using this need that file on the
// system. The symbol must be exported by the library named beside it.
SystemLibrary systemLibrary() {
  if (std::string(platform::moduleSuffix()) == ".dll") return {"kernel32.dll", "GetTickCount"};
  return {"libm.so.6", "cos"};
}

TEST(ModuleLoader, LoadsTheFirstCandidateThatLoadsAndLogsIt) {
  test::LogCapture log;
  const SystemLibrary sys = systemLibrary();
  std::string loaded;
  // The first name cannot load, which shows that a failure only moves the search on. The output
  // string receives the candidate as it was passed in, not a resolved path.
  void* h = loadFirstModule("test-lib", {"zel-no-such-library-1.dll", sys.name}, &loaded);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(loaded, sys.name);
  EXPECT_EQ(log.containing("test-lib: cannot load zel-no-such-library-1.dll").size(), 1u);
  const auto ok = log.containing("test-lib: loaded " + sys.name + " from ");
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(ok[0].first, abi::LogLevel::Info);

  // Dropping the earlier lines keeps the count below limited to the second call.
  log.clear();
  EXPECT_EQ(loadFirstModule("test-lib", {"zel-no-such-library-2.dll", std::string("sub") + platform::pathSeparator() + "x"}),
            nullptr);  // a relative path is refused, never looked up in the current directory
  EXPECT_EQ(log.containing("test-lib: no library found (2 names tried)").size(), 1u);
}

TEST(ModuleLoader, ResolvesSlotsAndCountsMissingRequiredSymbols) {
  const SystemLibrary sys = systemLibrary();
  void* h = loadFirstModule("test-lib", {sys.name});
  ASSERT_NE(h, nullptr);
  void* present = nullptr;
  // The slots start non-null, so finding null afterwards proves that the lookup wrote to them even
  // though it failed.
  void* optional = reinterpret_cast<void*>(1);
  void* required = reinterpret_cast<void*>(1);
  test::LogCapture log;
  // The result counts missing required symbols. Symbol a is marked optional by the false flag and
  // b is required by default, so two misses give 1.
  EXPECT_EQ(resolveSymbols("test-lib", h,
                           {{sys.symbol, &present}, {"zel_no_such_symbol_a", &optional, false},
                            {"zel_no_such_symbol_b", &required}}),
            1);
  EXPECT_NE(present, nullptr);
  EXPECT_EQ(optional, nullptr);
  EXPECT_EQ(required, nullptr);
  EXPECT_EQ(log.containing("symbol zel_no_such_symbol_b not found")[0].first, abi::LogLevel::Warning);
  EXPECT_EQ(log.containing("symbol zel_no_such_symbol_a not found")[0].first, abi::LogLevel::Debug);
}

TEST(ModuleLoader, RuntimeLibraryLoadsOnceAndFailsOnMissingRequiredSymbols) {
  const SystemLibrary sys = systemLibrary();
  void* fn = nullptr;
  RuntimeLibrary good("good", {"zel-no-such-library-3.dll", sys.name}, {{sys.symbol, &fn}});
  EXPECT_TRUE(good.load());
  EXPECT_EQ(good.loadedName(), sys.name);
  EXPECT_NE(fn, nullptr);
  // Clearing the slot exposes a repeated load: resolving again would fill it, so it has to stay
  // null.
  fn = nullptr;
  EXPECT_TRUE(good.load());  // the second call does nothing
  EXPECT_EQ(fn, nullptr);

  void* missing = nullptr;
  // The library itself opens and only the symbol is missing, so load() fails while the handle is
  // set. A non-null handle is therefore no sign of success.
  RuntimeLibrary bad("bad", {sys.name}, {{"zel_no_such_symbol_c", &missing}});
  EXPECT_FALSE(bad.load());
  EXPECT_NE(bad.handle(), nullptr);

  RuntimeLibrary none("none", {"zel-no-such-library-4.dll"}, {});
  EXPECT_FALSE(none.load());
  EXPECT_EQ(none.handle(), nullptr);
  EXPECT_TRUE(none.loadedName().empty());
}

// The DISABLED_ prefix keeps this out of normal runs; the test below starts it by name in a child
// process. Its built-in candidate cannot load, so a loaded name can only come from the environment
// variable.
TEST(ModuleLoaderChild, DISABLED_LoadWithOverride) {
  RuntimeLibrary lib("override", {"zel-no-such-library-5.dll"}, {}, "ZEL_TEST_LIBRARY_OVERRIDE");
  test::printChildValue("loaded", lib.load() ? lib.loadedName() : "none");
}

TEST(ModuleLoader, EnvironmentVariableNamesTheLibraryToTryFirst) {
  const SystemLibrary sys = systemLibrary();
  struct Case {
    test::EnvSetting env;
    std::string loaded;
  };
  const Case cases[] = {{{"ZEL_TEST_LIBRARY_OVERRIDE", sys.name}, sys.name},
                        {{"ZEL_TEST_LIBRARY_OVERRIDE", ""}, "none"},
                        {{"ZEL_TEST_LIBRARY_OVERRIDE", "", true}, "none"}};
  // Each case gets a fresh process, so neither the variable nor an already loaded library carries
  // over to the next.
  for (const Case& c : cases) {
    const test::ChildResult r = test::runTestInChild("ModuleLoaderChild.DISABLED_LoadWithOverride", {c.env});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(test::childValue(r.output, "loaded"), c.loaded) << c.env.value;
  }
}

}  // namespace
}  // namespace zel
