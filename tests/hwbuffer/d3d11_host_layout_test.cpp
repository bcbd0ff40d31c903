// Where the planes of a "D3D11" host map lie in the mapped staging texture.

#include <gtest/gtest.h>

#include <vector>

#include "hwbuffer/d3d11/d3d11_host_layout.h"

namespace zel {
namespace {

using abi::MapParameter;
using abi::VideoFormat;

TEST(D3D11HostLayout, PlanesFollowTheRowsOfThePlanesBefore) {
  struct Case {
    const char* name;
    abi::PixelFormat format;
    d3d11::StagedPicture staged;
    int askedW, askedH;
    int mappedW, mappedH;
    std::vector<size_t> offsets;  // of each plane, in rows of the pitch
  };
  const Case cases[] = {
      // A 1088-row decoder picture staged at 1080 rows: chroma starts 1080 rows below luma.
      {"nv12 at 1080", abi::nv12, {1920, 1080, 2048, 0}, 1920, 1080, 1920, 1080, {0, 1080}},
      {"yuv420p", abi::yuv420p, {64, 32, 64, 0}, 64, 32, 64, 32, {0, 32, 48}},
      {"alpha plane full height", abi::yuva420p, {64, 32, 64, 0}, 64, 32, 64, 32, {0, 32, 48, 64}},
      // One frame of the staging size in the depth pitch: the staging size counts.
      {"depth pitch of one frame", abi::bgra, {64, 16, 256, 256 * 16}, 60, 10, 64, 16, {0}},
      // Any other depth pitch keeps the size asked for, and sizes below 1 take the staging size.
      {"depth pitch of more", abi::nv12, {64, 32, 64, 64 * 64}, 60, 30, 60, 30, {0, 30}},
      {"nothing asked", abi::nv12, {64, 32, 64, 64 * 64}, -1, 0, 64, 32, {0, 32}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data(1 << 24);
    MapParameter p;
    p.width[0] = c.askedW;
    p.height[0] = c.askedH;
    uint8_t* planes[4] = {};
    d3d11::layoutStagedPlanes(VideoFormat(c.format), data.data(), c.staged, &p, planes);
    EXPECT_EQ(p.width[0], c.mappedW) << c.name;
    EXPECT_EQ(p.height[0], c.mappedH) << c.name;
    for (size_t i = 0; i < 4; ++i) {
      if (i < c.offsets.size()) {
        EXPECT_EQ(planes[i], data.data() + c.offsets[i] * c.staged.rowPitch) << c.name << " plane " << i;
        EXPECT_EQ(p.stride[i], static_cast<int32_t>(c.staged.rowPitch)) << c.name;
      } else {
        EXPECT_EQ(planes[i], nullptr) << c.name << " plane " << i;
      }
    }
  }
}

// Every plane the layout hands out lies within the mapped bytes (a buffer of exactly the mapped size, so
// ASan sees a row past it), however large the frame asked for; a mapping too small for its planes gives none.
TEST(D3D11HostLayout, PlanesStayWithinTheMappedBytes) {
  struct Case {
    const char* name;
    abi::PixelFormat format;
    d3d11::StagedPicture staged;  // depth pitch 0: the texture's own rows of every plane are mapped
    int askedW, askedH;
    int mappedW, mappedH;  // 0: no planes
  };
  const Case cases[] = {
      // A 1920x1200 frame over a 1920x1088 texture (the staging texture is clamped to it).
      {"nv12 frame taller than its texture", abi::nv12, {1920, 1088, 2048, 2048 * 1632}, 1920, 1200, 1920, 1088},
      {"nv12 frame wider than its texture", abi::nv12, {64, 32, 64, 64 * 64}, 128, 32, 64, 32},
      {"p010 without a depth pitch", abi::p010le, {64, 32, 128, 0}, 64, 40, 64, 32},
      {"bgra depth pitch of one frame", abi::bgra, {64, 16, 256, 256 * 16}, 100, 100, 64, 16},
      {"alpha plane full height", abi::yuva420p, {64, 32, 64, 64 * 112}, 64, 64, 64, 32},
      {"smaller than the texture", abi::nv12, {64, 32, 64, 64 * 64}, 60, 30, 60, 30},
      // A depth pitch that holds only the luma rows, a row pitch below a row's bytes: nothing to hand out.
      {"depth pitch below the planes", abi::nv12, {64, 32, 64, 64 * 32}, 64, 32, 0, 0},
      {"row pitch below a row", abi::bgra, {64, 16, 128, 128 * 16}, 64, 16, 0, 0},
  };
  for (const Case& c : cases) {
    const VideoFormat format(c.format);
    size_t mapped = c.staged.depthPitch;
    if (mapped == 0)
      for (int i = 0; i < format.planeCount(); ++i) mapped += size_t(c.staged.rowPitch) * format.height(c.staged.height, i);
    std::vector<uint8_t> data(mapped);
    MapParameter p;
    p.width[0] = c.askedW;
    p.height[0] = c.askedH;
    uint8_t* planes[4] = {};
    d3d11::layoutStagedPlanes(format, data.data(), c.staged, &p, planes);
    if (c.mappedW == 0) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(planes[i], nullptr) << c.name << " plane " << i;
      continue;
    }
    EXPECT_EQ(p.width[0], c.mappedW) << c.name;
    EXPECT_EQ(p.height[0], c.mappedH) << c.name;
    for (int i = 0; i < format.planeCount(); ++i) {
      ASSERT_NE(planes[i], nullptr) << c.name << " plane " << i;
      const int rows = i == 0 || (format.hasAlpha() && i == format.planeCount() - 1) ? p.height[0] : format.height(p.height[0], i);
      const uint8_t* last = planes[i] + size_t(p.stride[i]) * size_t(rows - 1) + format.bytesPerLine(p.width[0], i) - 1;
      EXPECT_LT(size_t(last - data.data()), data.size()) << c.name << " plane " << i;
      volatile uint8_t read = *last;  // ASan: past the mapping
      (void)read;
    }
  }
}

}  // namespace
}  // namespace zel
