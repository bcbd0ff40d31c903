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

}  // namespace
}  // namespace zel
