// The colour maths of generated shaders evaluated on the CPU: the matrices and uniform values come from
// the generator, the per-pixel steps mirror the shader text's formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "render/shader/shader_generator.h"
#include "tests/render/color_math_mirror.h"
#include "tests/render/shader_cases.h"

namespace zel {
namespace {

using namespace zel::test;

float value(const ShaderGenerator& g, const char* name) {
  const UniformNode* n = uniform(g, name);
  return n ? n->floats()[0] : NAN;
}

TEST(ColorMath, Bt709Limited8BitToRgb) {
  ShaderGenerator g;
  setUp(g, {abi::nv12, sdr709()});
  struct Case {
    int y, cb, cr;
    V3 rgb;
  } cases[] = {
      {16, 128, 128, {0, 0, 0}},
      {235, 128, 128, {1, 1, 1}},
      {126, 128, 128, {0.5023, 0.5023, 0.5023}},
      {63, 102, 240, {1, 0, 0}},
      {173, 42, 26, {0, 1, 0}},
      {32, 240, 118, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    const V3 v = applyColorMatrix(g, c.y / 255.0, c.cb / 255.0, c.cr / 255.0);
    const double tol = c.cb == 128 ? 1e-3 : 6e-3;  // primaries in 8-bit codes are rounded
    EXPECT_NEAR(v.r, c.rgb.r, tol) << c.y;
    EXPECT_NEAR(v.g, c.rgb.g, tol) << c.y;
    EXPECT_NEAR(v.b, c.rgb.b, tol) << c.y;
  }
}

TEST(ColorMath, Pq1000NitsToneMappedToSdr) {
  ShaderGenerator g;
  setUp(g, {abi::p010le, pq2100(1000)});
  ASSERT_NE(g.source().find("sig_pq"), std::string::npos);  // BT.2390 is the default
  const double peakIn = value(g, "u_sigPeakIn"), peakOut = value(g, "u_sigPeakOut");
  const double white = value(g, "u_SdrWhite");
  EXPECT_NEAR(peakIn, 1000.0 / 203, 1e-4);
  EXPECT_FLOAT_EQ(white, 203.0f);
  // The 1000-nit peak ends at white; 10000 nits (code 1.0) is white once the output clamps it.
  for (double nits : {10000.0, 1000.0}) {
    const double lin = pqEotf(pqOetf(nits / 203, 10000 / white), 10000 / white);
    const V3 v = toneMapBt2390({lin, lin, lin}, peakIn, peakOut, white);
    EXPECT_NEAR(std::min(v.r, 1.0), 1.0, 1.0 / 255) << nits;
    if (nits == 1000.0) {
      EXPECT_NEAR(v.r, 1.0, 1.0 / 255);
    }
  }
  // Dark tones stay where they are; the curve never decreases.
  const V3 dark = toneMapBt2390({0.1, 0.1, 0.1}, peakIn, peakOut, white);
  EXPECT_NEAR(dark.r, 0.1, 1.0 / 255);
  double last = 0;
  for (int i = 0; i <= 64; ++i) {
    const double lin = peakIn * i / 64;
    const double out = toneMapBt2390({lin, lin, lin}, peakIn, peakOut, white).r;
    EXPECT_GE(out, last - 1e-9);
    last = out;
  }
  // Black stays black (no 0 / 0).
  EXPECT_EQ(toneMapBt2390({0, 0, 0}, peakIn, peakOut, white).r, 0.0);
}

TEST(ColorMath, ToneMappingJustAboveTheSwitchOffStaysFinite) {
  ShaderGenerator g;
  const ShaderColor frame = color(CP::BT2100, CT::PQ, CM::BT2020_NCL, CR::Limited, 0, 1.002f * 203);
  setUp(g, {abi::p010le, frame});
  ASSERT_NE(g.toneMapping(), 0);
  for (double lin : {0.0, 0.5, 1.0, 1.001, 1.002}) {
    const V3 v = toneMapBt2390({lin, lin * 0.5, lin * 0.25}, g.inputSignalPeak(), g.outputSignalPeak(), 203);
    EXPECT_TRUE(std::isfinite(v.r) && std::isfinite(v.g) && std::isfinite(v.b)) << lin;
    EXPECT_LE(v.r, 1.0 + 1e-3) << lin;
  }
}

// BT.2100's HLG reference white (75 % signal) is 203 cd/m² on a 1000 cd/m² display, 50 % is
// 1000·(1/12)^1.2 ≈ 50.6 cd/m² and full signal is the display's peak: the generator's peak for an HLG
// frame mastered at 1000 nits, its header's constants and the mirror of its HLG text give these figures
// in SDR-white units (203 cd/m² is 1).
TEST(ColorMath, HlgReferenceWhiteIsSdrWhite) {
  ShaderGenerator g;
  ShaderColor frame = hlg2100();
  frame.hdr.contentLight.MaxCLL = 1000;
  setUp(g, {abi::p010le, frame, color(CP::BT2100, CT::LINEAR, CM::RGB, CR::Full)});
  ASSERT_NE(g.source().find("hlgGain"), std::string::npos);
  const double peak = value(g, "u_sigPeakIn"), white = value(g, "u_SdrWhite");
  EXPECT_NEAR(peak * white, 1000.0, 0.01);
  double luma[3] = {};
  ASSERT_EQ(std::sscanf(g.source().c_str() + g.source().find("#define LUMA_COEFFS vec3("),
                        "#define LUMA_COEFFS vec3(%lf, %lf, %lf)", &luma[0], &luma[1], &luma[2]),
            3);
  EXPECT_NEAR(luma[0] + luma[1] + luma[2], 1.0, 1e-4);
  const struct {
    double signal, nits;
  } cases[] = {{0.75, 203.0}, {0.5, 1000.0 * std::pow(1.0 / 12, 1.2)}, {1.0, 1000.0}, {0.0, 0.0}};
  for (const auto& c : cases) {
    const V3 v = hlgToLinear({c.signal, c.signal, c.signal}, peak, white, luma);
    EXPECT_NEAR(v.r * white, c.nits, 0.01 * c.nits + 0.01) << c.signal;
    EXPECT_NEAR(v.g, v.r, 1e-6) << c.signal;
    EXPECT_NEAR(v.b, v.r, 1e-6) << c.signal;
  }
}

// The constants the generator writes into a BFG header, read back from its text.
BfgConstants bfgDefines(const std::string& source) {
  const auto define = [&](const char* name) {
    const size_t at = source.find(std::string("#define ") + name + " ");
    return at == std::string::npos ? NAN : std::atof(source.c_str() + at + std::strlen(name) + 9);
  };
  return {define("BFG_A"), define("BFG_B"), define("BFG_C"), define("BFG_D"), define("BFG_E"), define("BFG_LIN_CUT")};
}

// The two segments of the generator's BFG curve meet at its cuts from both sides (a curve that jumps
// there would band every picture crossing them), and decoding inverts encoding over the whole range.
TEST(ColorMath, BfgCutsMeetFromBothSides) {
  for (const bool asInput : {true, false}) {
    SCOPED_TRACE(asInput ? "BFG frame" : "BFG output");
    ShaderGenerator g;
    const ShaderColor bfg = color(CP::BT709, CT::BFG, CM::RGB, CR::Full);
    setUp(g, asInput ? FrameSetup{abi::rgba64le, bfg} : FrameSetup{abi::rgba64le, sdr709(), bfg});
    ASSERT_NE(g.source().find(asInput ? ") / BFG_D, exp((c.rgb - " : ", BFG_A * log(c.rgb + "), std::string::npos);
    const BfgConstants k = bfgDefines(g.source());
    ASSERT_TRUE(std::isfinite(k.a) && std::isfinite(k.linCut));
    const double eps = 1e-9;
    // Both segments at the cuts: the linear side, the log side.
    EXPECT_NEAR(bfgToLinear(k.logCut() - eps, k), bfgToLinear(k.logCut(), k), 1e-4);
    EXPECT_NEAR(linearToBfg(k.linCut - eps, k), linearToBfg(k.linCut, k), 1e-3);
    EXPECT_NEAR(bfgToLinear(k.logCut() - eps, k), k.linCut, 1e-6);
    EXPECT_NEAR(linearToBfg(k.linCut, k), k.logCut(), 1e-3);
    // Decoding inverts encoding on both segments, and the curve rises.
    double last = -1;
    for (const double lin : {-0.01, 0.0, 0.001, 0.004999, 0.005, 0.005001, 0.18, 1.0, 10.0, 50.0}) {
      const double code = linearToBfg(lin, k);
      EXPECT_NEAR(bfgToLinear(code, k), lin, 1e-4 * std::max(1.0, lin)) << lin;
      EXPECT_GT(code, last) << lin;
      last = code;
    }
  }
}

TEST(ColorMath, DolbyVisionReshapedPixel) {
  const DolbyVisionDynamicMetadata d = doviRecord(false);
  ShaderGenerator g;
  setUp(g, {abi::p010le, doviColor(&d), outPq()});
  UniformNode& curves = *uniform(g, "curves");
  auto reshape = [&](int comp, double s) {
    UniformNode& e = curves[comp];
    UniformNode& pivots = e.find("pivots_data");
    auto test = [&](int j) { return s < pivots[j].floats()[0]; };
    const int piece = test(3) ? (test(1) ? (test(0) ? 0 : 1) : (test(2) ? 2 : 3))
                              : (test(5) ? (test(4) ? 4 : 5) : (test(6) ? 6 : 7));
    const float* k = e.find("coeffs_data")[piece].floats();
    return std::clamp(k[0] + k[1] * s + k[2] * s * s, 0.0, 1.0);
  };
  // The record: s below pivot 512/1023 maps to s, above it to s + 1/16.
  EXPECT_NEAR(reshape(0, 0.25), 0.25, 1e-6);
  EXPECT_NEAR(reshape(1, 0.5004), 0.5004, 1e-6);
  EXPECT_NEAR(reshape(2, 0.75), 0.8125, 1e-6);
  // Then the metadata's YCC matrix with its offset: the neutral code gives grey.
  const V3 grey = applyColorMatrix(g, 64.0 / 1023 + 0.5, 512.0 / 1023, 512.0 / 1023);
  EXPECT_NEAR(grey.r, 0.5, 1e-5);
  EXPECT_NEAR(grey.g, 0.5, 1e-5);
  EXPECT_NEAR(grey.b, 0.5, 1e-5);
}

TEST(ColorMath, RawCorrectedPixel) {
  const abi::RawMetadata raw = rawRecord();
  ShaderGenerator g;
  bool changed = false;
  g.setFormat(abi::bayer_rggb16le).setRawMetadata(&raw, &changed).setFrameColor(
      color(CP::BT709, CT::LINEAR, CM::RGB, CR::Full));
  g.build();
  UniformNode& node = *uniform(g, "raw");
  const float* ccm = node.find("ccm").floats();
  const float black = node.find("blackLevel").floats()[0], range = node.find("range").floats()[0];
  const double in[3] = {0.5, 0.25, 0.125};
  double n[3], out[3];
  for (int i = 0; i < 3; ++i) n[i] = (in[i] - black) / range;
  for (int r = 0; r < 3; ++r) out[r] = ccm[r] * n[0] + ccm[r + 3] * n[1] + ccm[r + 6] * n[2];
  // The record's own formula: colour matrix × white balance, after black and white level.
  const double gains[3] = {raw.redGain, 1, raw.blueGain};
  for (int r = 0; r < 3; ++r) {
    double expect = 0;
    for (int c = 0; c < 3; ++c)
      expect += raw.colorMatrix[r * 3 + c] * gains[c] * (in[c] - raw.blackLevel) / (raw.whiteLevel - raw.blackLevel);
    EXPECT_NEAR(out[r], expect * raw.scale, 1e-6) << r;
  }
}

}  // namespace
}  // namespace zel
