// Run-time SPIR-V: the application's builder first, shaderc opened at run time next, results cached per id.
// The shaderc module, the builder option and LOG_SHADER's effect are fixed per process, so each case runs in a
// child with its own environment. Linux reaches shaderc through the shim the build makes (SHADERC_LIB).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/render/shader_cases.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "vulkan/spirv_build.h"
#include "zel/global_option.h"

namespace zel {
namespace {

using test::ChildResult;
using test::EnvSetting;

// First word of a SPIR-V module in host byte order; isSpirv() looks for it and the hand-made
// builder words below begin with it.
constexpr uint32_t kSpirvMagic = 0x07230203;

// Checks the shape alone, not the instructions: at least the five-word header (20 bytes), whole
// 32-bit words, and the magic number in front. The word is copied out with memcpy because string
// data need not be aligned for uint32_t.
bool isSpirv(const std::string& bytes) {
  uint32_t magic = 0;
  if (bytes.size() < 20 || bytes.size() % 4) return false;
  std::memcpy(&magic, bytes.data(), 4);
  return magic == kSpirvMagic;
}

size_t linesWith(const test::LogCapture& log, const char* part) { return log.containing(part).size(); }

// Empty when the build has no shim, which the SpirvShaderc fixture takes as its sign to skip.
std::string shimPath() {
#ifdef ZEL_TEST_SHADERC_SHIM
  return ZEL_TEST_SHADERC_SHIM;
#else
  return {};
#endif
}

// Pointing SHADERC_LIB at a file that does not exist keeps shaderc out of the child even on a
// machine that has it installed.
std::string missingPath() { return test::testProgramDirectory() + "no-such-shaderc.so"; }

// Six generated pairs, built and checked; prints how many built, whether all are SPIR-V, and the log counts.
TEST(SpirvBuildChild, DISABLED_Generated) {
  // The capture has to exist before the first build, or that build's lines would be missing from
  // the counts.
  test::LogCapture log;
  const test::FrameSetup setups[] = {
      {abi::nv12, test::sdr709()},
      {abi::yuv420p, test::sdr709()},
      {abi::p010le, test::pq2100(1000)},
      {abi::yuv420p10le, test::hlg2100(), test::outPq()},
      {abi::rgba, test::sdr709(), test::outSdr(), ShaderLanguage::GLSL, true},
      {abi::gray, test::sdr709()},
  };
  int built = 0;
  // Starts true and stays so if nothing builds, so the parent has to check "built" as well as
  // "spirv".
  bool allSpirv = true;
  for (test::FrameSetup s : setups) {
    // Overrides the language of each copied setup; the rgba entry spells out GLSL just to reach
    // the member after it.
    s.language = ShaderLanguage::VulkanGLSL;
    ShaderGenerator g;
    test::setUp(g, s);
    // A pair that fails to build or cannot be found afterwards is left out of the count, so the
    // parent sees a number below 6.
    if (!Vk::buildSpirv(g.id(), "#version 440\n" + g.source(), 0x10000, 0x400000)) continue;
    std::string vertex, fragment;
    if (!Vk::findSpirv(g.id(), &vertex, &fragment)) continue;
    ++built;
    allSpirv = allSpirv && isSpirv(vertex) && isSpirv(fragment);
  }
  test::printChildValue("built", std::to_string(built));
  test::printChildValue("spirv", allSpirv ? "1" : "0");
  test::printChildValue("assembly", std::to_string(linesWith(log, "SPIR-V assembly:\n")));
  // The search text must match the logged line letter for letter, spelling included. Six pairs of
  // two stages give 12 such lines.
  test::printChildValue("status", std::to_string(linesWith(log, "shaderc complie status: success, errors: 0")));
}

// Two builds of one text, with whatever shaderc this process reaches; prints the outcome and the log counts.
TEST(SpirvBuildChild, DISABLED_Plain) {
  const char* integerBuilder = std::getenv("ZEL_TEST_INTEGER_BUILDER");
  // Stores an integer where a function pointer is expected. It must be set before the first build,
  // since the option is fixed for the process from then on.
  if (integerBuilder) abi::SetGlobalOption("shader.builder", int32_t{7});
  test::LogCapture log;
  // One text serves both stages: GLSL_STAGE_VERTEX selects the gl_Position branch, and without it
  // the colour output is written.
  const std::string text = "#version 440\nlayout(location = 0) out vec4 c;\nvoid main() {\n#ifdef GLSL_STAGE_VERTEX\n"
                           "  gl_Position = vec4(0.0);\n#else\n  c = vec4(1.0);\n#endif\n}\n";
  int built = 0;
  // Both rounds use the same id, so the log counts show whether the second call does the work
  // again. Each success adds 1, making 2 the full score.
  for (int i = 0; i < 2; ++i) built += Vk::buildSpirv(0x1234, text, 0x10000, 0x400000);
  test::printChildValue("built", std::to_string(built));
  // Null outputs ask just whether the pair is cached, without fetching the bytes.
  test::printChildValue("cached", Vk::findSpirv(0x1234, nullptr, nullptr) ? "1" : "0");
  test::printChildValue("tries", std::to_string(linesWith(log, "Try to load shaderc runtime")));
  test::printChildValue("notfound", std::to_string(linesWith(log, "shaderc_shared not found")));
  test::printChildValue("status", std::to_string(linesWith(log, "shaderc complie status")));
}

// A text whose vertex stage compiles and whose fragment stage does not: nothing is cached.
TEST(SpirvBuildChild, DISABLED_FragmentFails) {
  test::LogCapture log;
  const std::string text = "#version 440\nvoid main() {\n#ifdef GLSL_STAGE_VERTEX\n  gl_Position = vec4(0.0);\n"
                           "#else\n  undeclared = 1.0;\n#endif\n}\n";
  test::printChildValue("built", Vk::buildSpirv(0x99, text, 0x10000, 0x400000) ? "1" : "0");
  test::printChildValue("cached", Vk::findSpirv(0x99, nullptr, nullptr) ? "1" : "0");
  test::printChildValue("errors", std::to_string(linesWith(log, "shaderc error: ")));
  test::printChildValue("failed", std::to_string(linesWith(log, "shaderc complie status: compilation error")));
}

// The application's builder: what it gives per stage, and what it was called with.
enum class BuilderMode { Good, NullFragment, ZeroCount, NegativeCount };
// The builder is a plain function with no context argument, so the test passes the wanted
// behaviour, and gets its verdict back, through globals.
BuilderMode gMode = BuilderMode::Good;
bool gArgumentsRight = true;
// Bare headers rather than working shaders. The two arrays differ in length (20 and 24 bytes) and
// in the fourth word, so swapped or truncated stages would show in the byte comparison.
const uint32_t kVertexWords[] = {kSpirvMagic, 0x10000, 0, 1, 0};
const uint32_t kFragmentWords[] = {kSpirvMagic, 0x10000, 0, 2, 0, 0};

const void* testBuilder(const char* source, const char* const* macros, int stage, int32_t* byteCount,
                        int32_t reserved) {
  // The vertex stage must get exactly one macro name followed by two null entries; the later
  // entries are read only once the first has matched.
  const bool vertexMacros = macros && macros[0] && std::strcmp(macros[0], "GLSL_STAGE_VERTEX") == 0 && !macros[1] &&
                            !macros[2];
  // The old value is part of the condition, so one wrong call keeps the flag false for the rest of
  // the process. The fragment stage must come with no macro array.
  gArgumentsRight = gArgumentsRight && source && reserved == 0 && (stage == 0 ? vertexMacros : !macros);
  // The vertex stage succeeds in every mode, so a failed build comes from the fragment stage and
  // shows that a good vertex stage is not cached alone.
  if (stage == 0) {
    *byteCount = sizeof(kVertexWords);
    return kVertexWords;
  }
  // Each bad mode breaks one thing: a null pointer comes with a valid count, and a zero or
  // negative count comes with a valid pointer.
  switch (gMode) {
    case BuilderMode::Good: *byteCount = sizeof(kFragmentWords); return kFragmentWords;
    case BuilderMode::NullFragment: *byteCount = sizeof(kFragmentWords); return nullptr;
    case BuilderMode::ZeroCount: *byteCount = 0; return kFragmentWords;
    case BuilderMode::NegativeCount: *byteCount = -4; return kFragmentWords;
  }
  return nullptr;
}

TEST(SpirvBuildChild, DISABLED_Builder) {
  abi::SetGlobalOption("shader.builder", reinterpret_cast<void*>(&testBuilder));
  struct Case {
    BuilderMode mode;
    bool built;
  };
  // Good stays last because the byte check after the loop looks up the last id used.
  const Case cases[] = {{BuilderMode::NullFragment, false},
                        {BuilderMode::ZeroCount, false},
                        {BuilderMode::NegativeCount, false},
                        {BuilderMode::Good, true}};
  std::string outcome;
  uint64_t id = 1;
  for (const Case& c : cases) {
    gMode = c.mode;
    const bool built = Vk::buildSpirv(id, "void main() {}\n", 0x10000, 0x400000);
    // The conditional binds loosest, so "ok " needs both the build result and the cache lookup to
    // equal the expectation. A fresh id per case keeps one case's cache entry from answering for
    // another.
    outcome += built == c.built && Vk::findSpirv(id, nullptr, nullptr) == c.built ? "ok " : "wrong ";
    ++id;
  }
  std::string vertex, fragment;
  // After four cases id is 5, so id - 1 is 4, the Good case.
  Vk::findSpirv(id - 1, &vertex, &fragment);
  // The strings are built with explicit lengths because the words contain zero bytes, at which a
  // C-string comparison would stop.
  const bool bytesKept = vertex == std::string(reinterpret_cast<const char*>(kVertexWords), sizeof(kVertexWords)) &&
                         fragment == std::string(reinterpret_cast<const char*>(kFragmentWords), sizeof(kFragmentWords));
  test::printChildValue("outcome", outcome);
  test::printChildValue("bytes", bytesKept ? "1" : "0");
  test::printChildValue("arguments", gArgumentsRight ? "1" : "0");
}

// Runs one of the disabled child tests by its short name. ZEL_LOG=all is added for each child,
// since the counts depend on the log lines being emitted; env is taken by value so it can be
// extended.
ChildResult runChild(const char* test, std::vector<EnvSetting> env) {
  env.push_back({"ZEL_LOG", "all"});
  return test::runTestInChild(std::string("SpirvBuildChild.DISABLED_") + test, env);
}

TEST(SpirvBuild, StatusNames) {
  const char* names[] = {"success",          "invalid stage",        "compilation error",
                         "internal error",   "no result",            "invalid assembly",
                         "validation error", "transformation error", "configuration error"};
  // The position in the table is the status value; numbers on either side of 0 to 8 must give
  // "unknown".
  for (int i = 0; i < 9; ++i) EXPECT_STREQ(Vk::shadercStatusName(i), names[i]);
  for (int v : {-1, 9, 1000}) EXPECT_STREQ(Vk::shadercStatusName(v), "unknown");
}

TEST(SpirvBuild, BuilderPathGivesTheBuildersBytesAndFailsStagesWithoutBytes) {
  // With shaderc out of reach, the one successful build can come from nothing but the builder.
  const ChildResult r = runChild("Builder", {{"SHADERC_LIB", missingPath()}});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(test::childValue(r.output, "outcome"), "ok ok ok ok ");
  EXPECT_EQ(test::childValue(r.output, "bytes"), "1");
  EXPECT_EQ(test::childValue(r.output, "arguments"), "1");
}

TEST(SpirvBuild, MissingShadercLibIsTheOnlyPathTried) {
  const ChildResult r = runChild("Plain", {{"SHADERC_LIB", missingPath()}});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(test::childValue(r.output, "built"), "0");
  EXPECT_EQ(test::childValue(r.output, "cached"), "0");
  // No "Try to load" line may appear: a set SHADERC_LIB replaces the default search. "notfound" is
  // 2 because the failure is reported again on the second build.
  EXPECT_EQ(test::childValue(r.output, "tries"), "0");
  EXPECT_EQ(test::childValue(r.output, "notfound"), "2");
}

class SpirvShaderc : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so no child is started without a shim.
    if (shimPath().empty()) GTEST_SKIP() << "no shaderc in this build (the Linux build makes a shim)";
  }
};

