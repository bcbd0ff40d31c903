#include <gtest/gtest.h>

#include "render/shader/shader_generator.h"
#include "tests/render/shader_cases.h"

namespace zel {
namespace {

using namespace zel::test;

struct TemplateCase {
  const char* what;
  FrameSetup setup;
  const char* begins;  // the text starts with this
  const char* marker;  // a line only the expected template has
};

TEST(ShaderTemplates, TemplateChoiceByLanguageAndLayout) {
  const TemplateCase cases[] = {
      {"alpha layer, one plane, Vulkan", {abi::rgba, sdr709(), outSdr(), ShaderLanguage::VulkanGLSL, true},
       "#define MULTI_COORD\n", "c.a = texture(u_Texture1, texCoord).r;"},
      {"nv12, Vulkan", {abi::nv12, sdr709(), outSdr(), ShaderLanguage::VulkanGLSL}, "#define SEMI_PLANAR\n",
       "texture(u_Texture1, texCoord).g"},
      {"nv12, HLSL", {abi::nv12, sdr709(), outSdr(), ShaderLanguage::HLSL}, "#define SEMI_PLANAR\n",
       "tex1.Sample(ss0, input.TexCoord).g"},
      {"nv12, Metal", {abi::nv12, sdr709(), outSdr(), ShaderLanguage::Metal}, "#define SEMI_PLANAR\n",
       "tex1.sample(texSampler, in.uv).g"},
      {"nv12, GLSL planar", {abi::nv12, sdr709()}, "#define SEMI_PLANAR\n", "PLANE_Y, PLANE_U, PLANE_V"},
      {"yuva420p, HLSL three textures", {abi::yuva420p, sdr709(), outSdr(), ShaderLanguage::HLSL}, "",
       "tex3.Sample(ss0, input.TexCoord1)"},
      {"rgba, HLSL one texture", {abi::rgba, sdr709(), outSdr(), ShaderLanguage::HLSL}, "",
       "    c = mul(cb.u_colorMatrix, c);"},
      {"bayer, GLSL", {abi::bayer_rggb8, sdr709()}, "", "vec4 c = demosaic(v_TexCoords0);"},
  };
  for (const TemplateCase& c : cases) {
    ShaderGenerator g;
    setUp(g, c.setup);
    const std::string s = g.source();
    EXPECT_EQ(s.rfind(c.begins, 0), 0u) << c.what;
    EXPECT_NE(s.find(c.marker), std::string::npos) << c.what << "\n" << s;
  }
}

TEST(ShaderTemplates, InsertedCodeClosesAndReopensTheComment) {
  ShaderGenerator g;
  setUp(g, {abi::p010le, pq2100(1000), outSdr(), ShaderLanguage::HLSL});
  const std::string s = g.source();
  EXPECT_NE(s.find("/****/\n"), std::string::npos);
  EXPECT_EQ(s.find("%rgb_process%"), std::string::npos);
  EXPECT_NE(s.find("%userPostProcess%"), std::string::npos);  // never replaced
  // Every comment opened is closed.
  size_t pos = 0;
  int open = 0;
  while ((pos = s.find("/*", pos)) != std::string::npos) {
    const size_t end = s.find("*/", pos + 2);
    ASSERT_NE(end, std::string::npos) << s.substr(pos, 80);
    ++open;
    pos = end + 2;
  }
  EXPECT_GT(open, 4);
}

}  // namespace
}  // namespace zel
