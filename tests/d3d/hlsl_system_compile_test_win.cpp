// Generated HLSL through the system's D3DCompile: the standard-range texts compile for both stages at
// the levels the Direct3D 11 renderer meets, the constant blocks sit where the renderers bind them, and
// the compiler's own messages reach the log.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "d3d/dxgi_values.h"
#include "d3d/hlsl_compiler.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "tests/render/shader_cases.h"

namespace zel {
namespace {

using namespace zel::d3d;
using namespace zel::test;

class HLSLSystemCompile : public ::testing::Test {
 protected:
  void SetUp() override {
    setHLSLCompileEntry(nullptr);
    if (!systemHLSLCompiler().compile) GTEST_SKIP() << systemHLSLCompiler().missing;
  }
};

TEST_F(HLSLSystemCompile, StandardRangeTextsBuildAtEveryLevel) {
  struct Case {
    const char* what;
    FrameSetup setup;
  };
  const Case cases[] = {
      {"yuv420p", {abi::yuv420p, sdr709(), outSdr(), ShaderLanguage::HLSL}},
      {"nv12", {abi::nv12, sdr709(), outSdr(), ShaderLanguage::HLSL}},
      {"p010", {abi::p010le, sdr709(), outSdr(), ShaderLanguage::HLSL}},
      {"rgba", {abi::rgba, sdr709(), outSdr(), ShaderLanguage::HLSL}},
      {"yuva420p", {abi::yuva420p, sdr709(), outSdr(), ShaderLanguage::HLSL}},
      {"rgba alpha layer", {abi::rgba, sdr709(), outSdr(), ShaderLanguage::HLSL, true}},
  };
  for (const Case& c : cases) {
    ShaderGenerator g;
    setUp(g, c.setup);
    const std::string text = g.source();
    for (uint32_t level : {Level_11_0, Level_10_1, Level_9_3}) {
      SCOPED_TRACE(std::string(c.what) + " at " + shaderProfile(1, level, 0));
      test::LogCapture log;
      ASSERT_TRUE(buildHLSL(g.id(), text, level)) << text;
      std::string vertex, pixel;
      ASSERT_TRUE(cachedHLSL(g.id(), level, &vertex, &pixel));
      EXPECT_FALSE(vertex.empty());
      EXPECT_FALSE(pixel.empty());
      EXPECT_NE(vertex, pixel);
      EXPECT_TRUE(log.containing("D3DCompile").empty());
    }
  }
}

// Texts sampling slices of texture arrays, at the levels that have texture arrays.
TEST_F(HLSLSystemCompile, TextureArraySliceTextsBuild) {
  struct Case {
    const char* what;
    abi::PixelFormat format;
    bool alphaLayer;
    unsigned arrays;
  };
  const Case cases[] = {{"nv12", abi::nv12, false, 0x3}, {"yuv420p", abi::yuv420p, false, 0x7},
                        {"yuva420p", abi::yuva420p, false, 0x7}, {"rgba alpha layer", abi::rgba, true, 0x1}};
  uint64_t id = 0x7e58000000000000ull;  // ids of the test's own: the renderers' tests find their texts uncached
  for (const Case& c : cases) {
    ShaderGenerator g;
    FrameSetup s{c.format, sdr709(), outSdr(), ShaderLanguage::HLSL, c.alphaLayer};
    s.textureArrays = c.arrays;
    setUp(g, s);
    for (uint32_t level : {Level_11_0, Level_10_1}) {
      SCOPED_TRACE(std::string(c.what) + " at " + shaderProfile(1, level, 0));
      test::LogCapture log;
      EXPECT_TRUE(buildHLSL(++id, g.source(), level)) << g.source();
      for (const auto& line : log.containing("D3DCompile")) ADD_FAILURE() << line.second;
    }
  }
}

// The transfer curves and tone-mapping operators come as expression macros in HLSL, without ?: and
// without a per-pixel exp, which the compilers of older runtimes reject.
TEST_F(HLSLSystemCompile, ToneMappedAndHdrTextsBuild) {
  struct Case {
    const char* what;
    FrameSetup setup;
    ToneMapping toneMapping;
  };
  const ShaderLanguage hlsl = ShaderLanguage::HLSL;
  const Case cases[] = {
      {"PQ to SDR, BT.2390", {abi::p010le, pq2100(1000), outSdr(), hlsl}, ToneMapping::BT2390},
      {"PQ to SDR, Hable", {abi::p010le, pq2100(1000), outSdr(), hlsl}, ToneMapping::Hable},
      {"PQ to SDR, ACES", {abi::p010le, pq2100(1000), outSdr(), hlsl}, ToneMapping::ACES},
      {"PQ to PQ", {abi::yuv420p10le, pq2100(1000), outPq(), hlsl}, ToneMapping::BT2390},
      {"HLG to SDR", {abi::yuv420p10le, hlg2100(), outSdr(), hlsl}, ToneMapping::BT2390},
      {"scRGB to SDR", {abi::rgba, scrgb(), outSdr(), hlsl}, ToneMapping::BT2390},
  };
  const uint8_t saved = globalConfig().toneMapping.load();
  for (const Case& c : cases) {
    globalConfig().toneMapping.store(static_cast<uint8_t>(c.toneMapping));
    ShaderGenerator g;
    setUp(g, c.setup);
    const std::string text = g.source();
    for (uint32_t level : {Level_11_0, Level_10_1}) {
      SCOPED_TRACE(std::string(c.what) + " at " + shaderProfile(1, level, 0));
      test::LogCapture log;
      EXPECT_TRUE(buildHLSL(g.id(), text, level)) << text;
      EXPECT_TRUE(cachedHLSL(g.id(), level, nullptr, nullptr));
      for (const auto& line : log.containing("D3DCompile")) ADD_FAILURE() << line.second;
    }
  }
  globalConfig().toneMapping.store(saved);
}

TEST_F(HLSLSystemCompile, SyntaxErrorLogsTheCompilersMessage) {
  test::LogCapture log;
  EXPECT_FALSE(buildHLSL(0x5e5e5e5eull, "float4 main( : SV_Target { return 0; }", Level_11_0));
  const auto lines = log.containing("D3DCompile error: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_GT(lines[0].second.size(), std::string("D3DCompile error: ").size());
  EXPECT_FALSE(cachedHLSL(0x5e5e5e5eull, Level_11_0, nullptr, nullptr));
}

TEST_F(HLSLSystemCompile, VertexOnlyTextStoresNothing) {
  const std::string text =
      "float4 VS(float4 p : POSITION) : SV_POSITION { return p; }\n"
      "#ifdef STAGE_PS\nfloat4 PS( : SV_Target { return 1; }\n#endif\n";
  test::LogCapture log;
  EXPECT_FALSE(buildHLSL(0x5e5e5e5full, text, Level_11_0));
  EXPECT_EQ(log.containing("D3DCompile error: ").size(), 1u);
  EXPECT_FALSE(cachedHLSL(0x5e5e5e5full, Level_11_0, nullptr, nullptr));
}

// The HLSL text of every case of the generator's table through the system's compiler at 11.0, 10.1 and 9.3.
// A text can end the process inside the compiler, so children compile them, each case recorded before
// it is tried: a child that ends names its case, and the next child goes on after it.
struct TableOutcome {
  std::map<int, std::string> labels;
  std::map<int, std::vector<std::string>> results;  // per level: "ok" or the compiler's first line
  std::set<int> aborted;
};

TableOutcome runTable() {
  TableOutcome outcome;
  const std::string record =
      (std::filesystem::temp_directory_path() / ("zel_hlsl_table_" + std::to_string(GetCurrentProcessId()) + ".txt"))
          .string();
  int from = 0;
  for (int child = 0; child < 40; ++child) {
    std::filesystem::remove(record);
    const test::ChildResult r = test::runTestInChild(
        "HLSLSystemCompileChild.DISABLED_Table", {{"ZEL_TEST_HLSL_FROM", std::to_string(from)}, {"ZEL_TEST_HLSL_RECORD", record}});
    std::ifstream in(record);
    std::string line;
    int last = -1;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string kind;
      int index = -1;
      words >> kind >> index;
      std::string rest;
      std::getline(words, rest);
      if (kind == "B") {
        outcome.labels[index] = rest.substr(rest.empty() ? 0 : 1);
        last = index;
      } else if (kind == "E") {
        outcome.results[index].push_back(rest.substr(rest.empty() ? 0 : 1));
      }
    }
    if (r.exitCode == 0 || last < 0) break;
    outcome.aborted.insert(last);
    from = last + 1;
  }
  std::filesystem::remove(record);
  return outcome;
}

// Every text builds at every level, Dolby Vision's and Bayer's too (inline, without helper functions, ?: or
// GetDimensions).
TEST_F(HLSLSystemCompile, EveryTableTextAtEveryLevel) {
  const TableOutcome outcome = runTable();
  ASSERT_GT(outcome.labels.size(), 100u);
  for (const auto& [index, label] : outcome.labels) {
    SCOPED_TRACE(label);
    EXPECT_EQ(outcome.aborted.count(index), 0u) << "the compiler ended the process";
    const auto it = outcome.results.find(index);
    ASSERT_NE(it, outcome.results.end());
    ASSERT_EQ(it->second.size(), 3u);
    for (const std::string& result : it->second) EXPECT_EQ(result, "ok");
  }
}

TEST(HLSLSystemCompileChild, DISABLED_Table) {
  setHLSLCompileEntry(nullptr);
  if (!systemHLSLCompiler().compile) GTEST_SKIP() << systemHLSLCompiler().missing;
  const char* fromText = std::getenv("ZEL_TEST_HLSL_FROM");
  const char* recordPath = std::getenv("ZEL_TEST_HLSL_RECORD");
  ASSERT_NE(recordPath, nullptr);
  const int from = fromText ? std::atoi(fromText) : 0;
  std::ofstream record(recordPath, std::ios::app);
  std::set<std::string> seen;
  int index = 0;
  forEachShaderTableCase([&](const std::string& label, ShaderGenerator& g, const FrameSetup& s) {
    FrameSetup hlsl = s;
    hlsl.language = ShaderLanguage::HLSL;
    setUp(g, hlsl);
    const std::string text = g.source();
    if (!seen.insert(text).second) return;
    const int i = index++;
    if (i < from) return;
    record << "B " << i << " " << label << std::endl;  // flushed: the next step may end the process
    int l = 0;
    for (uint32_t level : {Level_11_0, Level_10_1, Level_9_3}) {
      test::LogCapture log;
      const uint64_t id = 0x7e57000000000000ull + static_cast<uint64_t>(i) * 4 + static_cast<uint64_t>(l++);
      const bool ok = buildHLSL(id, text, level);
      std::string first = "ok";
      if (!ok) {
        const auto lines = log.containing("D3DCompile error: ");
        first = lines.empty() ? "failed without a message" : lines[0].second;
        for (char& c : first)
          if (c == '\n' || c == '\r') c = ' ';
      }
      record << "E " << i << " " << first << std::endl;
    }
  });
}

}  // namespace
}  // namespace zel
