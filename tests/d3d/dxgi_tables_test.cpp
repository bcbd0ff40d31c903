// The DXGI format, colour-space, HDR10 and feature-level tables, on every platform.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "d3d/dxgi_color.h"
#include "d3d/dxgi_format_table.h"
#include "d3d/feature_level.h"
#include "render/shader/shader_generator.h"

namespace zel {
namespace {

using namespace abi;
namespace F = dxgi;

// Entries that channelMap4x4 does not write stay at -1, the same fill the tests use, so whole
// matrices can be compared exactly.
std::vector<float> matrixOf(PixelFormat f) {
  std::vector<float> m(16, -1.0f);
  VideoFormat(f).channelMap4x4(m.data());
  return m;
}

// Walks the DXGI numbers 0 to 255, starting from an unknown format each time: a number with a row
// must set the format, the others must leave it unknown.
TEST(DXGIFormats, EveryRowMapsBackAndOtherFormatsLeaveTheFormatAlone) {
  const std::map<uint32_t, PixelFormat> rows = {
      {2, rgbaf32le}, {10, rgbaf16le}, {11, rgba64le}, {28, rgba},     {41, grayf32le}, {56, gray16le},
      {61, gray},     {71, bc1},       {77, bc3},      {80, bc4},      {85, rgb565le},  {86, rgb555le},
      {87, bgra},     {88, bgr0},      {100, vuya},    {101, y410},    {102, y416},     {103, nv12},
      {104, p010le},  {105, p016le},   {107, yuyv422}, {108, y210le},  {109, y216le},   {130, nv16},
  };
  // std::map silently drops a repeated key, so the size shows that no row was lost.
  ASSERT_EQ(rows.size(), 24u);
  for (uint32_t dxgiFormat = 0; dxgiFormat < 256; ++dxgiFormat) {
    VideoFormat f(PixelFormat::unknown);
    videoFormatFromDXGI(f, dxgiFormat);
    const auto row = rows.find(dxgiFormat);
    EXPECT_EQ(f.format(), row == rows.end() ? PixelFormat::unknown : row->second) << dxgiFormat;
  }
  // Starting from unknown, the loop cannot tell a format left alone from one reset to unknown; a
  // real format that must survive can.
  VideoFormat kept(nv12);
  videoFormatFromDXGI(kept, F::R10G10B10A2_UNORM);
  EXPECT_EQ(kept.format(), nv12);
}

TEST(DXGIFormats, PixelFormatsGivePlaneFormatsCountsAndChannelMatrices) {
  // Which matrix toDXGIFormats must write: the format's own, none at all, or that of uyva422 or
  // vyua422 for packed 4:2:2.
  enum class Matrix { Own, Untouched, Uyva, Vyua };
  struct Case {
    PixelFormat format;
    std::vector<uint32_t> planes;  // empty: result 0
    Matrix matrix;
  };
  // In R8G8_B8G8 the bytes U Y V Y give R=U, G=Y, B=V, and in G8R8_G8B8 the bytes Y U Y V give the
  // same channels. That is why uyvy422 and yuyv422 share one matrix, while vyuy422 and yvyu422,
  // with U and V swapped, share the other. Big-endian 10-bit planes use two 8-bit channels where
  // little-endian ones use R16.
  const Case cases[] = {
      {nv12, {F::R8_UNORM, F::R8G8_UNORM}, Matrix::Own},
      {p010le, {F::R16_UNORM, F::R16G16_UNORM}, Matrix::Own},
      {yuv420p, {F::R8_UNORM, F::R8_UNORM, F::R8_UNORM}, Matrix::Own},
      {yuv420p10le, {F::R16_UNORM, F::R16_UNORM, F::R16_UNORM}, Matrix::Own},
      {yuv420p10be, {F::R8G8_UNORM, F::R8G8_UNORM, F::R8G8_UNORM}, Matrix::Own},
      {rgba, {F::R8G8B8A8_UNORM}, Matrix::Own},
      {rgbaf16le, {F::R16G16B16A16_FLOAT}, Matrix::Own},
      {rgbf32le, {F::R32G32B32_FLOAT}, Matrix::Own},
      {grayf32le, {F::R32_FLOAT}, Matrix::Own},
      {bayer_rggb16le, {F::R16_UNORM}, Matrix::Own},
      {rgb24, {}, Matrix::Untouched},
      {pal8, {}, Matrix::Untouched},
      {bc4, {F::BC4_UNORM}, Matrix::Own},
      {uyvy422, {F::R8G8_B8G8_UNORM}, Matrix::Uyva},
      {vyuy422, {F::R8G8_B8G8_UNORM}, Matrix::Vyua},
      {yuyv422, {F::G8R8_G8B8_UNORM}, Matrix::Uyva},
      {yvyu422, {F::G8R8_G8B8_UNORM}, Matrix::Vyua},
      {vuya, {F::AYUV}, Matrix::Own},
      {vuyx, {F::AYUV}, Matrix::Own},
      {y210le, {F::Y210}, Matrix::Own},
      {y212le, {F::Y216}, Matrix::Own},
      {y410, {F::Y410}, Matrix::Own},
      {xv30le, {F::Y410}, Matrix::Own},
      {xv48le, {F::Y416}, Matrix::Own},
      {bgra, {F::B8G8R8A8_UNORM}, Matrix::Untouched},
      {bgr0, {F::B8G8R8X8_UNORM}, Matrix::Untouched},
      {rgb0, {F::R8G8B8A8_UNORM}, Matrix::Own},
      {_0bgr, {F::R8G8B8A8_UNORM}, Matrix::Own},
      {x2bgr10le, {F::R10G10B10A2_UNORM}, Matrix::Untouched},
      {rgb565le, {F::B5G6R5_UNORM}, Matrix::Untouched},
      {bc1, {F::BC1_UNORM}, Matrix::Untouched},
      {bc3cocgsy, {F::BC3_UNORM}, Matrix::Own},
      {bc34cocgsy, {F::BC3_UNORM, F::BC4_UNORM}, Matrix::Own},
  };
  for (const Case& c : cases) {
    uint32_t formats[4] = {};
    std::vector<float> m(16, -1.0f);
    const int n = toDXGIFormats(c.format, formats, m.data());
    EXPECT_EQ(n, static_cast<int>(c.planes.size())) << VideoFormat(c.format).name();
    for (size_t i = 0; i < c.planes.size(); ++i) EXPECT_EQ(formats[i], c.planes[i]) << VideoFormat(c.format).name();
    const std::vector<float> expected = c.matrix == Matrix::Own    ? matrixOf(c.format)
                                        : c.matrix == Matrix::Uyva ? matrixOf(uyva422)
                                        : c.matrix == Matrix::Vyua ? matrixOf(vyua422)
                                                                   : std::vector<float>(16, -1.0f);
    if (!c.planes.empty()) {
      EXPECT_EQ(m, expected) << VideoFormat(c.format).name();
    }
  }
}

TEST(DXGIFormats, APresetFirstEntryStaysForFormatsWithoutAFixedRow) {
  // The preset NV12 survives and entry 1 stays 0, yet the plane count is still 2 and the matrix is
  // written as usual.
  uint32_t formats[4] = {F::NV12, 0, 0, 0};
  std::vector<float> m(16, -1.0f);
  EXPECT_EQ(toDXGIFormats(nv12, formats, m.data()), 2);
  EXPECT_EQ(formats[0], F::NV12);
  EXPECT_EQ(formats[1], 0u);
  EXPECT_EQ(m, matrixOf(nv12));
  uint32_t fixed[4] = {F::NV12, 0, 0, 0};  // a fixed row overwrites it
  EXPECT_EQ(toDXGIFormats(bgra, fixed, nullptr), 1);
  EXPECT_EQ(fixed[0], F::B8G8R8A8_UNORM);
}

// A device stand-in: the support bits of each format it knows; failing formats make the query fail.
struct FakeSupport {
  std::map<uint32_t, uint32_t> support;
  std::vector<uint32_t> failing;
  std::vector<uint32_t> asked;
  // The returned callable keeps a pointer to this object, which must outlive it and stay in place.
  FormatSupportQuery query() {
    return [this](uint32_t f, uint32_t* bits) {
      asked.push_back(f);
      // A failing format returns before bits is written. This differs from a format without an
      // entry, whose query succeeds with 0 bits.
      for (uint32_t x : failing)
        if (x == f) return false;
      const auto it = support.find(f);
      *bits = it == support.end() ? 0 : it->second;
      return true;
    };
  }
};
constexpr uint32_t kSampled = F::kSampledTexture2DSupport;

TEST(DXGIFormats, TheSupportCheckAppliesTheRetryAndThePackedFallback) {
  // R16_UNORM has 0x20 but not the whole kSampled mask, so a format whose first plane is R16 must
  // be retried or refused.
  const std::map<uint32_t, uint32_t> allButR16 = {{F::R8_UNORM, kSampled},       {F::R8G8_UNORM, kSampled},
                                                  {F::R16G16_UNORM, kSampled},   {F::R8G8B8A8_UNORM, kSampled},
                                                  {F::R16_UNORM, 0x20},          {F::G8R8_G8B8_UNORM, 0x220}};
  struct Case {
    const char* what;
    PixelFormat format;
    std::map<uint32_t, uint32_t> support;
    std::vector<uint32_t> failing;
    bool retry;  // the Direct3D 11 rule
    int result;
    std::vector<uint32_t> planes;
  };
  // p010le wants R16 and R16G16. R16 lacks the bits, so with the retry its first plane becomes
  // R8G8, which has them, and the result is 2; without the retry it is 0. A retry format that
  // lacks the bits or fails its query also gives 0. Packed 4:2:2 has a last resort, a single
  // R8G8B8A8 plane, which is returned even though the device reports no support bits for it.
  const Case cases[] = {
      {"nv12 sampled", nv12, allButR16, {}, true, 2, {F::R8_UNORM, F::R8G8_UNORM}},
      {"R16 retried as R8G8 (11)", p010le, allButR16, {}, true, 2, {F::R8G8_UNORM, F::R16G16_UNORM}},
      {"no retry (12)", p010le, allButR16, {}, false, 0, {}},
      {"retry without its bits", yuv420p10le, {{F::R8G8_UNORM, 0x20}}, {}, true, 0, {}},
      {"retry query fails", yuv420p10le, {}, {F::R8G8_UNORM}, true, 0, {}},
      {"failing query", nv12, allButR16, {F::R8G8_UNORM}, true, 0, {}},
      {"only the texture bit", rgba, {{F::R8G8B8A8_UNORM, 0x20}}, {}, true, 0, {}},
      {"packed YUV sampled", yuyv422, {{F::G8R8_G8B8_UNORM, kSampled}}, {}, true, 1, {F::G8R8_G8B8_UNORM}},
      {"packed YUV as RGBA", yuyv422, {}, {}, true, 1, {F::R8G8B8A8_UNORM}},
      {"packed YUV query fails", uyvy422, {}, {F::R8G8_B8G8_UNORM}, false, 1, {F::R8G8B8A8_UNORM}},
      {"unsampleable format", rgb24, allButR16, {}, true, 0, {}},
  };
  for (const Case& c : cases) {
    FakeSupport device{c.support, c.failing, {}};
    uint32_t formats[4] = {};
    std::vector<float> m(16, -1.0f);
    EXPECT_EQ(checkDXGIFormats(c.format, formats, m.data(), device.query(), c.retry), c.result) << c.what;
    for (size_t i = 0; i < c.planes.size(); ++i) EXPECT_EQ(formats[i], c.planes[i]) << c.what;
    // Picks the packed rows that fell back to R8G8B8A8, where the matrix must be the generic
    // packed one. The result is tested first because planes is empty when it is 0.
    if (c.result && c.planes[0] == F::R8G8B8A8_UNORM && c.format != rgba) {
      std::vector<float> generic(16);
      ASSERT_TRUE(genericPackedYUVChannelMap(c.format, generic.data()));
      EXPECT_EQ(m, generic) << c.what;
    }
  }
  uint32_t formats[4] = {};
  EXPECT_EQ(checkDXGIFormats(nv12, formats, nullptr, FormatSupportQuery(), true), 2);  // no device: no check
}

TEST(DXGIFormats, PlaneViewFormats) {
  struct Case {
    uint32_t format;
    std::vector<uint32_t> views;
  };
  // Two-plane YUV formats get a one-channel and a two-channel view, packed YUV formats get a
  // single view, and B8G8R8A8 is viewed as itself.
  const Case cases[] = {
      {F::AYUV, {F::R8G8B8A8_UNORM}},           {F::Y410, {F::R10G10B10A2_UNORM}},
      {F::Y416, {F::R16G16B16A16_UNORM}},       {F::Y210, {F::R16G16B16A16_UNORM}},
      {F::Y216, {F::R16G16B16A16_UNORM}},       {F::NV12, {F::R8_UNORM, F::R8G8_UNORM}},
      {F::OPAQUE_420, {F::R8_UNORM, F::R8G8_UNORM}}, {F::NV11, {F::R8_UNORM, F::R8G8_UNORM}},
      {F::P010, {F::R16_UNORM, F::R16G16_UNORM}}, {F::P016, {F::R16_UNORM, F::R16G16_UNORM}},
      {F::YUY2, {F::R8G8_B8G8_UNORM}},          {F::B8G8R8A8_UNORM, {F::B8G8R8A8_UNORM}},
  };
  for (const Case& c : cases) {
    uint32_t views[2] = {};
    ASSERT_EQ(planeViewFormats(c.format, views), static_cast<int>(c.views.size())) << c.format;
    for (size_t i = 0; i < c.views.size(); ++i) EXPECT_EQ(views[i], c.views[i]) << c.format;
  }
}

TEST(DXGIFormats, Names) {
  // The fallback name equals the real name of format 0, so 0 and the unnamed numbers are both left
  // out of the count.
  int named = 0;
  for (uint32_t f = 0; f < 256; ++f)
    if (std::strcmp(dxgiFormatName(f), "DXGI_FORMAT_UNKNOWN") != 0) ++named;
  EXPECT_EQ(named, 34);
  EXPECT_STREQ(dxgiFormatName(F::NV12), "DXGI_FORMAT_NV12");
  EXPECT_STREQ(dxgiFormatName(F::OPAQUE_420), "DXGI_FORMAT_420_OPAQUE");
  EXPECT_STREQ(dxgiFormatName(F::P208), "DXGI_FORMAT_P208");
  EXPECT_STREQ(dxgiFormatName(F::NV11), "DXGI_FORMAT_UNKNOWN");
  EXPECT_STREQ(colorSpaceName(0), "RGB_FULL_G22_NONE_P709");
  EXPECT_STREQ(colorSpaceName(4), "RESERVED");
  EXPECT_STREQ(colorSpaceName(24), "YCBCR_STUDIO_G24_TOPLEFT_P2020");
  EXPECT_STREQ(colorSpaceName(25), "?");
  EXPECT_STREQ(colorSpaceName(0xFFFFFFFFu), "CUSTOM");
}

TEST(DXGIColor, ColorSpacesToDXGI) {
  using P = ColorSpace::Primary;
  using T = ColorSpace::Transfer;
  using M = ColorSpace::Matrix;
  using R = ColorSpace::Range;
  struct Case {
    ColorSpace cs;
    uint32_t expected;
  };
  // PQ with the BT2020_NCL matrix gives 13 for either range, while with RGB the range chooses
  // between 12 and 14. A linear transfer gives 1 at wide range but 0 at full range. For BT709
  // YCbCr, limited range gives 8 with both transfers, but full range gives 9 for BT709 and 5 for
  // SMPTE170M.
  const Case cases[] = {
      {{P::BT2100, T::PQ, M::BT2020_NCL, R::Full}, 13},   {{P::BT2100, T::PQ, M::BT2020_NCL, R::Limited}, 13},
      {{P::BT709, T::BT709, M::BT709, R::Limited}, 8},    {{P::BT709, T::BT709, M::BT709, R::Full}, 9},
      {{P::BT709, T::scRGBLinear, M::RGB, R::Wide}, 1},   {{P::BT709, T::LINEAR, M::RGB, R::Wide}, 1},
      {{P::BT709, T::LINEAR, M::RGB, R::Full}, 0},        {{P::BT709, T::sRGB, M::RGB, R::Limited}, 2},
      {{P::BT2100, T::PQ, M::RGB, R::Limited}, 14},       {{P::BT2100, T::PQ, M::RGB, R::Full}, 12},
      {{P::BT2100, T::GAMMA22, M::RGB, R::Limited}, 3},   {{P::BT2100, T::GAMMA22, M::RGB, R::INVALID}, 17},
      {{P::BT2100, T::HLG, M::BT2020_NCL, R::Limited}, 18}, {{P::BT2100, T::HLG, M::BT2020_NCL, R::Full}, 19},
      {{P::BT2100, T::BT709, M::BT2020_NCL, R::Limited}, 10}, {{P::BT2100, T::BT709, M::BT2020_NCL, R::Full}, 11},
      {{P::BT470BG, T::BT709, M::BT601, R::Limited}, 6},  {{P::SMPTE170M, T::BT709, M::BT601, R::Full}, 7},
      {{P::BT709, T::SMPTE170M, M::BT709, R::Full}, 5},   {{P::BT709, T::SMPTE170M, M::BT709, R::Limited}, 8},
  };
  for (const Case& c : cases) EXPECT_EQ(toDXGIColorSpace(c.cs), c.expected) << static_cast<int>(c.cs.primaries);
}

TEST(DXGIColor, ColorSpacesFromDXGI) {
  using P = ColorSpace::Primary;
  using T = ColorSpace::Transfer;
  using M = ColorSpace::Matrix;
  using R = ColorSpace::Range;
  // This is not the inverse of toDXGIColorSpace: 12 yields PQ, BT2020_NCL and full range, which
  // that function turns into 13, and 13 itself has no row here.
  const std::map<uint32_t, ColorSpace> rows = {
      {0, {P::BT709, T::GAMMA22, M::UNSPECIFIED, R::Full}},    {1, {P::BT709, T::scRGBLinear, M::RGB, R::Wide}},
      {2, {P::BT709, T::GAMMA22, M::UNSPECIFIED, R::Limited}}, {3, {P::BT2100, T::GAMMA22, M::UNSPECIFIED, R::Limited}},
      {12, {P::BT2100, T::PQ, M::BT2020_NCL, R::Full}},        {14, {P::BT2100, T::PQ, M::BT2020_NCL, R::Limited}},
      {17, {P::BT2100, T::GAMMA22, M::BT2020_NCL, R::Full}},
  };
  // No row uses FILM, LOG or YCGCO, so a value still equal to the preset shows that nothing was
  // written.
  const ColorSpace preset{P::FILM, T::LOG, M::YCGCO, R::Limited};
  for (uint32_t v = 0; v < 26; ++v) {
    ColorSpace cs = preset;
    const auto row = rows.find(v);
    EXPECT_EQ(colorSpaceFromDXGI(cs, v), row != rows.end()) << v;
    EXPECT_EQ(cs, row != rows.end() ? row->second : preset) << v;
  }
  ColorSpace cs = preset;
  EXPECT_FALSE(colorSpaceFromDXGI(cs, F::YCBCR_STUDIO_G22_LEFT_P709));
  EXPECT_FALSE(colorSpaceFromDXGI(cs, F::CUSTOM));
  EXPECT_EQ(cs, preset);
}

TEST(DXGIColor, HDR10MetadataScalesAndSaturates) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    // The order is x and y of red, green, blue and white, then maximum and minimum luminance.
    MasteringMetadata mastering;
    ContentLightMetadata light;
    uint16_t red[2], white[2];
    uint32_t maxL, minL;
    uint16_t cll, fall;
  };
  // Chromaticities are multiplied by 50000 and luminances by 10000, then cut toward zero: 0.708
  // gives 35400, but 0.292 gives 14599 because its float product falls just short of 14600. Large
  // values saturate: 1.4 would be 70000 and becomes 65535. Negative luminance and NaN give 0.
  const Case cases[] = {
      {"red x 0", {0, 0.3f, 0.3f, 0.6f, 0.15f, 0.06f, 0.3127f, 0.329f, 1000, 0.005f}, {}, {0, 0}, {0, 0},
       10000000, 49, 0, 0},  // truncated: 0.005f is a little below 0.005
      {"BT.2020", {0.708f, 0.292f, 0.17f, 0.797f, 0.131f, 0.046f, 0.3127f, 0.329f, 4000, 0.0001f}, {1000, 400},
       {35400, 14599}, {15635, 16449}, 40000000, 0, 1000, 400},
      {"beyond range", {1.4f, 2.0f, 0, 0, 0, 0, 0, 0, 1e6f, -1}, {70000, 65536}, {65535, 65535}, {0, 0},
       4294967295u, 0, 65535, 65535},
      {"NaN", {1, nan, nan, 0, 0, 0, 0, 0, 1, nan}, {0, 5}, {50000, 0}, {0, 0}, 10000, 0, 0, 0},
      {"NaN luminance", {0, 0, 0, 0, 0, 0, 0, 0, nan, 0}, {}, {0, 0}, {0, 0}, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    HDRMetadata hdr;
    hdr.mastering = c.mastering;
    hdr.contentLight = c.light;
    const dxgi::HDRMetadataHDR10 out = toDXGIHDRMetadata(hdr);
    // A red x of 0 also zeroes red y and the white point, as the first row shows, while the
    // luminances are still converted.
    EXPECT_EQ(out.RedPrimary[0], c.red[0]) << c.what;
    EXPECT_EQ(out.RedPrimary[1], c.red[1]) << c.what;
    EXPECT_EQ(out.WhitePoint[0], c.white[0]) << c.what;
    EXPECT_EQ(out.WhitePoint[1], c.white[1]) << c.what;
    EXPECT_EQ(out.MaxMasteringLuminance, c.maxL) << c.what;
    EXPECT_EQ(out.MinMasteringLuminance, c.minL) << c.what;
    // A content light level of 0 drops the frame average too: the NaN row passes 0 and 5 and gets
    // 0 and 0.
    EXPECT_EQ(out.MaxContentLightLevel, c.cll) << c.what;
    EXPECT_EQ(out.MaxFrameAverageLightLevel, c.fall) << c.what;
  }
}

TEST(DXGIFeatureLevels, TextsAndNumbers) {
  struct Case {
    const char* text;
    uint32_t level;
    const char* error;
  };
  // The major version fills the top four of 16 bits and the minor the next four, so 11.1 is
  // 0xb100. Text is read as by std::stof: leading blanks and trailing letters pass, and a failed
  // parse gives level 0 with an error. Null, 0 and 9 give the default 0xc100, although 9.1 gives
  // 0x9100, and 13 is held at 0xc200.
  const Case cases[] = {
      {nullptr, 0xc100, ""}, {"0", 0xc100, ""},     {"11", 0xb000, ""},    {"9", 0xc100, ""},
      {"12.1", 0xc100, ""},  {" 12.2x", 0xc200, ""}, {"13", 0xc200, ""},   {"11.1", 0xb100, ""},
      {"9.1", 0x9100, ""},   {"10.05", 0xa000, ""}, {"nan", 0xb100, ""},   {"x", 0, "invalid stof argument"},
      {"", 0, "invalid stof argument"}, {"1e40", 0, "stof argument out of range"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(d3d::featureLevelFromString(c.text, &error), c.level) << (c.text ? c.text : "null");
    EXPECT_EQ(error, c.error) << (c.text ? c.text : "null");
  }
  EXPECT_EQ(d3d::featureLevelFromVersion(std::nanf("")), 0xb100u);
  EXPECT_EQ(d3d::featureLevelFromVersion(-1.0f), 0xc100u);
}

TEST(DXGIFeatureLevels, Ladders) {
  // Highest first, because D3D11CreateDevice takes the first level in its array that the device
  // can provide.
  const std::vector<uint32_t> nine = {0xc100, 0xc000, 0xb100, 0xb000, 0xa100, 0xa000, 0x9300, 0x9200, 0x9100};
  std::vector<uint32_t> ten = {0xc200};
  ten.insert(ten.end(), nine.begin(), nine.end());
  EXPECT_EQ(d3d::d3d11LevelLadder(0xc100), nine);
  EXPECT_EQ(d3d::d3d11LevelLadder(0xc200), ten);
  // begin() + 3 is 0xb000: the ladder starts at the requested level and runs down to 0x9100.
  EXPECT_EQ(d3d::d3d11LevelLadder(0xb000), std::vector<uint32_t>(nine.begin() + 3, nine.end()));
  EXPECT_EQ(d3d::d3d11LevelLadder(0x9100), std::vector<uint32_t>{0x9100});
  const std::vector<uint32_t> five = {0xc200, 0xc100, 0xc000, 0xb100, 0xb000};
  // The Direct3D 12 ladder ends at 0xb000, so a request for 0xa000 gives the full list, not an
  // empty one. A request inside the list starts at itself: 0xb100 leaves 0xb100 and 0xb000.
  EXPECT_EQ(d3d::d3d12LevelLadder(0xa000), five);
  EXPECT_EQ(d3d::d3d12LevelLadder(0xc200), five);
  EXPECT_EQ(d3d::d3d12LevelLadder(0xb100), std::vector<uint32_t>(five.begin() + 3, five.end()));
}

}  // namespace
}  // namespace zel
