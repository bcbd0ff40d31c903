/*
 * Checks how Dolby Vision and camera raw metadata show up in a ShaderGenerator: in its source
 * text, in the bits of its id and in its uniform nodes. The tests feed it records from doviRecord
 * and rawRecord, or just a pixel format, then read these results back. Structure and values are
 * tested apart: text and id are read after a build, while drainNames lists the uniforms that a new
 * frame has marked for upload. Tests of marking therefore drain once first, so that the next list
 * holds only what the following setter changed.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "render/shader/shader_generator.h"
#include "tests/render/shader_cases.h"

namespace zel {
namespace {

using namespace zel::test;

// Collects the names of the uniforms waiting for upload, in the order reported. The callback gets
// a run of c adjacent nodes, hence the inner loop. Calling it also uses up the marks: a second
// call without a change in between gives an empty list.
std::vector<std::string> drainNames(ShaderGenerator& g) {
  std::vector<std::string> names;
  g.updateUniforms([&](const UniformNode* n, int c) {
    for (int i = 0; i < c; ++i) names.push_back(n[i].name());
    return true;
  });
  return names;
}

TEST(DolbyVision, MmrTextOnlyWithMmrPieces) {
  for (bool mmr : {false, true}) {
    const DolbyVisionDynamicMetadata d = doviRecord(mmr);
    ShaderGenerator g;
    setUp(g, {abi::p010le, doviColor(&d), outPq()});
    const std::string s = g.source();
    EXPECT_EQ(s.find("#define DV_RESHAPE_MMR  2") != std::string::npos, mmr);
    EXPECT_EQ(s.find("reshape_mmr") != std::string::npos, mmr);
    EXPECT_EQ(s.find("mmr_data") != std::string::npos, mmr);
    EXPECT_NE(s.find("channel_coeffs"), std::string::npos);
    UniformNode* curves = uniform(g, "curves");
    ASSERT_NE(curves, nullptr);
    // A curve node has only pivots_data and coeffs_data for polynomial pieces; the MMR pieces add
    // five more children, so the uniform layout changes together with the text.
    EXPECT_EQ((*curves)[0].childCount(), mmr ? 7 : 2);
  }
}

TEST(DolbyVision, PivotValuesAndCoefficients) {
  const DolbyVisionDynamicMetadata d = doviRecord(false);
  ShaderGenerator g;
  setUp(g, {abi::p010le, doviColor(&d), outPq()});
  UniformNode& c0 = (*uniform(g, "curves"))[0];
  UniformNode& pivots = c0.find("pivots_data");
  EXPECT_NEAR(pivots[0].floats()[0], 512.0f / 1023, 1e-6);
  // The record has one real pivot. The other six hold 1e9, which no normalised sample reaches, so
  // a search by "s < pivot" can only end in piece 0 or 1.
  for (int i = 1; i < 7; ++i) EXPECT_EQ(pivots[i].floats()[0], 1e9f);
  UniformNode& coeffs = c0.find("coeffs_data");
  EXPECT_FLOAT_EQ(coeffs[0].floats()[1], 1.0f);
  EXPECT_FLOAT_EQ(coeffs[1].floats()[0], 1.0f / 16);
  // The colour matrix carries the metadata's matrix with its offset folded into the translation.
  const float* m = g.colorMatrix();
  // The matrix is stored by columns, so row r of column c is m[r + 4 * c]: m[8] is Cr's share of
  // red and m[12] red's translation, here -(0.0626 + 0.7882), about -0.851.
  EXPECT_NEAR(m[0 + 4 * 2], 1.5748f, 1e-6);
  EXPECT_NEAR(m[12], -(64.0 / 1023 + 1.5748 * 512.0 / 1023), 1e-6);
}

// A valid record goes in first, so the zero id bits and the missing curves node prove that a bad
// one also removes the state left by its predecessor.
TEST(DolbyVision, InvalidRecordsAreIgnoredAndClearTheCopy) {
  DolbyVisionDynamicMetadata tooMany = doviRecord(false);
  tooMany.dovi.curves[1].pivotCount = 10;
  DolbyVisionDynamicMetadata badMethod = doviRecord(false);
  badMethod.dovi.curves[2].mappingMethod[0] = 2;
  for (const DolbyVisionDynamicMetadata* bad : {&tooMany, &badMethod}) {
    const DolbyVisionDynamicMetadata good = doviRecord(false);
    ShaderGenerator g;
    setUp(g, {abi::p010le, doviColor(&good), outPq()});
    EXPECT_EQ(g.id() >> 28 & 7, 1u);
    g.setFrameColor(doviColor(bad));
    g.build();
    EXPECT_EQ(g.id() >> 28 & 7, 0u);
    EXPECT_EQ(uniform(g, "curves"), nullptr);
  }
}

TEST(DolbyVision, ATypeOneRecordWithoutPayloadIsNotDolbyVision) {
  const abi::HDRDynamicMetadata headerOnly{1};  // what frames carry today
  ShaderColor c = color(CP::BT2100, CT::PQ, CM::RGB, CR::Full);
  c.hdr.dynamic = &headerOnly;
  ShaderGenerator g;
  setUp(g, {abi::p010le, c, outPq()});
  EXPECT_EQ(g.id() >> 28 & 7, 0u);
  EXPECT_EQ(uniform(g, "curves"), nullptr);
}

TEST(ShaderGeneratorInput, OddValuesGiveTextNotCrashes) {
  ShaderGenerator fresh;  // nothing set: invalid format, default colours
  fresh.build();
  EXPECT_FALSE(fresh.source().empty());
  EXPECT_EQ(fresh.uniformData(UniformLayout::HLSL).size(), 64u);

  DolbyVisionDynamicMetadata noDepth = doviRecord(false);
  noDepth.dovi.blBitDepth = 0;  // would divide by zero for the pivot range
  DolbyVisionDynamicMetadata hugeDenominator = doviRecord(false);
  hugeDenominator.dovi.coefLog2Denom = 200;
  for (const DolbyVisionDynamicMetadata* d : {&noDepth, &hugeDenominator}) {
    ShaderGenerator g;
    setUp(g, {abi::p010le, doviColor(d), outPq()});
    EXPECT_EQ(g.id() >> 28 & 7, 0u);
  }

  ShaderGenerator g;
  const abi::RawMetadata raw = rawRecord();
  g.setFormat(abi::bayer_rggb16le).setUISampler(4000);
  g.setRawMetadata(&raw, nullptr);
  ShaderColor nan = pq2100();
  nan.hdr.mastering.maxLuminance = NAN;
  g.setFrameColor(nan).setSignalPeak(NAN).setHue(NAN).setSaturation(INFINITY);
  g.build();
  EXPECT_FALSE(g.source().empty());
  const UniformNode* black = uniform(g, "raw");
  ASSERT_NE(black, nullptr);
}

TEST(DolbyVision, RepeatsMarkNothingAndAGapRewrites) {
  const DolbyVisionDynamicMetadata d = doviRecord(false);
  ShaderGenerator g;
  setUp(g, {abi::p010le, doviColor(&d), outPq()});
  drainNames(g);
  g.setFrameColor(doviColor(&d));  // identical frame
  EXPECT_TRUE(drainNames(g).empty());

  DolbyVisionDynamicMetadata next = d;
  next.dovi.curves[0].polyCoef[1][0] += 1000;
  g.setFrameColor(doviColor(&next));
  EXPECT_EQ(drainNames(g), std::vector<std::string>{"curves"});

  // The frame without metadata replaces the colour matrix, so the matrix has to be uploaded again
  // when Dolby Vision returns, even though the curves equal the last ones sent.
  ShaderColor none = doviColor(&d);
  none.hdr.dynamic = nullptr;
  g.setFrameColor(none);
  g.setFrameColor(doviColor(&next));  // the same curves again after a frame without them
  const std::vector<std::string> names = drainNames(g);
  EXPECT_NE(std::find(names.begin(), names.end(), "u_colorMatrix"), names.end());
  g.build();
  EXPECT_EQ(g.id() >> 28 & 7, 1u);
}

TEST(DolbyVision, OnePlaneRgbFrameConvertsToYcc) {
  const DolbyVisionDynamicMetadata d = doviRecord(false);
  ShaderGenerator g;
  setUp(g, {abi::rgba, doviColor(&d), outPq()});
  EXPECT_NE(uniform(g, "u_rgb2ycc"), nullptr);
  EXPECT_EQ(g.id() >> 26 & 1, 1u);
  EXPECT_NE(g.source().find("vec4 yuva = mul(cb.u_rgb2ycc, c);"), std::string::npos);
}

TEST(CameraRaw, AppearingChangingAndLeaving) {
  ShaderGenerator g;
  bool changed = false;
  const abi::RawMetadata r = rawRecord();
  g.setFormat(abi::bayer_rggb16le).setRawMetadata(&r, &changed);
  EXPECT_TRUE(changed);
  g.build();
  EXPECT_EQ(g.id() >> 36 & 1, 1u);
  EXPECT_NE(g.source().find("cb.raw.blackLevel"), std::string::npos);
  drainNames(g);

  g.setRawMetadata(&r, &changed);
  EXPECT_FALSE(changed);
  EXPECT_TRUE(drainNames(g).empty());

  const abi::RawMetadata brighter = rawRecord(3.0f);
  g.setRawMetadata(&brighter, &changed);
  EXPECT_FALSE(changed);  // values only: no rebuild
  EXPECT_EQ(drainNames(g), std::vector<std::string>{"raw"});

  abi::RawMetadata odd = brighter;
  // A record with this present value counts as no record at all. That is the change reported here,
  // and it is why the null that follows reports none.
  odd.present = 7;
  g.setRawMetadata(&odd, &changed);
  EXPECT_TRUE(changed);
  g.setRawMetadata(nullptr, &changed);
  EXPECT_FALSE(changed);
  g.build();
  EXPECT_EQ(g.id() >> 36 & 1, 0u);
}

// The phase is the position of the red sample in the 2x2 mosaic tile, x first. For GBRG the rows
// are G B and R G, so red sits at x 0, y 1; for BGGR it is at 1, 1.
TEST(CameraRaw, BayerPhases) {
  struct Case {
    abi::PixelFormat f;
    int x, y;
  } cases[] = {{abi::bayer_bggr8, 1, 1}, {abi::bayer_gbrg16le, 0, 1}, {abi::bayer_grbg16be, 1, 0},
               {abi::bayer_rggb8, 0, 0}};
  for (const Case& c : cases) {
    ShaderGenerator g;
    g.setFormat(c.f);
    g.build();
    const UniformNode* p = uniform(g, "u_bayerPhase");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->ints()[0], c.x) << c.f;
    EXPECT_EQ(p->ints()[1], c.y) << c.f;
  }
}

}  // namespace
}  // namespace zel