TEST_F(SpirvShaderc, GeneratedTextsBuildBothStagesAndLogShaderControlsTheAssembly) {
  struct Case {
    const char* logShader;
    const char* assembly;
  };
  // Each value gets its own child. The assembly count goes from 0 to 12, one listing per stage of
  // the six pairs, while the status count stays 12 either way.
  for (const Case& c : {Case{"0", "0"}, Case{"1", "12"}}) {
    SCOPED_TRACE(std::string("LOG_SHADER=") + c.logShader);
    const ChildResult r = runChild("Generated", {{"SHADERC_LIB", shimPath()}, {"LOG_SHADER", c.logShader}});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(test::childValue(r.output, "built"), "6") << r.output;
    EXPECT_EQ(test::childValue(r.output, "spirv"), "1");
    EXPECT_EQ(test::childValue(r.output, "status"), "12");
    EXPECT_EQ(test::childValue(r.output, "assembly"), c.assembly);
  }
}

TEST_F(SpirvShaderc, AnIntegerBuilderOptionFallsToShaderc) {
  const ChildResult r = runChild("Plain", {{"SHADERC_LIB", shimPath()}, {"ZEL_TEST_INTEGER_BUILDER", "1"}});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(test::childValue(r.output, "built"), "2");
  EXPECT_EQ(test::childValue(r.output, "cached"), "1");
  EXPECT_EQ(test::childValue(r.output, "tries"), "0");
  // Two builds of two stages give 4 status lines, so a second build under a cached id compiles
  // again.
  EXPECT_EQ(test::childValue(r.output, "status"), "4");
}

TEST_F(SpirvShaderc, AFailingFragmentStageCachesNothing) {
  const ChildResult r = runChild("FragmentFails", {{"SHADERC_LIB", shimPath()}});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(test::childValue(r.output, "built"), "0");
  EXPECT_EQ(test::childValue(r.output, "cached"), "0");
  // The undeclared name gives one error line and one failed status; the vertex stage adds to
  // neither.
  EXPECT_EQ(test::childValue(r.output, "errors"), "1");
  EXPECT_EQ(test::childValue(r.output, "failed"), "1");
}

}  // namespace
}  // namespace zel
