// Renderer geometry: setters, the transform for aspect modes and rotations, point mapping both ways,
// the two-point map and subtitle overlay placement.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <string>

#include "support/log_capture.h"
#include "tests/render/fake_video_renderer.h"

namespace zel {
namespace {

using namespace zel::test;
using abi::MapDirection;
using abi::VideoFrame;
using abi::VideoRenderer;

using Drawn = RendererRig;

// One rig serves all rows, so their order matters: 45 expects the 90 left by the row before, and 1
// expects the 0 left by 720. Multiples of 90 wrap into 0 to 270, so 450 - 360 gives 90 and -450 +
// 720 gives 270.
TEST(RendererGeometry, OrientationIsNormalisedAndOddAnglesAreIgnored) {
  const struct {
    int set;
    int stored;
  } cases[] = {{90, 90}, {45, 90}, {-90, 270}, {450, 90}, {-450, 270}, {180, 180}, {720, 0}, {1, 0}};
  Drawn d(1000);
  for (const auto& c : cases) {
    d.r->setOrientation(c.set);
    EXPECT_EQ(d.r->orientation(), c.stored) << c.set;
  }
}

TEST(RendererGeometry, SettersCompareExactlyAndRefuseBadValues) {
  Drawn d(1000);
  d.updates = 0;
  // These are the values the rig already holds, so no setter may report an update.
  d.r->setSurfaceSize(1000, 1000).setViewport(0, 0, 1, 1).setAspectRatio(VideoRenderer::kFrameAspect).scale(1, 1);
  d.r->setOrientation(0);
  d.r->setBackgroundColor(0.1f, 0.2f, 0.3f, 1);
  EXPECT_EQ(d.updates, 0);
  float r = 0, a = 0;
  // Null pointers are allowed for components the caller does not want.
  d.r->backgroundColor(&r, nullptr, nullptr, &a);
  EXPECT_EQ(r, 0.1f);
  EXPECT_EQ(a, 1.0f);

  LogCapture log;
  d.r->setSurfaceSize(NAN, 10).setSurfaceSize(-1, 10).setSurfaceSize(1e9f, 10);
  d.r->setViewport(0, INFINITY, 1, 1).setAspectRatio(NAN).scale(0, 1).scale(NAN, 1);
  // Three surface sizes, one viewport, one aspect ratio and two scales make seven, each logged
  // once.
  EXPECT_EQ(log.containing("refused").size(), 7u);
  EXPECT_EQ(d.updates, 0);
  EXPECT_EQ(d.r->surfaceWidth(), 1000.0f);
  EXPECT_EQ(d.r->aspectRatio(), VideoRenderer::kFrameAspect);

  d.r->setViewport(0.25f, 0.5f, 0.5f, 0.25f);
  // Four changed fields in one call count as one update.
  EXPECT_EQ(d.updates, 1);
  EXPECT_EQ(d.r->x(), 0.25f);
  EXPECT_EQ(d.r->y(), 0.5f);
  EXPECT_EQ(d.r->width(), 0.5f);
  EXPECT_EQ(d.r->height(), 0.25f);
}

// Viewport fractions are bounded like the other setters: each field at its extremes is refused (logged,
// the viewport unchanged) beyond ±1024 surfaces, and taken up to it.
TEST(RendererGeometry, ViewportFractionsBeyondTheBoundAreRefused) {
  // The rows pair 1024, still taken, with 1025, refused, to pin the bound. Zero area and negative
  // origins are valid.
  const struct {
    float x, y, w, h;
    bool taken;
  } cases[] = {
      {0, 0, 1e10f, 1e10f, false}, {0, 0, 1e10f, 1, false},   {0, 0, 1, 1e10f, false},  {1e10f, 0, 1, 1, false},
      {0, -1e10f, 1, 1, false},    {0, 0, -1e10f, 1, false},  {0, 0, FLT_MAX, 1, false}, {-FLT_MAX, 0, 1, 1, false},
      {0, 0, NAN, 1, false},       {0, 0, 1, -INFINITY, false}, {0, 0, 1025, 1, false},   {-1025, 0, 1, 1, false},
      {0, 0, 1024, 1024, true},    {-1024, -1024, 1, 1, true}, {-0.5f, -0.5f, 2, 2, true}, {0, 0, 0, 0, true},
      {0.25f, 0.5f, 0.5f, 0.25f, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y) + ", " + std::to_string(c.w) + ", " +
                 std::to_string(c.h));
    Drawn d(1000);
    // A viewport unlike the default, so a refused call that reset it would be noticed. The
    // fractions are exact in binary, which allows exact comparison.
    d.r->setSurfaceSize(65536, 65536).setViewport(0.125f, 0.125f, 0.75f, 0.75f);
    LogCapture log;
    d.r->setViewport(c.x, c.y, c.w, c.h);
    // One message per refused call, even when both width and height are out of range as in the
    // first row.
    EXPECT_EQ(log.containing("setViewport refused").size(), c.taken ? 0u : 1u);
    EXPECT_EQ(d.r->x(), c.taken ? c.x : 0.125f);
    EXPECT_EQ(d.r->width(), c.taken ? c.w : 0.75f);
    EXPECT_EQ(d.r->height(), c.taken ? c.h : 0.75f);
  }
}

TEST(RendererGeometry, AspectModesAndRotationGiveTheLoggedScale) {
  // A 1920x1080 frame on a square surface: fitting scales y by 1080 / 1920 = 0.5625, cropping
  // scales x by 1920 / 1080 = 1.777778, and 0 stretches to fill. A quarter turn swaps the axes. A
  // positive number fits that ratio, 2 giving y = 0.5; a negative one crops to it, -2 giving x =
  // 2.
  const struct {
    float aspect;
    int orientation;
    const char* scale;
  } cases[] = {
      {VideoRenderer::kFrameAspect, 0, "(1.000000, 0.562500)"},
      {VideoRenderer::kFrameAspectCrop, 0, "(1.777778, 1.000000)"},
      {0, 0, "(1.000000, 1.000000)"},
      {VideoRenderer::kFrameAspect, 90, "(0.562500, 1.000000)"},
      {2.0f, 0, "(1.000000, 0.500000)"},
      {-2.0f, 0, "(2.000000, 1.000000)"},
  };
  const VideoFrame frame = hostFrame(1, 1920, 1080);
  for (const auto& c : cases) {
    Drawn d(1000);
    d.r->setAspectRatio(c.aspect).setOrientation(c.orientation);
    // Starts after the setters, so the single transform line expected below belongs to showing the
    // frame.
    LogCapture log;
    d.show(frame);
    const auto lines = log.containing("update transform 2d. scale: ");
    ASSERT_EQ(lines.size(), 1u) << c.aspect;
    EXPECT_NE(lines[0].second.find(c.scale), std::string::npos) << lines[0].second;
    EXPECT_EQ(log.containing("VideoRenderer WxH=1000.000000x1000.000000 1000.000000x1000.000000, frame: 1920x1080")
                  .size(),
              1u);
    EXPECT_EQ(log.containing("m: mat<4, 4>(").size(), 1u);
  }
}

TEST(RendererGeometry, TransformBlockKeepsItsAddressAndCountsChanges) {
  Drawn d(1000);
  d.show(hostFrame(1, 64, 32));
  const float* block = d.r->transform();
  const uint64_t version = d.r->version();
  // Copied now, because the block is rewritten in place and block[0] will hold the new value after
  // the draw.
  const float before = block[0];
  d.r->scale(2, 2);
  d.r->draw();
  EXPECT_EQ(d.r->transform(), block);
  EXPECT_GT(d.r->version(), version);
  EXPECT_FLOAT_EQ(block[0], 2 * before);
  d.r->draw();  // nothing changed: no update
  // Together with the check above this means exactly one step of the version over two draws.
  EXPECT_EQ(d.r->version(), version + 1);
}

TEST(RendererGeometry, MapPointRoundTripsOverOrientationsAspectsAndFlips) {
  const float points[][2] = {{0, 0}, {1, 1}, {0.25f, 0.75f}, {0.5f, 0.5f}, {0.9f, 0.1f}};
  const float aspects[] = {0, VideoRenderer::kFrameAspect, VideoRenderer::kFrameAspectCrop, 1.5f, -0.75f};
  for (int orientation : {0, 90, 180, 270}) {
    for (float aspect : aspects) {
      for (bool flip : {false, true}) {
        Drawn d(500);
        d.r->setOrientation(orientation).setAspectRatio(aspect).scale(1.25f, 0.8f);
        VideoFrame f = hostFrame(1, 48, 20);
        f.flip(flip);
        d.show(f);
        for (const auto& p : points) {
          float x = p[0], y = p[1], z = 0.3f;
          d.r->mapPoint(abi::FrameToViewport, &x, &y, &z);
          d.r->mapPoint(abi::ViewportToFrame, &x, &y, &z);
          EXPECT_NEAR(x, p[0], 1e-5) << orientation << " " << aspect << " " << flip;
          EXPECT_NEAR(y, p[1], 1e-5) << orientation << " " << aspect << " " << flip;
        }
      }
    }
  }
}

TEST(RendererGeometry, MapPointWithoutTransformAndAtQuarterTurn) {
  Drawn d(100);
  d.r->setAspectRatio(0);
  d.show(hostFrame(1, 16, 16));
  float x = 0.2f, y = 0.7f, z = 0.5f;
  d.r->mapPoint(abi::FrameToViewport, &x, &y, &z);
  EXPECT_FLOAT_EQ(x, 0.2f);
  EXPECT_FLOAT_EQ(y, 0.7f);
  // Depth is mapped too: 0.5 becomes (0.5 + 1) / 2 = 0.75.
  EXPECT_FLOAT_EQ(z, 0.75f);
  // The mapping matrix turns the other way than the quad: y grows downwards.
  d.r->setOrientation(90);
  // The transform is rebuilt in draw(), so mapping right after setOrientation needs this call
  // first.
  d.r->draw();
  // The middle of the right edge ends up at the middle of the top edge.
  x = 1, y = 0.5f;
  d.r->mapPoint(abi::FrameToViewport, &x, &y);
  EXPECT_NEAR(x, 0.5f, 1e-6);
  EXPECT_NEAR(y, 0.0f, 1e-6);
  LogCapture log;
  d.r->mapPoint(abi::FrameToViewport, nullptr, &y);
  EXPECT_EQ(log.containing("without a point").size(), 1u);
}

TEST(RendererGeometry, TwoPointMapReplacesTheTransform) {
  Drawn d(100);
  d.show(hostFrame(1, 40, 20));
  d.updates = 0;
  // Two corner pairs define the map for each axis. In x, 0 to 0.5 becomes 0.1 to 0.9, a factor of
  // 1.6, so 0.25 maps to 0.1 + 0.25 * 1.6 = 0.5; in y, 0.5 maps to 0.2 + 0.5 * 0.6 = 0.5.
  const float video[4] = {0, 0, 0.5f, 1};
  const float view[4] = {0.1f, 0.2f, 0.9f, 0.8f};
  d.r->setPointMap(video, view, 2);
  EXPECT_EQ(d.updates, 0);
  bool changed = false;
  const float* p = d.r->pointMap(&changed);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(changed);
  // The points are interleaved: video point, view point, then the next pair. Reading them clears
  // the changed flag, so the second read reports false.
  EXPECT_EQ(std::vector<float>(p, p + 8), (std::vector<float>{0, 0, 0.1f, 0.2f, 0.5f, 1, 0.9f, 0.8f}));
  changed = false;
  d.r->pointMap(&changed);
  EXPECT_FALSE(changed);
  // The view points already carry the placement, so the matrix has to be the identity while a map
  // is set.
  const float* t = d.r->transform();
  EXPECT_EQ(std::vector<float>(t, t + 16),
            (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));

  float x = 0.25f, y = 0.5f;
  d.r->mapPoint(abi::FrameToViewport, &x, &y);
  EXPECT_FLOAT_EQ(x, 0.5f);
  EXPECT_FLOAT_EQ(y, 0.5f);
  d.r->mapPoint(abi::ViewportToFrame, &x, &y);
  EXPECT_FLOAT_EQ(x, 0.25f);
  EXPECT_FLOAT_EQ(y, 0.5f);

  // Refused maps keep the one in place.
  LogCapture log;
  d.r->setPointMap(video, view, 4);
  // Two points with equal x span no width, and the map divides by that width in one direction or
  // the other, so equal x is refused on either side.
  const float sameX[4] = {0.3f, 0, 0.3f, 1};
  d.r->setPointMap(sameX, view, 2);
  d.r->setPointMap(nullptr, sameX, 2);  // null video points: the unit square, but equal view x
  EXPECT_EQ(log.containing("NOT IMPLEMENTED").size(), 1u);
  EXPECT_EQ(log.containing("points must differ").size(), 2u);
  x = 0.25f, y = 0.5f;
  d.r->mapPoint(abi::FrameToViewport, &x, &y);
  EXPECT_FLOAT_EQ(x, 0.5f);

  // Two null arrays remove the map. The 40x20 frame fitted to a square surface then gives a y
  // scale of 20 / 40 = 0.5.
  d.r->setPointMap(nullptr, nullptr, 2);
  EXPECT_EQ(d.r->pointMap(nullptr), nullptr);
  EXPECT_FLOAT_EQ(d.r->transform()[5], 0.5f);  // the frame transform again
}

TEST(RendererGeometry, OverlayCornersOnTheCanvas) {
  Drawn d(100);
  d.show(hostFrame(1, 16, 16));
  abi::SubImageSet set;
  set.width = 200;
  set.height = 100;
  set.images = {hostFrame(0, 20, 10), hostFrame(0, 200, 100)};
  // On the 200x100 canvas the 20x10 picture at (50, 40) spans x from 50 / 200 = 0.25 to 70 / 200 =
  // 0.35 and y from 0.4 to 0.5. Each canvas corner follows its texture corner, (0, 0) or (1, 1).
  set.positions = {{50, 40}, {0, 0}};
  d.r->scale(0.5f, 0.5f);
  d.r->draw();
  d.r->draw(set);
  auto calls = d.r->overlayCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(std::vector<float>(calls[0].points, calls[0].points + 8),
            (std::vector<float>{0, 0, 0.25f, 0.4f, 1, 1, 0.35f, 0.5f}));
  EXPECT_EQ(std::vector<float>(calls[1].points, calls[1].points + 8), (std::vector<float>{0, 0, 0, 0, 1, 1, 1, 1}));
  EXPECT_FLOAT_EQ(calls[0].transform[0], 0.5f);  // the video transform

  // With output coordinates the overlay ignores the video's 0.5 scale and is drawn with an
  // identity scale.
  set.outputCoordinates = true;
  d.r->clearCalls();
  d.r->draw(set);
  EXPECT_FLOAT_EQ(d.r->overlayCalls()[0].transform[0], 1.0f);

  LogCapture log;
  // Pictures and positions are matched by index; a picture without a partner is skipped and the
  // others keep their corners.
  set.positions.pop_back();  // the second picture has no place
  d.r->clearCalls();
  d.r->draw(set);
  const auto placed = d.r->overlayCalls();
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(std::vector<float>(placed[0].points, placed[0].points + 8),
            std::vector<float>(calls[0].points, calls[0].points + 8));
  EXPECT_EQ(log.containing("without a position skipped").size(), 1u);

  // The corners are fractions of the canvas size, so a zero width would mean dividing by zero; the
  // whole set is dropped with one message.
  set.width = 0;
  d.r->clearCalls();
  d.r->draw(set);
  EXPECT_TRUE(d.r->overlayCalls().empty());
  EXPECT_EQ(log.containing("has no area").size(), 1u);
}

}  // namespace
}  // namespace zel
