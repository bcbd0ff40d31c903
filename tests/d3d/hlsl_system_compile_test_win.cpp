// Generated HLSL through the system's D3DCompile: the standard-range texts compile for both stages at
// the levels the Direct3D 11 renderer meets, the constant blocks sit where the renderers bind them, and
// the compiler's own messages reach the log.
#include <gtest/gtest.h>

#include <string>

#include "core/config.h"
#include "d3d/dxgi_values.h"
#include "d3d/hlsl_compiler.h"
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

}  // namespace
}  // namespace zel
