// Compiling generated HLSL and the bytecode cache, over a stand-in compiler on every platform.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "d3d/dxgi_values.h"
#include "d3d/hlsl_compiler.h"
#include "support/log_capture.h"

namespace zel {
namespace {

using namespace zel::d3d;

// The cast makes the value negative, as failed HRESULTs are when read as signed.
constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);

// Pins the fallbacks as well: an unknown level gets 4_0, levels from 11_0 up stay at 5_0 unless a
// model is given, and a stage other than 0 or 1 has no prefix.
TEST(HLSLProfile, FollowsLevelAndModel) {
  struct Case {
    int stage;
    uint32_t level;
    // One hex digit each for major and minor, so 0x51 gives 5_1; 0 leaves the choice to the level.
    // A given model still keeps the level 9 suffix.
    uint32_t model;
    const char* expected;
  };
  const Case cases[] = {
      {0, Level_11_0, 0, "vs_5_0"},          {1, Level_9_3, 0, "ps_4_0_level_9_3"},
      {1, Level_9_1, 0, "ps_4_0_level_9_1"}, {0, Level_9_2, 0, "vs_4_0_level_9_2"},
      {1, Level_10_0, 0, "ps_4_0"},          {1, Level_10_1, 0, "ps_4_1"},
      {0, Level_12_0, 0x51, "vs_5_1"},       {1, Level_12_2, 0, "ps_5_0"},
      {1, Level_11_1, 0, "ps_5_0"},          {1, 0x1234, 0, "ps_4_0"},
      {2, Level_11_0, 0, "_5_0"},            {1, Level_9_3, 0x50, "ps_5_0_level_9_3"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shaderProfile(c.stage, c.level, c.model), c.expected) << c.stage << " " << std::hex << c.level;
}

// A compiler stand-in: a text holding "FAIL_VS"/"FAIL_PS" fails that stage with a message, "WARN" fails
// both as warnings do; otherwise the bytecode names the profile and the text.
class HLSLCache : public ::testing::Test {
 protected:
  void SetUp() override {
    // The entry is set for the process and captures this fixture, so TearDown has to replace it
    // before the fixture is gone.
    setHLSLCompileEntry([this](const HLSLCompileCall& call, std::string* bytecode, std::string* errors) {
      ++calls_;
      lastFlags_ = call.flags;
      lastEntry_ = call.entry;
      lastMacros_ = call.macros;
      // The stage is read from the first macro alone; anything but STAGE_VS there counts as the
      // pixel stage.
      const bool vertex = !call.macros.empty() && call.macros[0].first == "STAGE_VS";
      if (call.code.find(vertex ? "FAIL_VS" : "FAIL_PS") != std::string::npos) {
        *errors = "(1,1): error X3000: syntax error: unexpected token";
        return kFail;
      }
      if (call.code.find("WARN") != std::string::npos) {
        *errors = "(2,5): error X4000: use of potentially uninitialized variable (warning as error)";
        return kFail;
      }
      *bytecode = call.profile + "|" + call.code;
      return 0;
    });
  }
  void TearDown() override { setHLSLCompileEntry(nullptr); }

  // Ids unique to the test: the cache is the process's.
  static uint64_t freshId() {
    // A repeated id could be answered from an earlier test's entry, and the compile counts would
    // be off.
    static std::atomic<uint64_t> next{0x7e57000000000000ull};
    return next++;
  }

  std::atomic<int> calls_{0};
  uint32_t lastFlags_ = 0;
  std::string lastEntry_;
  std::vector<std::pair<std::string, std::string>> lastMacros_;
};

TEST_F(HLSLCache, BuildsBothStagesWithTheirMacros) {
  HLSLProgram p;
  p.featureLevel = Level_11_0;
  p.stage = HLSLStage::Pixel;
  p.code = "text";
  ASSERT_TRUE(build(p));
  EXPECT_EQ(p.bytecode, "ps_5_0|text");
  EXPECT_EQ(lastFlags_, 0x48800u);
  EXPECT_EQ(lastEntry_, "main");
  // Compared as a vector, so the order of the macros matters too.
  const std::vector<std::pair<std::string, std::string>> ps = {{"STAGE_PS", "1"}, {"PS", "main"}};
  EXPECT_EQ(lastMacros_, ps);

  const uint64_t id = freshId();
  ASSERT_TRUE(buildHLSL(id, "text", Level_11_0));
  const std::vector<std::pair<std::string, std::string>> vs = {{"STAGE_VS", "1"}, {"VS", "main"}};
  std::string v, f;
  ASSERT_TRUE(cachedHLSL(id, Level_11_0, &v, &f));
  EXPECT_EQ(v, "vs_5_0|text");
  EXPECT_EQ(f, "ps_5_0|text");
}

TEST_F(HLSLCache, SecondRendererGetsCodeUncompiled) {
  const uint64_t id = freshId();
  std::string v, f;
  EXPECT_FALSE(cachedHLSL(id, Level_11_0, &v, &f));
  ASSERT_TRUE(buildHLSL(id, "shared", Level_11_0));
  const int compiled = calls_;
  // One compile for each stage.
  EXPECT_EQ(compiled, 2);
  ASSERT_TRUE(cachedHLSL(id, Level_11_0, &v, &f));  // another renderer, same level
  EXPECT_EQ(calls_, compiled);
  EXPECT_EQ(f, "ps_5_0|shared");
}

TEST_F(HLSLCache, LevelsWithOtherProfilesGetTheirOwnEntries) {
  const uint64_t id = freshId();
  ASSERT_TRUE(buildHLSL(id, "t", Level_9_3));
  std::string v, f;
  // 12.0 must not receive the 9.3 code: its pipeline would reject it.
  EXPECT_FALSE(cachedHLSL(id, Level_12_0, &v, &f));
  ASSERT_TRUE(buildHLSL(id, "t", Level_12_0));
  ASSERT_TRUE(cachedHLSL(id, Level_12_0, &v, &f));
  EXPECT_EQ(f, "ps_5_0|t");
  // Building for 12.0 must not have replaced the entry made for 9.3.
  ASSERT_TRUE(cachedHLSL(id, Level_9_3, &v, &f));
  EXPECT_EQ(f, "ps_4_0_level_9_3|t");
  // Levels of the same profile share the entry.
  EXPECT_TRUE(cachedHLSL(id, Level_11_1, &v, &f));
}

TEST_F(HLSLCache, FailuresAreLoggedOnceAndNotCompiledAgain) {
  struct Case {
    const char* what;
    const char* text;
    // The vertex stage is compiled first and a failure ends the build. FAIL_VS and WARN therefore
    // stop after 1 call, while FAIL_PS needs 2.
    int compiles;  // on the first attempt
    const char* logged;
  };
  const Case cases[] = {
      {"syntax error", "FAIL_VS", 1, "D3DCompile error: (1,1): error X3000: syntax error"},
      {"vertex only", "FAIL_PS", 2, "D3DCompile error: (1,1): error X3000"},
      {"warning as error", "WARN", 1, "warning as error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t id = freshId();
    // All cases run in one fixture, so the count starts again for each.
    calls_ = 0;
    {
      test::LogCapture log;
      EXPECT_FALSE(buildHLSL(id, c.text, Level_11_0));
      EXPECT_EQ(calls_, c.compiles);
      EXPECT_EQ(log.containing(c.logged).size(), 1u);
      EXPECT_EQ(log.containing("D3DCompile ERROR@").size(), 1u);  // the failed call with its tag
    }
    // Filled beforehand to show that a miss leaves the output alone.
    std::string v = "untouched", f = "untouched";
    EXPECT_FALSE(cachedHLSL(id, Level_11_0, &v, &f));
    EXPECT_EQ(v, "untouched");
    {
      test::LogCapture log;
      // Same id, text and profile as before: the remembered failure answers, with no compile and
      // no new log line.
      EXPECT_FALSE(buildHLSL(id, c.text, Level_11_0));  // the next frame
      EXPECT_EQ(calls_, c.compiles);
      EXPECT_TRUE(log.containing("D3DCompile").empty());
    }
    // A changed text for the same id, or another profile, is compiled.
    EXPECT_TRUE(buildHLSL(id, "fixed", Level_11_0));
    // Level 10.1 compiles as 4_1, so the failure remembered for 5_0 does not cover it.
    EXPECT_FALSE(buildHLSL(id, c.text, Level_10_1));
    // First failure, then two stages of the fixed text, then the failure under the other profile:
    // 1 + 2 + 1 = 4 for the syntax error, 2 + 2 + 2 = 6 for FAIL_PS.
    EXPECT_EQ(calls_, c.compiles + 2 + c.compiles);
  }
}

TEST_F(HLSLCache, ElapsedTimeIsLoggedAtLevelAll) {
  test::LogCapture log(abi::LogLevel::All);
  ASSERT_TRUE(buildHLSL(freshId(), "timed", Level_11_0));
  const auto lines = log.containing("build hlsl elapsed: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, abi::LogLevel::All);
  const std::string& text = lines[0].second;
  // Points just past the colon and space, where the number has to begin.
  const size_t digits = text.find(": ") + 2;
  const size_t unit = text.find("us", digits);
  ASSERT_NE(unit, std::string::npos) << text;
  EXPECT_GT(unit, digits) << text;
  // The first character that is not a digit must be the unit itself, so "123us" passes while
  // "1.5us" or "123 us" fails.
  EXPECT_EQ(text.find_first_not_of("0123456789", digits), unit) << text;
}

TEST(HLSLSystemCompiler, MissingCompilerFailsWithItsReason) {
  const SystemHLSLCompiler& system = systemHLSLCompiler();
  // Only a system without the compiler can show this failure, so the test skips elsewhere.
  if (system.compile) GTEST_SKIP() << "this system has a compiler";
  test::LogCapture log;
  HLSLProgram p;
  p.code = "x";
  EXPECT_FALSE(build(p));
  EXPECT_EQ(log.containing("d3dcompiler dll is not available").size(), 1u);
}

}  // namespace
}  // namespace zel
