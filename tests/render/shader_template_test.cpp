/*
 * Checks which shader template is chosen for a language and plane layout, and how the template's
 * text is adapted. The tests build generators from FrameSetup values and search the source for
 * lines that identify a template, for texture declarations and for sampling calls. Ids are
 * compared alongside the text where texture arrays come into play, since a difference in HLSL text
 * must show in the id. The final test covers how generated code is placed into a template's
 * comments.
 */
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
    // rfind with position 0 can match only at the very start, which makes this a prefix test that
    // doesn't scan the whole source.
    EXPECT_EQ(s.rfind(c.begins, 0), 0u) << c.what;
    EXPECT_NE(s.find(c.marker), std::string::npos) << c.what << "\n" << s;
  }
}

// Registers that view a slice of a texture array are declared as arrays and sampled at element 0 (the
// view picks the slice); the others stay 2D. The arrays are part of the id, of HLSL's only.
TEST(ShaderTemplates, ArraySlicesAreDeclaredAndSampledAsArrays) {
  // Bit i of arrays stands for register ti: 0x3 makes t0 and t1 arrays and leaves t2 and t3 as 2D
  // textures.
  struct Case {
    const char* what;
    abi::PixelFormat format;
    bool alphaLayer;
    unsigned arrays;
  };
  const Case cases[] = {
      {"nv12, both planes of one array", abi::nv12, false, 0x3},
      {"yuv420p, three arrays", abi::yuv420p, false, 0x7},
      {"yuva420p, alpha plane uploaded", abi::yuva420p, false, 0x7},
      {"rgba with an alpha layer", abi::rgba, true, 0x1},
      {"p010, luma only", abi::p010le, false, 0x1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameSetup plain{c.format, sdr709(), outSdr(), ShaderLanguage::HLSL, c.alphaLayer};
    FrameSetup sliced = plain;
    sliced.textureArrays = c.arrays;
    ShaderGenerator g2d, garray;
    setUp(g2d, plain);
    setUp(garray, sliced);
    const std::string s = garray.source();
    // All four registers are checked whatever the format uses, so the HLSL text must declare
    // unused ones as well.
    for (int i = 0; i < 4; ++i) {
      const std::string reg = "tex" + std::to_string(i) + " : register(t" + std::to_string(i) + ");";
      const bool array = (c.arrays >> i) & 1;
      // The space after Texture2D matters: without it the search would not tell the two kinds of
      // declaration apart.
      EXPECT_NE(s.find((array ? "Texture2DArray " : "Texture2D ") + reg), std::string::npos) << i << "\n" << s;
      const std::string sampled = "tex" + std::to_string(i) + ".Sample(ss0, ";
      // Visits every sampling call of this register. An array needs a float3 whose third component
      // is the element, a 2D texture takes the coordinate as it is; 7 is the length of "float3(".
      for (size_t at = s.find(sampled); at != std::string::npos; at = s.find(sampled, at + 1))
        EXPECT_EQ(s.compare(at + sampled.size(), 7, "float3(") == 0, array) << s.substr(at, 60);
    }
    EXPECT_EQ(g2d.source().find("Texture2DArray"), std::string::npos);
    EXPECT_NE(g2d.id(), garray.id());
    FrameSetup glsl = sliced;
    glsl.language = ShaderLanguage::VulkanGLSL;
    FrameSetup glsl2d = plain;
    glsl2d.language = ShaderLanguage::VulkanGLSL;
    ShaderGenerator v1, v2;
    setUp(v1, glsl);
    setUp(v2, glsl2d);
    // Vulkan GLSL must ignore the flags: a different id for identical text would only build the
    // same shader twice.
    EXPECT_EQ(v1.id(), v2.id());
    EXPECT_EQ(v1.source(), v2.source());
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
    // Must stop the test: npos + 2 wraps round to 1, and the loop would search the same text again
    // without end.
    ASSERT_NE(end, std::string::npos) << s.substr(pos, 80);
    ++open;
    pos = end + 2;
  }
  // Shows that the scan really met comments; with none found, the loop would pass without checking
  // anything.
  EXPECT_GT(open, 4);
}

}  // namespace
}  // namespace zel
