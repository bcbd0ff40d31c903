#include "zel/video_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <sstream>

using namespace zel::abi;

namespace {

TEST(VideoFormat, FromName) {
  const struct {
    const char* name;
    PixelFormat expected;
  } cases[] = {
      {"nv12", nv12},        {"p010", p010le}, {"yuv420p10", yuv420p10le}, {"p010be", p010be},
      {"NV12", unknown},     {"", unknown},    {"nv1", unknown},           {"rgb565", rgb565le},
      {"0rgb", _0rgb},       {"gray", gray},   {"bc3", bc3},               {"nv12le", unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(VideoFormat::fromName(c.name), c.expected) << c.name;
  EXPECT_EQ(VideoFormat::fromName(nullptr), unknown);
}

TEST(VideoFormat, ValuesWithoutRowAndTiles) {
  const VideoFormat beyond(static_cast<PixelFormat>(300));
  EXPECT_TRUE(beyond.isValid());
  EXPECT_EQ(beyond.layout(), nullptr);
  EXPECT_EQ(beyond.planeCount(), 0);
  EXPECT_STREQ(beyond.name(), "unknown");
  EXPECT_EQ(beyond.bytesPerLine(100, 0), 0);
  EXPECT_EQ(beyond.subsampleWidth(100), 0);  // row queries answer 0 without a row
  EXPECT_EQ(beyond.normalizedWidth(1), 0.0f);
  EXPECT_FALSE(beyond.isRGB());
  EXPECT_FALSE(beyond.compareChannel(0, 0, 1, 0, 0, 8));

  const VideoFormat none;
  EXPECT_FALSE(none.isValid());
  EXPECT_FALSE(bool(none));
  EXPECT_EQ(none.format(), unknown);
  EXPECT_EQ(VideoFormat(static_cast<const PixelLayout*>(nullptr)).format(), unknown);

  // nv12 in 16x8 tiles: the row index stays in the low bits.
  const auto tiled = static_cast<PixelFormat>(nv12 | 4 << 16 | 3 << 19);
  const VideoFormat t(tiled);
  EXPECT_EQ(t.tileWidth(), 16);
  EXPECT_EQ(t.tileHeight(), 8);
  EXPECT_STREQ(t.name(), "nv12");
  EXPECT_NE(t, VideoFormat(nv12));  // tile bits take part in comparison
  EXPECT_TRUE(t == tiled);
  EXPECT_EQ(t.planeFormat(0), gray);
  const auto tiledRgba = static_cast<PixelFormat>(rgba | 1 << 16 | 1 << 19);
  EXPECT_EQ(VideoFormat(tiledRgba).planeFormat(0), tiledRgba);  // a single plane answers itself
  EXPECT_EQ(VideoFormat(rgba).tileWidth(), 1);

  std::ostringstream os;
  os << t;
  EXPECT_EQ(os.str().rfind("nv12, tile: 16x8, bpc:8", 0), 0u) << os.str();
}

TEST(VideoFormat, BytesPerLineAndFrame) {
  const struct {
    PixelFormat f;
    int w, h, plane;
    int line, frame;
  } cases[] = {
      {nv12, 1919, 1080, 1, 1920, -1},     // 960 chroma pairs of 2 bytes
      {yuv420p, 1919, 1080, 1, 960, -1},   //
      {monow, 10, 1, 0, 2, -1},            // bits, rounded up to bytes
      {bc1, 1920, 1080, 0, 3840, 1036800}, // 480 blocks of 8 bytes, 270 block rows
      {nv12, 1920, 1080, 0, 1920, 1920 * 1080 * 3 / 2},
      {nv12a, 1920, 1080, 2, 1920, 1920 * 1080 * 5 / 2},  // the alpha plane is full size
      {yuv420p, 1920, 1080, 2, 960, 1920 * 1080 + 2 * 960 * 540},
      {rgba, 1280, 720, 0, 5120, 1280 * 720 * 4},
      {p010le, 1920, 1080, 1, 3840, 1920 * 1080 * 2 * 3 / 2},
      {yuyv422, 1921, 2, 0, 3844, 3844 * 2},
      {rgb24, 3, 3, 0, 9, 27},
      {bc3, 5, 5, 0, 32, 2 * 2 * 16},
      {bc34cocgsy, 8, 8, 1, 16, 2 * 2 * 16 + 2 * 2 * 8},
      {yuv410p, 17, 17, 1, 5, 17 * 17 + 2 * 5 * 5},
      {rgba, -1, 1, 0, 0, -1},
      {rgba, 16, 16, 1, 0, -1},
  };
  for (const auto& c : cases) {
    const VideoFormat f(c.f);
    SCOPED_TRACE(f.name());
    EXPECT_EQ(f.bytesPerLine(c.w, c.plane), c.line) << c.w << " plane " << c.plane;
    if (c.frame >= 0) {
      EXPECT_EQ(f.bytesPerFrame(c.w, c.h), c.frame);
    }
  }
}

TEST(VideoFormat, BytesForPlaneSumsToFrame) {
  for (PixelFormat pf : {nv12, nv12a, yuv420p, yuva420p, p010le, bc1, bc3, bc34cocgsy, rgba, yuv410p}) {
    const VideoFormat f(pf);
    SCOPED_TRACE(f.name());
    for (auto [w, h] : {std::pair{1920, 1080}, std::pair{1919, 1077}, std::pair{5, 3}}) {
      int sum = 0;
      for (int p = 0; p < f.planeCount(); ++p) sum += f.bytesForPlane(w, h, p);
      EXPECT_EQ(sum, f.bytesPerFrame(w, h)) << w << "x" << h;
    }
  }
  EXPECT_EQ(VideoFormat(bc1).bytesForPlane(1920, 1080, 0), 1036800);
}

TEST(VideoFormat, PlaneSizes) {
  EXPECT_EQ(VideoFormat(yuv420p).width(1919, 1), 960);
  EXPECT_EQ(VideoFormat(yuva420p).width(1919, 3), 1919);
  EXPECT_EQ(VideoFormat(yuva420p).height(1079, 3), 1079);
  EXPECT_EQ(VideoFormat(yuva420p).height(1079, 2), 540);
  EXPECT_EQ(VideoFormat(yuv420p).width(1919, 0), 1919);
  EXPECT_EQ(VideoFormat(yuv410p).subsampleWidth(17), 5);
  EXPECT_EQ(VideoFormat(yuv440p).subsampleWidth(17), 17);
  EXPECT_EQ(VideoFormat(yuv440p).subsampleHeight(17), 9);
  EXPECT_FLOAT_EQ(VideoFormat(yuv420p).normalizedWidth(1), 0.5f);
  EXPECT_FLOAT_EQ(VideoFormat(yuv410p).normalizedHeight(2), 0.25f);
  EXPECT_FLOAT_EQ(VideoFormat(yuva420p).normalizedWidth(3), 1.0f);
  EXPECT_FLOAT_EQ(VideoFormat(yuv420p).normalizedWidth(0), 1.0f);
}

TEST(VideoFormat, DerivedFormats) {
  const struct {
    PixelFormat f;
    PixelFormat alpha;
  } alphaCases[] = {{yuv420p, yuva420p}, {nv12, nv12a}, {p416le, p416ale}, {rgba, unknown},
                    {p010le, unknown},   {gbrp, gbrap}, {yuv444p16le, yuva444p16le}};
  for (const auto& c : alphaCases) EXPECT_EQ(VideoFormat(c.f).addAlphaPlane(), c.alpha) << VideoFormat(c.f).name();
  EXPECT_EQ(VideoFormat().addAlphaPlane(), unknown);

  EXPECT_EQ(VideoFormat(yuv420p10le).channelFormat(1), gray10le);
  EXPECT_EQ(VideoFormat(nv12).channelFormat(1), unknown);
  EXPECT_EQ(VideoFormat(yuv420p).channelFormat(0), gray);
  EXPECT_EQ(VideoFormat(yuv420p).channelFormat(4), unknown);
  EXPECT_EQ(VideoFormat(yuva420p).channelFormat(3), gray);
  EXPECT_EQ(VideoFormat(p010le).channelFormat(0), l010le);

  EXPECT_EQ(VideoFormat(nv12).planeFormat(1), ya8);
  EXPECT_EQ(VideoFormat(nv12).planeFormat(0), gray);
  EXPECT_EQ(VideoFormat(nv12).planeFormat(2), unknown);
  EXPECT_EQ(VideoFormat(bc34cocgsy).planeFormat(0), bc3cocgsy);
  EXPECT_EQ(VideoFormat(bc34cocgsy).planeFormat(1), bc4);
  EXPECT_EQ(VideoFormat(rgba).planeFormat(0), rgba);
  EXPECT_EQ(VideoFormat(rgba).planeFormat(-1), unknown);
  EXPECT_EQ(VideoFormat(p016le).planeFormat(1), ya16le);
  EXPECT_EQ(VideoFormat().planeFormat(0), unknown);
}

TEST(VideoFormat, Predicates) {
  EXPECT_TRUE(VideoFormat(nv12).isSemiPlanar());
  EXPECT_FALSE(VideoFormat(yuv420p).isSemiPlanar());
  EXPECT_TRUE(VideoFormat(yuv420p).isPlanar());
  EXPECT_FALSE(VideoFormat(rgba).isPlanar());
  EXPECT_TRUE(VideoFormat(nv12).isYUV());
  EXPECT_FALSE(VideoFormat(rgba).isYUV());
  EXPECT_FALSE(VideoFormat(xyz12le).isYUV());
  EXPECT_FALSE(VideoFormat(ya8).isYUV());
  EXPECT_TRUE(VideoFormat(pal8).hasAlpha());
  EXPECT_TRUE(VideoFormat(p010be).isBigEndian());
  EXPECT_TRUE(VideoFormat(grayf32le).isFloat());
  EXPECT_TRUE(VideoFormat(bayer_rggb8).isBayer());
  EXPECT_EQ(VideoFormat(bayer_rggb16le).bitsPerChannel(), 16);
  EXPECT_EQ(VideoFormat(rgb565le).bytesPerPixel(), 2);
  EXPECT_EQ(VideoFormat(nv12).bytesPerPixel(1), 2);
  EXPECT_FALSE(VideoFormat().isRGB());
}

TEST(VideoFormat, ChannelMap4x4) {
  float m[16];
  VideoFormat(gray).channelMap4x4(m);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], i < 4 ? 1.0f : 0.0f) << i;
  VideoFormat(rgb24).channelMap4x4(m);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
  // bgra: R is stored third, so R reads row 2.
  VideoFormat(bgra).channelMap4x4(m);
  for (int i = 0; i < 16; ++i) {
    const bool one = i == 4 * 2 + 0 || i == 4 * 1 + 1 || i == 4 * 0 + 2 || i == 4 * 3 + 3;
    EXPECT_EQ(m[i], one ? 1.0f : 0.0f) << i;
  }
  VideoFormat(bayer_bggr8).channelMap4x4(m);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
  // A valid value beyond the table still gets a usable matrix.
  std::fill(std::begin(m), std::end(m), 7.0f);
  VideoFormat(static_cast<PixelFormat>(300)).channelMap4x4(m);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
  float untouched[16] = {7.0f};
  VideoFormat().channelMap4x4(untouched);
  EXPECT_EQ(untouched[0], 7.0f);
}

TEST(VideoFormat, StreamOutput) {
  const struct {
    PixelFormat f;
    const char* text;
  } cases[] = {
      {nv12, "nv12, bpc:8, bpp:12(8,16), channels:(1,2), map: 0 1 2 0"},
      {rgba, "rgba, alpha, bpc:8, bpp:32(32), channels:(4), map: 0 1 2 3"},
      {yuva420p, "yuva420p, alpha, bpc:8, bpp:20(8,8,8,8), channels:(1,1,1,1), map: 0 1 2 3"},
      {unknown, "unknown, bpc:0, bpp:0(), channels:(), map: 0 0 0 0"},
  };
  for (const auto& c : cases) {
    std::ostringstream a, b;
    a << VideoFormat(c.f);
    b << c.f;
    EXPECT_EQ(a.str(), c.text);
    EXPECT_EQ(b.str(), c.text);
  }
}

}  // namespace
