// Subtitle image sets: region merging, mask compositing, and the conversion of palette bitmaps, including
// bitmaps from broken streams (indices beyond the palette, short planes, absurd sizes).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/mem_buffer.h"
#include "subtitle/libass_image_set.h"
#include "support/log_capture.h"

namespace zel::test {
namespace {

// A chain of libass images, each a w x h mask of one coverage value.
struct ImageList {
  struct Spec {
    int x, y, w, h;
    uint32_t color;
    uint8_t coverage = 255;
  };
  explicit ImageList(const std::vector<Spec>& specs) : images(specs.size()), masks(specs.size()) {
    for (size_t i = 0; i < specs.size(); ++i) {
      const Spec& s = specs[i];
      masks[i].assign(static_cast<size_t>(std::max(s.w, 1) * std::max(s.h, 1)), s.coverage);
      images[i] = ASS_Image{s.w, s.h, s.w, masks[i].data(), s.color, s.x, s.y, nullptr, 0};
      if (i) images[i - 1].next = &images[i];
    }
  }
  const ASS_Image* head() const { return images.empty() ? nullptr : &images[0]; }
  std::vector<ASS_Image> images;
  std::vector<std::vector<uint8_t>> masks;
};

const uint8_t* pixel(const abi::VideoFrame& f, int x, int y) {
  return f.buffer(0)->data() + static_cast<ptrdiff_t>(y) * f.bytesPerLine(0) + 4 * x;
}

TEST(SubtitleImageSet, RegionCostAndUnion) {
  struct Case {
    RegionRect a, b;
    float cost;
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, {0, 0, 10, 10}, 0.5f},   // identical
      {{0, 0, 10, 10}, {10, 0, 20, 10}, 1.0f},  // touching, equal height
      {{0, 0, 10, 10}, {20, 0, 30, 10}, 1.5f},  // 300 / 200
      {{0, 0, 0, 0}, {0, 0, 10, 10}, 1.0f},     // an invalid a takes b's box
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(c.a.cost(c.b), c.cost);
  RegionRect r;
  r.unite({5, 5, 6, 6});
  EXPECT_EQ(r.x0, 5);
  r.unite({0, 0, 0, 10});  // invalid: no change
  EXPECT_EQ(r.x0, 5);
  r.unite({0, 8, 2, 9});
  EXPECT_EQ(r.x0, 0);
  EXPECT_EQ(r.y1, 9);
}

TEST(SubtitleImageSet, MergeRegions) {
  struct Case {
    std::vector<RegionRect> rects;
    int max;
    size_t regions;
  };
  const Case cases[] = {
      {{{0, 0, 10, 10}, {10, 0, 20, 10}}, 4, 1},                      // cost 1.0: merged
      {{{0, 0, 10, 10}, {20, 0, 30, 10}}, 4, 2},                      // cost 1.5: apart
      {{{0, 0, 10, 10}, {100, 0, 110, 10}, {200, 0, 210, 10}}, 2, 2},  // the third merges the cheapest pair
      {{{0, 0, 10, 10}, {100, 0, 110, 10}, {200, 0, 210, 10}}, 1, 1},
      {{}, 4, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(mergeRegions(c.rects, c.max).size(), c.regions);
  const std::vector<RegionRect> two = mergeRegions({{0, 0, 10, 10}, {100, 0, 110, 10}, {200, 0, 210, 10}}, 2);
  EXPECT_EQ(two[0].x1, 110) << "the first pair is the cheapest";
  EXPECT_EQ(two[1].x0, 200);
}

TEST(SubtitleImageSet, BlendRule) {
  // Straight-alpha "over": red at coverage 128 over green of alpha 128. Alpha 128 + 128 x 127 / 255 = 191.75;
  // each colour weighed by its alpha: red 128 x 255, green 128 x 127 of the 48,896 in all.
  ImageList list({{0, 0, 1, 1, 0x00FF0000, 128}, {0, 0, 1, 1, 0xFF000000, 128}});
  int x = -1, y = -1;
  abi::VideoFrame f = drawAssImages(list.head(), &x, &y, 0);
  ASSERT_TRUE(f);
  const uint8_t* p = pixel(f, 0, 0);
  EXPECT_EQ(p[3], 192);
  EXPECT_EQ(p[0], 170);  // 255 x 32,640 / 48,896
  EXPECT_EQ(p[1], 85);   // 255 x 16,256 / 48,896: the green below shows by its own alpha
  EXPECT_EQ(p[2], 0);
  // Composited over black the region gives what the masks give blended into black one by one: green at
  // 128/255 (128), then red at 128/255 over it (128 + 0.498 x (0 - 128) = 64 green, 128 red).
  EXPECT_NEAR(p[0] * p[3] / 255.0, 128, 1);
  EXPECT_NEAR(p[1] * p[3] / 255.0, 64, 1);
  // A text body at half opacity over its own opaque outline keeps the outline's colour below it.
  ImageList faded({{0, 0, 1, 1, 0x00000000, 255}, {0, 0, 1, 1, 0xFFFF0080, 255}});
  f = drawAssImages(faded.head(), &x, &y, 0);
  EXPECT_EQ(pixel(f, 0, 0)[3], 255);
  EXPECT_NEAR(pixel(f, 0, 0)[0], 127, 1);
  EXPECT_NEAR(pixel(f, 0, 0)[1], 127, 1);
  // Transparency 0x80 halves the opacity; coverage 0 leaves a pixel alone.
  ImageList half({{0, 0, 2, 1, 0xFFFFFF80, 255}});
  half.masks[0][1] = 0;
  f = drawAssImages(half.head(), &x, &y, 0);
  EXPECT_EQ(pixel(f, 0, 0)[3], 255 * 127 / 255);
  EXPECT_EQ(pixel(f, 1, 0)[3], 0);
}

TEST(SubtitleImageSet, OneRegionCoversTheVisibleImages) {
  ImageList list({{10, 20, 8, 4, 0xFFFFFF00}, {40, 30, 8, 4, 0xFFFFFF00}, {0, 0, 100, 100, 0xFFFFFFFF}});
  std::shared_ptr<abi::SubImageSet> s = makeImageSet(list.head(), 640, 360, 2.5, 0, 1);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->images.size(), 1u);
  EXPECT_EQ(s->positions[0].x, 10) << "the invisible image is not in the box";
  EXPECT_EQ(s->positions[0].y, 20);
  EXPECT_EQ(s->images[0].width(), 38);
  EXPECT_EQ(s->images[0].height(), 14);
  EXPECT_EQ(s->images[0].format().format(), abi::rgba);
  EXPECT_EQ(s->width, 640);
  EXPECT_DOUBLE_EQ(s->timestamp, 2.5);
  EXPECT_EQ(s->duration, 0);

  std::shared_ptr<abi::SubImageSet> regions = makeImageSet(list.head(), 640, 360, 2.5, 0, 4);
  ASSERT_TRUE(regions);
  EXPECT_EQ(regions->images.size(), 2u) << "two distant masks stay apart with four regions";

  ImageList hidden({{10, 20, 8, 4, 0xFFFFFFFF}});
  EXPECT_FALSE(makeImageSet(hidden.head(), 640, 360, 1, 0, 1)) << "nothing visible, one region: null";
  std::shared_ptr<abi::SubImageSet> empty = makeImageSet(hidden.head(), 640, 360, 1, 0, 4);
  ASSERT_TRUE(empty) << "several regions: an empty set";
  EXPECT_TRUE(empty->images.empty());
  EXPECT_FALSE(makeImageSet(nullptr, 640, 360, 1, 0, 1));
}

TEST(SubtitleImageSet, DiagnosticsOutlineRegions) {
  ImageList list({{0, 0, 4, 4, 0xFFFFFF00, 0}});
  LogCapture log;
  int x, y;
  abi::VideoFrame f = drawAssImages(list.head(), &x, &y, 1);
  EXPECT_EQ(pixel(f, 0, 0)[0], 0xFF);
  EXPECT_EQ(pixel(f, 3, 2)[3], 0xFF);
  EXPECT_EQ(pixel(f, 1, 1)[3], 0);
  makeImageSet(list.head(), 64, 64, 0, 1, 2);
  EXPECT_EQ(log.containing("merge 1 ass images into 1 regions elapsed: ").size(), 1u);
}

// A bitmap subtitle of one w x h bitmap at (x, y), all indices `index`, palette of `entries` colours.
abi::SubtitleFrame paletteFrame(int x, int y, int w, int h, uint8_t index = 1, int entries = 2, int stride = -1,
                                int rows = -1) {
  abi::SubtitleFrame f(abi::SubtitleFrame::Bitmaps);
  f.setFormat(abi::SubtitleFrame::Bitmaps).setSize(720, 576).setTimestamp(1.0).setDuration(2.0);
  std::vector<uint32_t> palette(static_cast<size_t>(entries));
  for (int i = 0; i < entries; ++i) palette[i] = 0xFF000000u | (0x010203u * i);
  abi::SubtitleFrame::Bitmap b;
  b.palette = MemBuffer::create(static_cast<int64_t>(palette.size() * 4), palette.data());
  if (stride < 0) stride = w;
  if (rows < 0) rows = h;
  std::vector<uint8_t> indices(static_cast<size_t>(std::max(stride, 1) * std::max(rows, 1)), index);
  b.image = MemBuffer2D::create(std::max(stride, 1), std::max(rows, 1), indices.data());
  b.x = x, b.y = y, b.w = w, b.h = h;
  f.add(b);
  return f;
}

TEST(SubtitleImageSet, BitmapConversionAndScale) {
  std::shared_ptr<abi::SubImageSet> s = bitmapFrameToImageSet(paletteFrame(100, 500, 200, 40), 1.0f, false);
  ASSERT_EQ(s->images.size(), 1u);
  EXPECT_EQ(s->positions[0].x, 100);
  EXPECT_EQ(s->width, 720);
  EXPECT_DOUBLE_EQ(s->duration, 2.0);
  const abi::VideoFrame& f = s->images[0];
  EXPECT_EQ(f.format().format(), abi::bgra);
  uint32_t value;
  std::memcpy(&value, pixel(f, 5, 5), 4);
  EXPECT_EQ(value, 0xFF010203u) << "the palette entry as it stands";

  LogCapture log;
  s = bitmapFrameToImageSet(paletteFrame(100, 500, 200, 40), 1.5f, true);
  ASSERT_EQ(s->images.size(), 1u);
  EXPECT_EQ(s->images[0].width(), 300);
  EXPECT_EQ(s->images[0].height(), 60);
  EXPECT_EQ(s->positions[0].x, 50);
  EXPECT_EQ(s->positions[0].y, 490);
  EXPECT_EQ(log.containing("convert 300x60/720x576 *1.500000 bitmap@1.000000 elapsed: ").size(), 1u);

  for (const float bad : {0.0f, -2.0f, NAN, INFINITY}) {
    s = bitmapFrameToImageSet(paletteFrame(100, 500, 200, 40), bad, false);
    ASSERT_EQ(s->images.size(), 1u);
    EXPECT_EQ(s->images[0].width(), 200) << "scale " << bad << " is not applied";
  }
}

TEST(SubtitleImageSet, BrokenBitmapsReadNothingOutside) {
  // An index beyond a 16-colour palette is transparent.
  std::shared_ptr<abi::SubImageSet> s = bitmapFrameToImageSet(paletteFrame(0, 0, 8, 8, 200, 16), 1.0f, false);
  ASSERT_EQ(s->images.size(), 1u);
  EXPECT_EQ(pixel(s->images[0], 3, 3)[3], 0);
  struct Case {
    const char* what;
    int w, h, stride, rows;
  };
  const Case cases[] = {
      {"plane shorter than its rows", 8, 8, 8, 4},
      {"stride below the width", 8, 8, 4, 16},
      {"no width", 0, 8, 8, 8},
      {"negative height", 8, -3, 8, 8},
      {"wider than any picture", 16385, 1, 16385, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    s = bitmapFrameToImageSet(paletteFrame(0, 0, c.w, c.h, 1, 2, c.stride, c.rows), 1.0f, false);
    EXPECT_TRUE(s->images.empty());
    EXPECT_EQ(log.containing("skipped").size(), 1u);
  }
  abi::SubtitleFrame wide = paletteFrame(0, 0, 8, 8);
  abi::SubtitleFrame far = paletteFrame(20000, 0, 8, 8);
  wide.add(far.bitmap()[0]);
  LogCapture log;
  EXPECT_TRUE(bitmapFrameToImageSet(wide, 1.0f, false)->images.empty()) << "a box over 16384 on a side";
  EXPECT_EQ(log.containing("too large").size(), 1u);
  EXPECT_FALSE(bitmapsToFrame(abi::SubtitleFrame(abi::SubtitleFrame::ASS), nullptr, nullptr, 1.0f));
}

}  // namespace
}  // namespace zel::test
