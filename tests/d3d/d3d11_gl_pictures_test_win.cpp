// Frames whose colour pipeline is written inline for HLSL (Dolby Vision reshaping, the Bayer demosaic)
// drawn by the Direct3D 11 renderer under Wine's Direct3D 11 and compiler, against the OpenGL renderer's
// picture of the same frames (WGL on Mesa under Wine): at least 40 dB PSNR each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/dovi_rpu.h"
#include "opengl/texture.h"
#include "support/gl_test_context.h"
#include "support/picture_psnr.h"
#include "tests/codec/dovi_rpu_fixture.h"
#include "tests/d3d/d3d11_application_target_win.h"
#include "tests/render/shader_cases.h"
#include "zel/render_api.h"
#include "zel/video_frame.h"
#include "zel/video_renderer.h"

namespace zel {
namespace {

using abi::VideoFormat;
using abi::VideoFrame;
using abi::VideoRenderer;

constexpr int kW = 256, kH = 32;

// The OpenGL side: a WGL context of the test's with an application frame buffer the renderer draws into.
struct GLPicture {
  bool open(std::string* why) {
    native = test::makeGLTestContext("wgl", why);
    if (!native || !native->makeCurrent()) return false;
    fbo = std::make_unique<XRB::opengl::FBO>();
    return fbo->resize(kW, kH);
  }
  // RGBA rows, top row first.
  std::vector<uint8_t> draw(const VideoFrame& frame, const abi::ColorSpace& output) {
    abi::GLRenderAPI api;
    api.fbo = static_cast<int32_t>(fbo->id());
    std::unique_ptr<VideoRenderer> r = VideoRenderer::create(&api);
    if (!r) return {};
    r->setSurfaceSize(kW, kH);
    r->set(output);
    r->process(frame, nullptr);
    r->draw();
    std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 4), top(px.size());
    fbo->readPixels(px.data(), px.size());
    const size_t row = static_cast<size_t>(kW) * 4;
    for (int y = 0; y < kH; ++y) std::memcpy(&top[row * static_cast<size_t>(y)], &px[row * static_cast<size_t>(kH - 1 - y)], row);
    return top;
  }
  std::unique_ptr<test::GLTestContext> native;
  std::unique_ptr<XRB::opengl::FBO> fbo;
};

std::vector<uint8_t> drawD3D11(test::D3D11ApplicationTarget& app, const VideoFrame& frame,
                               const abi::ColorSpace& output) {
  abi::D3D11RenderAPI record;
  record.context = app.context.Get();
  record.renderTarget = app.view.Get();
  std::unique_ptr<VideoRenderer> r = VideoRenderer::create(&record);
  if (!r) return {};
  r->set(&record);
  r->setSurfaceSize(kW, kH);
  r->set(output);
  r->process(frame, nullptr);
  r->draw();
  return app.readBack();
}

abi::HDRDynamicMetadata parsedRpu(const test::Rpu& built) {
  abi::HDRDynamicMetadata record;  // zero-filled, as frames compare it byte-wise
  std::memset(static_cast<void*>(&record), 0, sizeof record);
  DoviRpuState state;
  const std::vector<uint8_t> payload = test::hevcPayload(built);
  EXPECT_TRUE(parseDoviRpu(state, payload.data(), payload.size(), 5, record.dovi));
  record.type = 1;
  return record;
}

// A luma ramp over flat chroma carrying the RPU, tagged as Dolby Vision profile 5 frames are.
VideoFrame doviFrame(const abi::HDRDynamicMetadata& rpu) {
  static std::vector<uint8_t> y, u, v;
  y.resize(static_cast<size_t>(kW) * kH);
  for (int row = 0; row < kH; ++row)
    for (int x = 0; x < kW; ++x) y[static_cast<size_t>(row * kW + x)] = static_cast<uint8_t>(x);
  u.assign(static_cast<size_t>(kW / 2) * (kH / 2), 100);
  v.assign(u.size(), 150);
  const uint8_t* planes[3] = {y.data(), u.data(), v.data()};
  int strides[3] = {kW, kW / 2, kW / 2};
  VideoFrame f(kW, kH, VideoFormat(abi::yuv420p), strides, planes);
  f.setColorSpace(test::color(test::CP::BT2100, test::CT::PQ, test::CM::RGB, test::CR::Full).space, true);
  f.set(rpu);
  return f;
}

// A smooth colour field sampled through the mosaic, so the demosaic's neighbours agree with the centre.
VideoFrame bayerFrame(abi::PixelFormat format) {
  const int bytes = VideoFormat(format).bytesPerLine(kW, 0) / kW;
  static std::vector<uint8_t> plane;
  plane.assign(static_cast<size_t>(kW) * kH * static_cast<size_t>(bytes), 0);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const double r = x / double(kW), g = 0.5 + 0.4 * std::sin(x / 20.0), b = y / double(kH);
      const bool evenX = x % 2 == 0, evenY = y % 2 == 0;  // RGGB, BGGR: the two diagonals differ
      double value = (evenX == evenY) ? g : (evenY ? r : b);
      if (format == abi::bayer_bggr16le && evenX != evenY) value = evenY ? b : r;
      const int full = bytes == 2 ? 65535 : 255;
      const int sample = static_cast<int>(std::lround(value * full));
      uint8_t* p = &plane[(static_cast<size_t>(y) * kW + static_cast<size_t>(x)) * static_cast<size_t>(bytes)];
      p[0] = static_cast<uint8_t>(sample & 0xff);
      if (bytes == 2) p[1] = static_cast<uint8_t>(sample >> 8);
    }
  const uint8_t* planes[1] = {plane.data()};
  int strides[1] = {kW * bytes};
  VideoFrame f(kW, kH, VideoFormat(format), strides, planes);
  f.setColorSpace({test::CP::BT709, test::CT::LINEAR, test::CM::RGB, test::CR::Full}, true);
  return f;
}

