/*
 * Checks what a ShaderGenerator yields for a given frame, output and shader language: its id,
 * source text, uniforms, signal peaks and colour matrix. A test typically describes a frame in a
 * FrameSetup, hands it to setUp and compares the results with literal values or with a second
 * generator. Setters called afterwards change uniform values, which updateUniforms then hands out
 * as changed nodes. The tests at the end call genericPackedYUVChannelMap and transferKindOf
 * directly, without a generator. Two tests replace process-wide state, the tone mapping setting
 * and the global locale, and put it back themselves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <locale>
#include <regex>
#include <set>

#include "core/config.h"
#include "render/shader/shader_generator.h"
#include "tests/render/shader_cases.h"

namespace zel {
namespace {

using namespace zel::test;

// Keeps the generator's order, so comparing the result with a whole vector checks the order of the
// uniforms as well as their presence.
std::vector<std::string> uniformNames(const ShaderGenerator& g) {
  std::vector<std::string> names;
  for (const UniformNode& n : g.uniforms()) names.push_back(n.name());
  return names;
}

// A plain substring search over the whole text: a match inside a shader comment counts too.
bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

struct IdCase {
  const char* what;
  FrameSetup setup;
  uint64_t id;
};

TEST(ShaderGenerator, ShaderIdsOfTheBuiltInShaderTable) {
  static const DolbyVisionDynamicMetadata poly = doviRecord(false);
  static const DolbyVisionDynamicMetadata mmr = doviRecord(true);
  // The ids are bit fields, as pairs of rows show: HLSL and Vulkan add 0x10 to the GLSL id (0x901
  // becomes 0x911), PQ tone-mapped to SDR holds 1 in the three bits from bit 14 (0x4B81 >> 14 &
  // 7), and MMR adds 0x08000000 to the polynomial Dolby Vision id. They are written as literals so
  // that moving a bit fails here; anything keyed by these ids has to change along with them.
  const IdCase cases[] = {
      {"nv12 BT.709 on the default output", {abi::nv12, sdr709()}, 0x901},
      {"nv12 BT.709, HLSL", {abi::nv12, sdr709(), outSdr(), ShaderLanguage::HLSL}, 0x911},
      {"nv12 BT.709, Vulkan", {abi::nv12, sdr709(), outSdr(), ShaderLanguage::VulkanGLSL}, 0x911},
      {"p010 PQ tone-mapped to SDR", {abi::p010le, pq2100()}, 0x4B81},
      {"p010 PQ tone-mapped to SDR, HLSL", {abi::p010le, pq2100(), outSdr(), ShaderLanguage::HLSL}, 0x4B91},
      {"two-plane Dolby Vision on PQ", {abi::p010le, doviColor(&poly), outPq()}, 0x10001B01},
      {"two-plane Dolby Vision with MMR on PQ", {abi::p010le, doviColor(&mmr), outPq()}, 0x18001B01},
      {"yuva420p alpha", {abi::yuva420p, sdr709()}, 0x903},
      {"yuv420p10le without 16-bit textures", {abi::yuv420p10le, sdr709(), outSdr(), ShaderLanguage::GLSL, false, false}, 0x921},
      {"rgba sRGB", {abi::rgba, color(CP::BT709, CT::sRGB, CM::RGB, CR::Full)}, 0xA02},
  };
  for (const IdCase& c : cases) {
    ShaderGenerator g;
    setUp(g, c.setup);
    EXPECT_EQ(g.id(), c.id) << c.what << std::hex << " got 0x" << g.id();
  }
}

// Stable means that two generators with the same setup agree on id and text; distinct means that
// no two setups in the list share an id.
TEST(ShaderGenerator, IdsAreStableAndDistinct) {
  const abi::RawMetadata raw = rawRecord();
  const FrameSetup setups[] = {
      {abi::nv12, sdr709()},
      {abi::nv12, sdr709(), outSdr(), ShaderLanguage::HLSL},
      // Not yuv420p: GLSL ids do not tell planar from semi-planar (the OpenGL renderer keys that itself),
      // and ids of different languages are never in one cache.
      {abi::yuva420p, sdr709()},
      {abi::yuv420p, sdr709(), outSdr(), ShaderLanguage::GLSL, true},
      {abi::p010le, pq2100()},
      {abi::p010le, pq2100(), outPq()},
      {abi::p010le, hlg2100()},
      {abi::rgba, scrgb()},
      {abi::xyz12le, color(CP::XYZ, CT::XYZ, CM::RGB, CR::Full)},
      {abi::bc3cocgsy, sdr709()},
      {abi::bayer_rggb16le, color(CP::BT709, CT::LINEAR, CM::RGB, CR::Full)},
      {abi::bayer_rggb16le, color(CP::BT709, CT::LINEAR, CM::RGB, CR::Full), outSdr(), ShaderLanguage::GLSL, false, true, &raw},
  };
  std::set<uint64_t> ids;
  for (const FrameSetup& s : setups) {
    ShaderGenerator a, b;
    setUp(a, s);
    setUp(b, s);
    EXPECT_EQ(a.id(), b.id());
    EXPECT_EQ(a.source(), b.source());
    // Building again must start afresh: if text, uniforms or id bits piled up from the first
    // build, a would no longer equal b.
    a.build();  // a second build of the same state
    EXPECT_EQ(a.id(), b.id());
    EXPECT_EQ(a.source(), b.source());
    // insert().second is false when the id is already in the set, so a collision is reported at
    // the setup that caused it.
    EXPECT_TRUE(ids.insert(a.id()).second) << std::hex << a.id();
  }
  EXPECT_EQ(ids.size(), std::size(setups));
}

// With nothing to convert, only the YUV to RGB matrix remains as a uniform and no transfer code is
// written.
TEST(ShaderGenerator, SdrFrameOnDefaultOutputHasNoConversion) {
  ShaderGenerator g;
  setUp(g, {abi::nv12, sdr709()});
  EXPECT_EQ(uniformNames(g), std::vector<std::string>{"u_colorMatrix"});
  const std::string s = g.source();
  EXPECT_FALSE(has(s, "REF_WHITE"));
  EXPECT_FALSE(has(s, "pq_eotf"));
  // The insertion points stay in the text as markers when no code goes in, so their presence shows
  // that nothing was inserted there.
  for (const char* p : {"%before_rgb%", "%rgb_process%", "%userHeader%", "%userFunction%", "%userCBuffer%"})
    EXPECT_TRUE(has(s, p)) << p;

  // Without 16-bit textures a 10-bit sample arrives as two 8-bit channels, each scaled to 0..1,
  // and u_to8 holds the weights that join them. The low byte weighs 255 / 1023 and the high byte
  // 256 times that. Code 1023 is low 255 and high 3: 0.24927 * 1 + 63.812 * 3 / 255 = 1.0.
  ShaderGenerator deep;
  setUp(deep, {abi::yuv420p10le, sdr709(), outSdr(), ShaderLanguage::GLSL, false, false});
  EXPECT_EQ(uniformNames(deep), (std::vector<std::string>{"u_colorMatrix", "u_to8"}));
  EXPECT_NEAR(deep.uniforms()[1].floats()[0], 255.0f / 1023, 1e-6);
  EXPECT_NEAR(deep.uniforms()[1].floats()[1], 256 * 255.0f / 1023, 1e-4);
}

// Peaks are multiples of SDR white at 203 nits, so 1000 nits gives about 4.926. The PQ base is
// 10000 / 203 = 49.261, and the HLG figure equals 12 / 3.17955, the divisor being the
// REF_WHITE_HLG that the locale test finds in the text. The SDR frame has peak 1, equal to the
// output's, and is not tone-mapped.
TEST(ShaderGenerator, SignalPeaksFromContentLightAndMastering) {
  struct Case {
    ShaderColor frame;
    float peak;
    bool toneMapped;
  } cases[] = {
      {pq2100(1000), 1000.0f / 203, true},
      {pq2100(150), 49.261086f, true},  // 150 / 203 does not exceed SDR white: the PQ base stays
      {color(CP::BT2100, CT::PQ, CM::BT2020_NCL, CR::Limited, 0, 600), 600.0f / 203, true},
      {hlg2100(), 3.7741191f, true},
      {sdr709(), 1.0f, false},
  };
  for (const Case& c : cases) {
    ShaderGenerator g;
    setUp(g, {abi::p010le, c.frame});
    EXPECT_NEAR(g.inputSignalPeak(), c.peak, 1e-4);
    EXPECT_FLOAT_EQ(g.outputSignalPeak(), 1.0f);
    EXPECT_EQ(g.toneMapping() != 0, c.toneMapped);
  }
  // A peak set by the caller replaces the one derived from the frame. A negative one is kept as it
  // is and switches tone mapping off, although the same frame is tone-mapped in the loop above.
  ShaderGenerator neg;
  neg.setFormat(abi::p010le).setFrameColor(pq2100(1000)).setSignalPeak(-4.0f);
  neg.build();
  EXPECT_FLOAT_EQ(neg.inputSignalPeak(), -4.0f);
  EXPECT_EQ(neg.toneMapping(), 0);
}

// A 4000 nit PQ frame on an SDR output would otherwise be tone-mapped; the Wide range alone
// prevents it. Both the accessor and the three id bits from bit 14 must say so, because the id has
// to describe the text that was built.
TEST(ShaderGenerator, WideOutputRangeNeverToneMaps) {
  ShaderGenerator g;
  ShaderColor wide = outSdr();
  wide.space.range = CR::Wide;
  setUp(g, {abi::p010le, pq2100(4000), wide});
  EXPECT_EQ(g.toneMapping(), 0);
  EXPECT_EQ((g.id() >> 14) & 7, 0u);
}

// Unspecified primaries are taken as BT.709: no matrix for a BT.709 output, a matrix for BT.2100.
// Bit 7 (0x80) of the id records the conversion and must agree with the use of u_primMatrix in the
// text.
TEST(ShaderGenerator, UnspecifiedPrimariesConvertOnlyToNonBT709) {
  const ShaderColor frame = color(CP::UNSPECIFIED, CT::BT709, CM::BT709, CR::Limited);
  ShaderGenerator to709, to2100;
  setUp(to709, {abi::nv12, frame});
  setUp(to2100, {abi::nv12, frame, color(CP::BT2100, CT::BT709, CM::RGB, CR::Full)});
  EXPECT_EQ(to709.id() & 0x80, 0u);
  EXPECT_EQ(to2100.id() & 0x80, 0x80u);
  EXPECT_TRUE(has(to2100.source(), "cb.u_primMatrix"));
  EXPECT_FALSE(has(to709.source(), "cb.u_primMatrix"));
}

TEST(ShaderGenerator, PictureAdjustments) {
  ShaderGenerator g;
  setUp(g, {abi::rgba, color(CP::BT709, CT::BT709, CM::RGB, CR::Full)});
  // The matrix is stored by columns: the diagonal is at 0, 5, 10 and 15, and the offsets added to
  // red, green and blue are at 12, 13 and 14. Full-range RGB needs no conversion, so it starts as
  // the identity.
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(g.colorMatrix()[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
  // One user matrix: the later call decides.
  g.setColorScale(2, 2, 2).setColorOffset(0.1f, 0.2f, 0.3f);
  EXPECT_FLOAT_EQ(g.colorMatrix()[0], 1.0f);
  EXPECT_FLOAT_EQ(g.colorMatrix()[12], 0.1f);
  EXPECT_FLOAT_EQ(g.colorMatrix()[14], 0.3f);
  // The zero offset puts the user matrix back to neutral first; otherwise its 0.1 would add to the
  // brightness in element 12.
  g.setColorOffset(0, 0, 0).setBrightness(0.25f);
  EXPECT_FLOAT_EQ(g.colorMatrix()[12], 0.25f);
  g.setBrightness(0).setSaturation(-1);  // grey: every row the luma weights
  // Elements 0 and 1 are red's share in the red and green outputs, element 4 is green's share in
  // red. Equal shares in every output are what makes the result grey.
  EXPECT_NEAR(g.colorMatrix()[0], 0.3086f, 1e-6);
  EXPECT_NEAR(g.colorMatrix()[1], 0.3086f, 1e-6);
  EXPECT_NEAR(g.colorMatrix()[4], 0.6094f, 1e-6);
}

TEST(ShaderGenerator, YuvSamplerAndAlphaLayerBits) {
  ShaderGenerator plain, layered;
  plain.setFormat(abi::nv12).setYUVSampler(true).setFrameColor(sdr709());
  layered.setFormat(abi::nv12).setYUVSampler(true).setAlphaLayer(true).setFrameColor(sdr709());
  plain.build();
  layered.build();
  // Bit 31 marks the YUV sampler and bit 32 the alpha layer, so the id must stay 64 bits wide. The
  // shift binds tighter than &, so 3 tests both bits together.
  EXPECT_EQ(plain.id() >> 31 & 1, 1u);
  EXPECT_EQ(layered.id() >> 31 & 3, 3u);
  EXPECT_NE(plain.id(), layered.id());
  // The later of a Bayer format and the UI/YUV sampler setters decides.
  ShaderGenerator g;
  // The Bayer format comes after the sampler setter and therefore clears it; in the opposite order
  // the sampler would win.
  g.setYUVSampler(true).setFormat(abi::bayer_rggb8);
  g.build();
  EXPECT_EQ(g.id() >> 31 & 1, 0u);
}

// updateUniforms returns whether changed nodes were waiting. The callback gets them as one array
// with a count, and its result says whether they were written: false leaves them marked, so the
// next call offers them again. An empty callback clears the marks without writing anything.
TEST(ShaderGenerator, UpdateUniformsDrainsChangedNodes) {
  ShaderGenerator g;
  setUp(g, {abi::p010le, pq2100(1000)});
  const size_t count = g.uniforms().size();
  // Fewer nodes would make the check of the batch size below say little. Right after a build every
  // uniform counts as changed, so the callback must see all of them.
  ASSERT_GT(count, 3u);
  int seen = 0;
  EXPECT_TRUE(g.updateUniforms([&](const UniformNode*, int n) {
    seen = n;
    return false;  // not written: stays marked
  }));
  EXPECT_EQ(seen, static_cast<int>(count));
  EXPECT_TRUE(g.updateUniforms({}));
  EXPECT_FALSE(g.updateUniforms([](const UniformNode*, int) { return true; }));
  // A picture setter marks only the uniform it affects, and does so without a new build.
  g.setHue(0.5f);
  std::vector<std::string> names;
  EXPECT_TRUE(g.updateUniforms([&](const UniformNode* n, int c) {
    for (int i = 0; i < c; ++i) names.push_back(n[i].name());
    return true;
  }));
  EXPECT_EQ(names, std::vector<std::string>{"u_colorMatrix"});
  EXPECT_FALSE(g.updateUniforms([](const UniformNode*, int) { return true; }));
  // NaN compares unequal to everything, itself included, so a comparison with the old value can't
  // find it unchanged.
  g.setHue(NAN);  // NaN always counts as a change
  EXPECT_TRUE(g.updateUniforms({}));
}

// The exact list fails if a uniform is added, dropped or moved. u_to8 is there because 16-bit
// textures are off; u_ScaleA is there for this format with alpha but not for yuv420p10le in the
// SDR test above.
TEST(ShaderGenerator, UniformOrderOfAToneMappedFrame) {
  ShaderGenerator g;
  setUp(g, {abi::yuva420p10le, pq2100(1000), outSdr(), ShaderLanguage::GLSL, false, false});
  EXPECT_EQ(uniformNames(g), (std::vector<std::string>{"u_colorMatrix", "u_to8", "u_ScaleA", "u_sigPeakIn",
                                                        "u_sigPeakOut", "u_primMatrix", "u_GammaOut", "u_SdrWhite"}));
}

TEST(ShaderGenerator, PqToPqWithEqualPeaksEmitsNothingUnlessDolbyVision) {
  ShaderGenerator g;
  setUp(g, {abi::p010le, pq2100(), outPq()});
  const std::string s = g.source();
  EXPECT_FALSE(has(s, "pq_eotf"));
  EXPECT_FALSE(has(s, "REF_WHITE"));
  // HLG on both sides (the section runs for the primaries): the peaks are there without tone mapping.
  ShaderGenerator hlg;
  // Both sides are HLG but the primaries differ, BT.2100 against BT.709, and that is enough to
  // have the conversion section written.
  setUp(hlg, {abi::p010le, hlg2100(), color(CP::BT709, CT::HLG, CM::RGB, CR::Full)});
  EXPECT_EQ(hlg.toneMapping(), 0);
  const std::vector<std::string> names = uniformNames(hlg);
  EXPECT_NE(std::find(names.begin(), names.end(), "u_sigPeakIn"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "u_sigPeakOut"), names.end());
}

// HLSL takes expression macros where the GLSL texts have helper functions, and no ?: or per-pixel exp,
// which older HLSL compilers reject; the HLG system gain, which depends on uniforms only, is a uniform there.
TEST(ShaderGenerator, HlslTakesMacrosWhereGlslHasHelperFunctions) {
  struct Case {
    const char* what;
    FrameSetup setup;
    ToneMapping toneMapping;
    const char* helper;  // GLSL's function, HLSL's macro
  };
  const Case cases[] = {
      {"PQ, BT.2390", {abi::p010le, pq2100(1000)}, ToneMapping::BT2390, "tm_pick("},
      {"PQ, Hable", {abi::p010le, pq2100(1000)}, ToneMapping::Hable, "hable("},
      {"PQ, ACES", {abi::p010le, pq2100(1000)}, ToneMapping::ACES, "aces("},
      {"PQ output", {abi::yuv420p10le, sdr709(), outPq()}, ToneMapping::BT2390, "pq_oetf("},
      {"HLG", {abi::yuv420p10le, hlg2100()}, ToneMapping::BT2390, "pq_eotf("},
  };
  // The setting is global to the process and is restored after the loop. Use only EXPECT inside
  // the loop: a failing ASSERT returns from the test at once and would leave the last curve in
  // force for the tests that follow.
  const uint8_t saved = globalConfig().toneMapping.load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    globalConfig().toneMapping.store(static_cast<uint8_t>(c.toneMapping));
    FrameSetup glslSetup = c.setup, hlslSetup = c.setup;
    glslSetup.language = ShaderLanguage::GLSL;
    hlslSetup.language = ShaderLanguage::HLSL;
    ShaderGenerator glsl, hlsl;
    setUp(glsl, glslSetup);
    setUp(hlsl, hlslSetup);
    const std::string g = glsl.source(), h = hlsl.source();
    // Drops the final parenthesis, which is special in a regular expression; the pattern below
    // adds an escaped one. "hable(" becomes "hable".
    const std::string name(c.helper, std::strlen(c.helper) - 1);
    EXPECT_TRUE(std::regex_search(g, std::regex("\\n(float|vec3|vec4) " + name + "\\([^)]*\\) \\{")));
    EXPECT_TRUE(has(h, (std::string("#define ") + c.helper).c_str()));
    // Looks for a line that begins with a helper's return type and a lower-case name. float4
    // doesn't match, since a space must follow "float".
    EXPECT_FALSE(std::regex_search(h, std::regex("\\n(float|vec3|vec4|int2|ivec2) [a-z_]+\\(")));
    // Any question mark fails, even one in a shader comment, so the HLSL texts must be worded
    // without them. "exp(" below doesn't match exp2(, which stays allowed.
    EXPECT_FALSE(has(h, "?"));
    EXPECT_FALSE(has(h, "exp("));
    EXPECT_FALSE(has(h, " log("));
    // Clearing 0x10, the bit that HLSL adds, must leave the GLSL id.
    EXPECT_EQ(glsl.id(), hlsl.id() & ~uint64_t{0x10}) << "ids follow the frame, not the text form";
  }
  globalConfig().toneMapping.store(saved);

  ShaderGenerator hlg;
  setUp(hlg, {abi::yuv420p10le, hlg2100(), outSdr(), ShaderLanguage::HLSL});
  // uniform() gives null for a name that isn't there, so this must stop the test before the
  // pointer is used.
  ASSERT_NE(uniform(hlg, "u_hlgGainIn"), nullptr);
  const double peak = uniform(hlg, "u_sigPeakIn")->floats()[0], white = uniform(hlg, "u_SdrWhite")->floats()[0];
  // The expected gain is 1.2 * 1.111^log2(nits / 1000), never below 1, where nits is peak times
  // white. With a peak of 3.774 and white at 203 that is 766 nits, log2(0.766) = -0.384 and a gain
  // of about 1.152.
  EXPECT_NEAR(uniform(hlg, "u_hlgGainIn")->floats()[0],
              std::max(1.0, 1.2 * std::pow(1.111, std::log2(peak * white / 1000.0))), 1e-5);
  ShaderGenerator glslHlg;
  setUp(glslHlg, {abi::yuv420p10le, hlg2100()});
  EXPECT_EQ(uniform(glslHlg, "u_hlgGainIn"), nullptr);
}

// Dolby Vision reshaping and the Bayer demosaic in HLSL: inline, without helper functions, ?:,
// GetDimensions or an array index that is not a number, as the other HLSL texts are.
TEST(ShaderGenerator, HlslDolbyVisionAndBayerAreInline) {
  const DolbyVisionDynamicMetadata poly = doviRecord(false), mmr = doviRecord(true);
  const abi::RawMetadata raw = rawRecord();
  struct Case {
    const char* what;
    FrameSetup setup;
  };
  const ShaderColor linear = color(CP::BT709, CT::LINEAR, CM::RGB, CR::Full);
  Case cases[] = {
      {"dovi polynomial", {abi::p010le, doviColor(&poly), outSdr(), ShaderLanguage::HLSL}},
      {"dovi mmr", {abi::yuv420p10le, doviColor(&mmr), outPq(), ShaderLanguage::HLSL}},
      {"dovi rgb", {abi::rgba, doviColor(&poly), outSdr(), ShaderLanguage::HLSL}},
      {"bayer 8", {abi::bayer_rggb8, linear, outSdr(), ShaderLanguage::HLSL}},
      {"bayer 16 raw", {abi::bayer_bggr16le, linear, outSdr(), ShaderLanguage::HLSL}},
  };
  // Goes by position: index 4 is the raw 16-bit Bayer row. A row inserted before it would hand the
  // record to another case.
  cases[4].setup.raw = &raw;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShaderGenerator g;
    setUp(g, c.setup);
    const std::string h = g.source();
    EXPECT_FALSE(std::regex_search(h, std::regex("\\n(float|vec3|vec4|int2|ivec2) [a-z_]+\\(")));
    EXPECT_FALSE(has(h, "?"));
    EXPECT_FALSE(has(h, "GetDimensions"));
    // Matches a bracket followed by a lower-case letter or underscore, such as [i], and lets [0]
    // pass.
    EXPECT_FALSE(std::regex_search(h, std::regex("\\[[a-z_]+[^\\]]*\\]"))) << "an index that is not a number";
  }
  // The Bayer size is a value: a new size marks the uniform, and no rebuild is needed.
  ShaderGenerator g;
  g.setBayerSize(64, 32);
  setUp(g, {abi::bayer_rggb8, linear, outSdr(), ShaderLanguage::HLSL});
  UniformNode* size = uniform(g, "u_bayerSize");
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->floats()[0], 64.0f);
  EXPECT_EQ(size->floats()[1], 32.0f);
  const uint64_t id = g.id();
  // Drains the marks left by the build, so that the next call reports only what the new size
  // changed.
  g.updateUniforms({});
  g.setBayerSize(640, 480);
  std::vector<std::string> names;
  g.updateUniforms([&](const UniformNode* n, int count) {
    for (int i = 0; i < count; ++i) names.push_back(n[i].name());
    return true;
  });
  EXPECT_EQ(names, std::vector<std::string>{"u_bayerSize"});
  EXPECT_EQ(uniform(g, "u_bayerSize")->floats()[0], 640.0f);
  // The size must stay out of the id, or every new frame size would need its own shader.
  EXPECT_EQ(g.id(), id);
  ShaderGenerator glsl;
  setUp(glsl, {abi::bayer_rggb8, linear});
  EXPECT_EQ(uniform(glsl, "u_bayerSize"), nullptr) << "GLSL asks its texture";
}

TEST(ShaderGenerator, ScRgbIsNotClampedAndLinearOutputIsNotEncoded) {
  ShaderGenerator g;
  setUp(g, {abi::rgbaf16le, scrgb(), color(CP::BT709, CT::LINEAR, CM::RGB, CR::Full)});
  const std::string s = g.source();
  EXPECT_FALSE(has(s, "c.rgb = clamp(c.rgb, 0.0, 1.0);"));
  EXPECT_TRUE(has(s, "80.0 / cb.u_SdrWhite"));
  EXPECT_FALSE(has(s, "from linear light"));
}

// Makes streams that use the locale write 0.5 as "0,5", which would break shader source.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(ShaderGenerator, NumbersIgnoreTheProcessLocale) {
  // The locale owns the facet and deletes it, so the new here needs no delete.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  ShaderGenerator g;
  setUp(g, {abi::p010le, hlg2100()});
  // Fetched while the comma locale is still in force, so text formatted this late is covered too.
  // The old locale comes back before the checks.
  const std::string s = g.source();
  std::locale::global(previous);
  // Also catches two plain numbers separated by a comma without a space, so the shader texts must
  // put a space after commas.
  EXPECT_FALSE(std::regex_search(s, std::regex("[0-9],[0-9]")));
  EXPECT_TRUE(has(s, "#define REF_WHITE 203.000000"));
  EXPECT_TRUE(has(s, "#define PQ_M1 0.1593017578125"));
  EXPECT_TRUE(has(s, "#define REF_WHITE_HLG 3.179550"));
}

// The map is indexed [output + 4 * sampled channel]. One RGBA texel of uyvy422 holds U, Y, V, Y
// for two pixels, so Y is the mean of G and A while U and V are taken whole. A format that isn't
// packed YUV, such as nv12, returns false.
TEST(ShaderGenerator, GenericPackedYuvMaps) {
  float m[16];
  ASSERT_TRUE(genericPackedYUVChannelMap(abi::uyvy422, m));
  EXPECT_FLOAT_EQ(m[0 + 4 * 1], 0.5f);  // Y from G
  EXPECT_FLOAT_EQ(m[0 + 4 * 3], 0.5f);  // and A
  EXPECT_FLOAT_EQ(m[1 + 4 * 0], 1.0f);  // U from R
  EXPECT_FLOAT_EQ(m[2 + 4 * 2], 1.0f);  // V from B
  EXPECT_FLOAT_EQ(m[3 + 4 * 3], 1.0f);
  ASSERT_TRUE(genericPackedYUVChannelMap(abi::yvyu422, m));
  EXPECT_FLOAT_EQ(m[1 + 4 * 3], 1.0f);  // U from A
  EXPECT_FLOAT_EQ(m[2 + 4 * 1], 1.0f);  // V from G
  EXPECT_FALSE(genericPackedYUVChannelMap(abi::nv12, m));
}

// An explicit transfer decides by itself, but BT709 or UNSPECIFIED lets the primaries choose:
// BT2100 and P3_D65 give gamma 2.4, DCI_P3 gives 2.6 and BWG gives the BFG curve. Kinds other than
// Gamma report a gamma of 0.
TEST(ShaderGenerator, TransferKinds) {
  struct Case {
    CP p;
    CT t;
    TransferKind kind;
    float gamma;
  } cases[] = {
      {CP::BT709, CT::GAMMA22, TransferKind::Gamma, 2.2f}, {CP::BT709, CT::GAMMA28, TransferKind::Gamma, 2.8f},
      {CP::BT709, CT::LINEAR, TransferKind::Linear, 0},    {CP::BT709, CT::sRGB, TransferKind::SRGB, 0},
      {CP::BT709, CT::PQ, TransferKind::PQ, 0},            {CP::BT709, CT::XYZ, TransferKind::Gamma, 2.6f},
      {CP::BT709, CT::HLG, TransferKind::HLG, 0},          {CP::BT709, CT::scRGBLinear, TransferKind::SCRGB, 0},
      {CP::BT709, CT::BFG, TransferKind::BFG, 0},          {CP::BT2100, CT::BT709, TransferKind::Gamma, 2.4f},
      {CP::P3_D65, CT::UNSPECIFIED, TransferKind::Gamma, 2.4f}, {CP::DCI_P3, CT::BT709, TransferKind::Gamma, 2.6f},
      {CP::BWG, CT::BT709, TransferKind::BFG, 0},          {CP::BT709, CT::SMPTE170M, TransferKind::Gamma, 2.2f},
  };
  for (const Case& c : cases) {
    const TransferInfo t = transferKindOf({c.p, c.t, CM::RGB, CR::Full});
    EXPECT_EQ(t.kind, c.kind) << static_cast<int>(c.t);
    EXPECT_FLOAT_EQ(t.gamma, c.gamma) << static_cast<int>(c.t);
  }
}

}  // namespace
}  // namespace zel
