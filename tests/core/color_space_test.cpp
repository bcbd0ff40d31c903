// Colour-space names, primaries, conversion matrices (checked against independently derived values) and the
// HDR text forms.
#include "zel/color_space.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

namespace zel::abi {
namespace {

using P = ColorSpace::Primary;
using T = ColorSpace::Transfer;
using M = ColorSpace::Matrix;
using R = ColorSpace::Range;

using Vec3 = std::array<double, 3>;

// Applies a column-major 4x4 matrix to (c0, c1, c2, 1).
Vec3 apply4(const float* m, Vec3 v) {
  // Element (row r, column c) sits at m[4 * c + r], so m[12 + r] is the offset added after the
  // linear part. The bottom row is never read and there is no divide by w, so this suits affine
  // matrices only.
  Vec3 out{};
  for (int r = 0; r < 3; ++r) out[r] = m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2] + m[12 + r];
  return out;
}
// Applies a column-major 3x3 matrix.
Vec3 apply3(const float* m, Vec3 v) {
  Vec3 out{};
  // There is no offset column here, so zero input always gives zero output; the stride between
  // columns is 3 instead of 4.
  for (int r = 0; r < 3; ++r) out[r] = m[r] * v[0] + m[3 + r] * v[1] + m[6 + r] * v[2];
  return out;
}
void expectNear(Vec3 actual, Vec3 expected, double tolerance, const char* what) {
  // The non-fatal check lets all three components be reported for one failure, which helps to tell
  // a wrong row from a wrong offset.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " component " << i;
}

TEST(ColorSpaceNames, ToStringCoversEachTableAndGivesNullOutsideIt) {
  EXPECT_STREQ(to_string(P::BT2100), "BT2100");
  EXPECT_STREQ(to_string(P::EBU_3213_E), "EBU_3213_E");
  EXPECT_STREQ(to_string(P::BWG), "BWG");
  // A value without a name gives a null pointer, so callers must check the result before using it
  // as text.
  EXPECT_EQ(to_string(static_cast<P>(13)), nullptr);
  EXPECT_STREQ(to_string(T::sRGB), "sRGB");
  EXPECT_STREQ(to_string(T::scRGBLinear), "scRGBLinear");
  EXPECT_STREQ(to_string(T::HLG), "HLG");
  EXPECT_EQ(to_string(static_cast<T>(19)), nullptr);
  EXPECT_STREQ(to_string(M::RGB), "RGB");
  EXPECT_STREQ(to_string(M::YCGCO_RO), "YCGCO_RO");
  EXPECT_EQ(to_string(static_cast<M>(18)), nullptr);
  EXPECT_STREQ(to_string(R::Wide), "Wide");
  EXPECT_EQ(to_string(static_cast<R>(4)), nullptr);
}

// from_string edits the struct in place and matches each field on its own. In the second row "xx"
// and the nulls keep BT2100, PQ and BT2020_NCL while "Full" still replaces Limited.
TEST(ColorSpaceNames, FromStringIgnoresCaseAndLeavesUnmatchedFieldsAlone) {
  struct Case {
    const char *primaries, *transfer, *matrix, *range;
    ColorSpace start, expected;
  };
  // Starting from all-unknown shows that matched fields are written; starting from a filled value
  // shows that a failed match does not reset a field to unknown.
  const ColorSpace none{};
  const ColorSpace hdr{P::BT2100, T::PQ, M::BT2020_NCL, R::Limited};
  const Case cases[] = {
      {"bt2100", "pq", "bt2020_ncl", "limited", none, hdr},
      {"xx", nullptr, nullptr, "Full", hdr, {P::BT2100, T::PQ, M::BT2020_NCL, R::Full}},
      {"BT709", "SRGB", "rgb", "wIDE", none, {P::BT709, T::sRGB, M::RGB, R::Wide}},
      // Equal length is required: a prefix or a longer text is no match.
      {"BT70", "PQX", "BT2020", "", hdr, hdr},
      {nullptr, nullptr, nullptr, nullptr, hdr, hdr},
  };
  for (const auto& c : cases) {
    ColorSpace cs = c.start;
    from_string(&cs, c.primaries, c.transfer, c.matrix, c.range);
    EXPECT_EQ(cs, c.expected) << (c.primaries ? c.primaries : "null");
  }
  // The name passed is one that does match, so an unchecked destination would really be written
  // through.
  from_string(nullptr, "bt709", nullptr, nullptr, nullptr);  // no crash
}

TEST(ColorSpaceNames, DefaultIsUnknownInEveryField) {
  const ColorSpace cs;
  EXPECT_TRUE(isUnknown(cs.primaries));
  EXPECT_TRUE(isUnknown(cs.transfer));
  EXPECT_TRUE(isUnknown(cs.matrix));
  EXPECT_TRUE(isUnknown(cs.range));
  EXPECT_FALSE(isUnknown(M::RGB));
  // RESERVED has an enumerator of its own but still counts as unknown, unlike RGB and LINEAR,
  // which are real choices.
  EXPECT_TRUE(isUnknown(P::RESERVED));
  EXPECT_FALSE(isUnknown(T::LINEAR));
}

TEST(ColorSpacePrimaries, TableRowsAndBT709Fallback) {
  EXPECT_FLOAT_EQ(GetPrimariesData(P::BT2100).gy, 0.797f);
  EXPECT_FLOAT_EQ(GetPrimariesData(P::SMPTE240M).by, 0.07f);
  EXPECT_FLOAT_EQ(GetPrimariesData(P::DCI_P3).wx, 0.314f);
  EXPECT_FLOAT_EQ(GetPrimariesData(P::XYZ).wy, 1.0f / 3);
  // The blue primary has a negative y, so the sign has to survive in the table.
  EXPECT_FLOAT_EQ(GetPrimariesData(P::BWG).by, -0.082045f);
  for (P p : {P::BT709, P::BT470M, P::FILM, P::EBU_3213_E, P::INVALID, P::UNSPECIFIED}) {
    const Primaries& d = GetPrimariesData(p);
    // Comparing bytes accepts either the same row or an equal copy of it. BT470M, FILM and
    // EBU_3213_E are named values, yet they resolve to the BT709 data just as INVALID does.
    EXPECT_EQ(std::memcmp(&d, &GetPrimariesData(P::BT709), sizeof d), 0) << to_string(p);
    EXPECT_FLOAT_EQ(d.gx, 0.30f);
  }
  // BT470BG differs from BT709 in green x, 0.29 against 0.30, which shows that it has its own row
  // and not the fallback.
  EXPECT_FLOAT_EQ(GetPrimariesData(P::BT470BG).gx, 0.29f);
}

// Code values of (Y, U, V) normalised by 2^depth - 1.
Vec3 codes(int depth, double y, double u, double v) {
  // For depth 10 the divisor is 1023, so white luma 940 becomes about 0.9189.
  const double max = std::ldexp(1.0, depth) - 1;
  return {y / max, u / max, v / max};
}

TEST(ColorSpaceMatrix, ToRGBMapsLimitedBlackAndWhiteAtEachDepth) {
  struct Case {
    int depth;
    double black, white, mid;
  };
  // Limited codes grow by 2^(depth - 8), but the divisor is 2^depth - 1, so the normalised values
  // shift slightly: 128 / 255 is 0.50196 and 512 / 1023 is 0.50049. A matrix that ignored the
  // depth would miss the 1e-5 tolerance.
  const Case cases[] = {{8, 16, 235, 128}, {10, 64, 940, 512}, {12, 256, 3760, 2048}};
  for (const auto& c : cases) {
    // With neutral chroma the luma coefficients cancel out, so every matrix must give the same
    // black and white. The coefficients themselves are checked with the primary colours below.
    for (M matrix : {M::BT709, M::BT601, M::BT2020_NCL, M::SMPTE240M}) {
      float m[16];
      MatrixToRGB(m, c.depth, matrix, R::Limited, R::Full, false);
      expectNear(apply4(m, codes(c.depth, c.black, c.mid, c.mid)), {0, 0, 0}, 1e-5, "black");
      expectNear(apply4(m, codes(c.depth, c.white, c.mid, c.mid)), {1, 1, 1}, 1e-5, "white");
    }
  }
}

TEST(ColorSpaceMatrix, ToRGBGivesPrimaryColoursFromTheirYCbCr) {
  // BT.709 red: Y = Kr, Cb = -Kr / 1.8556, Cr = 0.5, then 8-bit limited quantisation.
  const double kr = 0.2126, kb = 0.0722;
  // This gives about (62.56, 102.34, 240). The codes are left unrounded so that the tolerance need
  // not absorb a quantisation error.
  const double y = 16 + 219 * kr, cb = 128 + 224 * (-kr / (2 * (1 - kb))), cr = 128 + 224 * 0.5;
  float m[16];
  MatrixToRGB(m, 8, M::BT709, R::Limited, R::Full, false);
  expectNear(apply4(m, codes(8, y, cb, cr)), {1, 0, 0}, 1e-4, "red");
  // Full-range BT.601 blue: Y = Kb, Cb = 0.5, Cr = -Kb / (2 (1 - Kr)).
  MatrixToRGB(m, 8, M::BT601, R::Full, R::Full, false);
  // These values are already normalised, so codes() is not used. Full-range chroma is centred on
  // exactly 0.5, not 128 / 255: Cb is 1 and Cr is 0.5 - 0.114 / 1.402, about 0.4187.
  expectNear(apply4(m, {0.114, 0.5 + 0.5, 0.5 - 0.114 / (2 * (1 - 0.299))}), {0, 0, 1}, 1e-4, "blue");
}

TEST(ColorSpaceMatrix, LimitedRGBOutputIsEightBitLimitedWhateverTheDepth) {
  float m[16];
  MatrixToRGB(m, 10, M::BT709, R::Limited, R::Limited, false);
  expectNear(apply4(m, codes(10, 940, 512, 512)), {235 / 255.0, 235 / 255.0, 235 / 255.0}, 1e-5, "white");
  // 64 / 1023 would be 0.06256 while 16 / 255 is 0.06275; the gap is well above the tolerance, so
  // the output scale cannot silently follow the input depth.
  expectNear(apply4(m, codes(10, 64, 512, 512)), {16 / 255.0, 16 / 255.0, 16 / 255.0}, 1e-5, "black");
}

// A round trip proves only that the two functions agree; a mistake shared by both would pass, so
// the tests with absolute values are needed as well.
TEST(ColorSpaceMatrix, FromRGBInvertsToRGBForEveryMatrixRangeAndDepth) {
  const M matrices[] = {M::BT709, M::BT601, M::SMPTE170M, M::SMPTE240M, M::BT2020_NCL, M::YCGCO, M::YCGCO_RE, M::FCC};
  // INVALID is included because both directions must resolve it to the same range, or the round
  // trip would shift and scale the colours.
  const R ranges[] = {R::Limited, R::Full, R::INVALID};
  const Vec3 colours[] = {{1, 0, 0}, {0.2, 0.7, 0.4}, {0, 0, 1}, {0.5, 0.5, 0.5}};
  for (M matrix : matrices) {
    for (R yuv : ranges) {
      for (R rgb : {R::Full, R::Limited}) {
        for (int depth : {8, 10}) {
          float to[16], from[16];
          MatrixToRGB(to, depth, matrix, yuv, rgb, false);
          MatrixFromRGB(from, depth, matrix, yuv, rgb, false);
          // Nothing clamps between the two steps, so YCbCr values outside the nominal range still
          // return to the starting colour.
          for (const Vec3& c : colours) expectNear(apply4(to, apply4(from, c)), c, 1e-5, to_string(matrix));
        }
      }
    }
  }
}

TEST(ColorSpaceMatrix, FromRGBOfWhiteAndYCgCoReference) {
  float m[16];
  MatrixFromRGB(m, 8, M::BT709, R::Limited, R::Full, false);
  expectNear(apply4(m, {1, 1, 1}), codes(8, 235, 128, 128), 1e-5, "limited white");
  // YCgCo of red is (1/4, -1/4, 1/2); chroma is centred at 0.5 in full range.
  MatrixFromRGB(m, 8, M::YCGCO, R::Full, R::Full, false);
  // Adding 0.5 to both chroma values gives (0.25, 0.25, 1.0), which also fixes the order: Cg in
  // the second component, Co in the third.
  expectNear(apply4(m, {1, 0, 0}), {0.25, 0.25, 1.0}, 1e-6, "ycgco red");
}

TEST(ColorSpaceMatrix, TransposeWritesRowMajor) {
  float cm[16], rm[16];
  MatrixToRGB(cm, 8, M::BT709, R::Limited, R::Full, false);
  // The last argument only reorders the elements, hence the exact comparison of floats below.
  MatrixToRGB(rm, 8, M::BT709, R::Limited, R::Full, true);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(cm[4 * c + r], rm[4 * r + c]);
  // 1.5748 is 2 * (1 - 0.2126), and 255 / 224 stretches limited chroma to full scale, about 1.7927
  // in all. In the column-major form the same element is cm[8].
  EXPECT_NEAR(rm[2], 1.5748 * 255 / 224, 1e-4);  // row R, column V (Cr scale of limited range)
  float c3[9], r3[9];
  MatrixLinearRGB2XYZ(c3, GetPrimariesData(P::BT709), false);
  MatrixLinearRGB2XYZ(r3, GetPrimariesData(P::BT709), true);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(c3[3 * c + r], r3[3 * r + c]);
}

TEST(ColorSpaceMatrix, PrimaryMatricesMatchPublishedValues) {
  float m[9];
  MatrixLinearRGB2XYZ(m, GetPrimariesData(P::BT709), false);
  // BT.709 / sRGB RGB -> XYZ (D65).
  expectNear(apply3(m, {1, 0, 0}), {0.4124, 0.2126, 0.0193}, 2e-3, "red");
  // Feeding in one unit colour at a time reads out one matrix column. The reference numbers are
  // rounded to four digits, hence the looser tolerance than for white.
  expectNear(apply3(m, {0, 1, 0}), {0.3576, 0.7152, 0.1192}, 2e-3, "green");
  expectNear(apply3(m, {0, 0, 1}), {0.1805, 0.0722, 0.9505}, 2e-3, "blue");
  // White follows from its chromaticity with Y = 1: X = x / y, about 0.9505, and Z = (1 - x - y) /
  // y, about 1.0891.
  expectNear(apply3(m, {1, 1, 1}), {0.3127 / 0.329, 1, (1 - 0.3127 - 0.329) / 0.329}, 1e-5, "white");

  float back[9];
  MatrixXYZ2LinearRGB(back, GetPrimariesData(P::BT709), false);
  expectNear(apply3(back, {0.4124, 0.2126, 0.0193}), {1, 0, 0}, 2e-3, "inverse");

  // BT.2020 -> BT.709 (ITU-R BT.2087): first row 1.6605 -0.5876 -0.0728.
  float conv[9];
  // The source primaries come first and the destination second. BT.2020 red lies outside BT.709,
  // so results above 1 and below 0 are expected and must not be clamped.
  MatrixLinearRGB2RGB(conv, GetPrimariesData(P::BT2100), GetPrimariesData(P::BT709), false);
  expectNear(apply3(conv, {1, 0, 0}), {1.6605, -0.1246, -0.0182}, 2e-3, "2020 red");
  expectNear(apply3(conv, {0, 1, 0}), {-0.5876, 1.1329, -0.1006}, 2e-3, "2020 green");
  // Each row has to sum to 1, as 1.6605 - 0.5876 - 0.0728 does up to rounding, or neutral greys
  // would pick up a tint.
  expectNear(apply3(conv, {1, 1, 1}), {1, 1, 1}, 1e-5, "white stays white");
}

TEST(ColorSpaceMatrix, Mat4HelpersComposeColumnMajor) {
  float s[16], t[16], ts[16];
  mat4Scale(s, 2, 3, 4);
  mat4Translate(t, 1, -1, 0.5f);
  mat4Multiply(ts, t, s);  // scale first, then translate
  // The right-hand operand acts first: (1, 1, 1) is scaled to (2, 3, 4), then moved to (3, 2,
  // 4.5).
  expectNear(apply4(ts, {1, 1, 1}), {3, 2, 4.5}, 1e-6, "t*s");
  mat4Multiply(ts, s, t);  // translate first, then scale
  // Here the offset is scaled too: (1, 1, 1) moves to (2, 0, 1.5), then becomes (4, 0, 6).
  expectNear(apply4(ts, {1, 1, 1}), {4, 0, 6}, 1e-6, "s*t");
  float id[16];
  mat4Identity(id);
  EXPECT_EQ(id[0], 1.0f);
  EXPECT_EQ(id[5], 1.0f);
  EXPECT_EQ(id[4], 0.0f);
  EXPECT_EQ(id[15], 1.0f);
  // The output may alias an input.
  mat4Multiply(s, s, t);
  // The result must equal the separate-output product above; storing elements before all inputs
  // were read would corrupt it.
  expectNear(apply4(s, {1, 1, 1}), {4, 0, 6}, 1e-6, "aliased");

  const float a[9] = {1, 0, 0, 2, 1, 0, 0, 0, 1};  // column 1 = (2, 1, 0): x += 2y
  const float b[9] = {3, 0, 0, 0, 1, 0, 0, 0, 1};  // x *= 3
  float ab[9];
  mat3Multiply(ab, a, b);
  // b acts first: x becomes 3, then 3 + 2 * 1 = 5. In the opposite order below, x becomes 1 + 2 =
  // 3, then 9.
  expectNear(apply3(ab, {1, 1, 0}), {5, 1, 0}, 1e-6, "a*b");
  mat3Multiply(ab, b, a);
  expectNear(apply3(ab, {1, 1, 0}), {9, 1, 0}, 1e-6, "b*a");
}

TEST(HdrText, MasteringContentLightAndTheirJoin) {
  // The chromaticities stay at their defaults, and the text then leaves out the primaries and
  // white point altogether.
  MasteringMetadata luminanceOnly;
  luminanceOnly.maxLuminance = 1000;
  luminanceOnly.minLuminance = 0.005f;
  EXPECT_EQ(masteringMetadataToString(luminanceOnly), "luminance: [0.005000,1000.000000]");

  // The initialiser lists the maximum luminance before the minimum, while the text prints the
  // minimum first.
  MasteringMetadata full{0.708f, 0.292f, 0.17f, 0.797f, 0.131f, 0.046f, 0.3127f, 0.329f, 1000, 0.0001f};
  EXPECT_EQ(masteringMetadataToString(full),
            "primary: (0.708000,0.292000) (0.170000,0.797000) (0.131000,0.046000), white point: "
            "(0.312700,0.329000), luminance: [0.000100,1000.000000]");
  EXPECT_EQ(masteringMetadataToString(MasteringMetadata{}), "");

  // A zero MaxCLL suppresses the whole text, even though MaxFALL is set.
  EXPECT_EQ(contentLightToString({0, 400}), "");
  EXPECT_EQ(contentLightToString({1000, 400}), "MaxCLL: 1000, MaxFALL: 400");

  HDRMetadata hdr;
  EXPECT_EQ(hdrMetadataToString(hdr), "");
  hdr.mastering = luminanceOnly;
  EXPECT_EQ(hdrMetadataToString(hdr), "luminance: [0.005000,1000.000000]");
  hdr.contentLight = {1000, 400};
  // Content light comes first, and the comma is added only when both parts have text.
  EXPECT_EQ(hdrMetadataToString(hdr), "MaxCLL: 1000, MaxFALL: 400, luminance: [0.005000,1000.000000]");
  hdr.mastering = {};
  EXPECT_EQ(hdrMetadataToString(hdr), "MaxCLL: 1000, MaxFALL: 400");
}

TEST(HdrText, DolbyVisionConfiguration) {
  struct Case {
    DolbyVisionConfig config;
    const char* text;
  };
  // The flags after the level are RPU, EL and BL, though the text lists them as BL EL RPU. The
  // last number is the compatibility id: 1 gives "8.1", and 0 drops both the suffix and the
  // compatibility note. A major version of 0 gives no text, whatever the other fields hold.
  const Case cases[] = {
      {{1, 0, 8, 6, 1, 0, 1, 1}, "Dolby Vision 1.0 Profile 8.1 Level 6,  BL RPU, HDR10 compatible"},
      {{1, 0, 7, 6, 1, 1, 1, 6}, "Dolby Vision 1.0 Profile 7.6 Level 6,  BL EL RPU, Blu-ray compatible"},
      {{2, 1, 5, 9, 1, 0, 0, 0}, "Dolby Vision 2.1 Profile 5 Level 9,  RPU"},
      {{1, 0, 8, 4, 1, 0, 1, 3}, "Dolby Vision 1.0 Profile 8.3 Level 4,  BL RPU,  compatible"},
      {{0, 1, 8, 6, 1, 0, 1, 1}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(dolbyVisionConfigToString(c.config), c.text);
}

}  // namespace
}  // namespace zel::abi