double spread(const std::vector<uint8_t>& px) {
  int lo = 255, hi = 0;
  for (size_t i = 0; i < px.size(); ++i)
    if (i % 4 != 3) lo = std::min<int>(lo, px[i]), hi = std::max<int>(hi, px[i]);
  return hi - lo;
}

TEST(D3D11AgainstOpenGL, DolbyVisionAndBayerFramesDrawTheSamePicture) {
  test::D3D11ApplicationTarget app(kW, kH);
  if (!app.device) GTEST_SKIP() << "no Direct3D 11 device";
  GLPicture gl;
  std::string why;
  if (!gl.open(&why)) GTEST_SKIP() << "no OpenGL context: " << why;
  test::Rpu built;
  built.floatCoefficients = true;
  built.floatValue = 0.5f;  // s -> 0.5 + 0.5 s on every piece
  built.yccOffset = 0x08000000;
  built.diagonalLms = true;
  const abi::HDRDynamicMetadata poly = parsedRpu(built);
  abi::HDRDynamicMetadata mmr = poly;  // one piece of each curve turns into an MMR piece
  for (auto& c : mmr.dovi.mapping.curves) {
    c.mapping_idc[1] = 1;
    c.mmr_order[1] = 1;
    c.mmr_constant[1] = int64_t{1} << 30;
    c.mmr_coef[1][0][0] = int64_t{1} << 31;
  }
  struct Case {
    const char* what;
    VideoFrame frame;
    abi::ColorSpace output;
  };
  const Case cases[] = {
      {"Dolby Vision, polynomial curves", doviFrame(poly), test::outPq().space},
      {"Dolby Vision, an MMR piece", doviFrame(mmr), test::outPq().space},
      {"bayer_rggb8", bayerFrame(abi::bayer_rggb8), test::outSdr().space},
      {"bayer_bggr16le", bayerFrame(abi::bayer_bggr16le), test::outSdr().space},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> reference = gl.draw(c.frame, c.output);
    const std::vector<uint8_t> drawn = drawD3D11(app, c.frame, c.output);
    ASSERT_EQ(reference.size(), drawn.size());
    EXPECT_GT(spread(reference), 40) << "the OpenGL picture is no picture";
    EXPECT_GE(test::psnr(drawn, reference), 40.0);
  }
}

}  // namespace
}  // namespace zel
