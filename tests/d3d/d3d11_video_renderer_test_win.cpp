// The Direct3D 11 video renderer under the system's Direct3D 11 and D3DCompile: frames drawn into an
// application's view and read back against a reference computed here, and the application's state kept.
#include <gtest/gtest.h>

#include <d3d11.h>
#include <wrl/client.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "d3d/d3d11_device.h"
#include "d3d/d3d11_video_renderer.h"
#include "support/log_capture.h"
#include "zel/render_api.h"
#include "zel/video_frame.h"
#include "zel/video_renderer.h"

namespace zel {
namespace {

using Microsoft::WRL::ComPtr;
using abi::VideoFrame;
using CS = abi::ColorSpace;

constexpr int kWidth = 64, kHeight = 32;

// An application's device with a render target of the frame's size and a way to read it back.
class Application {
 public:
  Application() {
    device = createD3D11Device(nullptr, 0, 0xb000, 0);
    if (!device) return;
    device->GetImmediateContext(&context);
    D3D11_TEXTURE2D_DESC desc = {kWidth, kHeight, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                 D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0, 0};
    device->CreateTexture2D(&desc, nullptr, &target);
    device->CreateRenderTargetView(target.Get(), nullptr, &view);
  }
  // Rows of RGBA pixels.
  std::vector<uint8_t> readBack() {
    D3D11_TEXTURE2D_DESC desc = {};
    target->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ComPtr<ID3D11Texture2D> staging;
    if (FAILED(device->CreateTexture2D(&desc, nullptr, &staging))) return {};
    context->CopyResource(staging.Get(), target.Get());
    D3D11_MAPPED_SUBRESOURCE m = {};
    if (FAILED(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &m))) return {};
    std::vector<uint8_t> out(kWidth * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
      std::memcpy(out.data() + y * kWidth * 4, static_cast<const uint8_t*>(m.pData) + y * m.RowPitch, kWidth * 4);
    context->Unmap(staging.Get(), 0);
    return out;
  }

  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  ComPtr<ID3D11Texture2D> target;
  ComPtr<ID3D11RenderTargetView> view;
};

// The renderer made by the registry for the record, drawing one frame at the target's size.
std::unique_ptr<abi::VideoRenderer> rendererFor(abi::D3D11RenderAPI* record) {
  std::unique_ptr<abi::VideoRenderer> r = abi::VideoRenderer::create(record);
  if (!r) return r;
  r->set(record);
  r->setSurfaceSize(kWidth, kHeight);
  return r;
}

uint8_t clamp8(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// BT.709 limited range to full-range RGB, the reference of the YUV cases.
void bt709(int y, int u, int v, uint8_t rgb[3]) {
  const double Y = (y - 16) * 255.0 / 219.0, U = (u - 128) * 255.0 / 224.0, V = (v - 128) * 255.0 / 224.0;
  rgb[0] = clamp8(Y + 1.5748 * V);
  rgb[1] = clamp8(Y - 0.1873 * U - 0.4681 * V);
  rgb[2] = clamp8(Y + 1.8556 * U);
}

struct Picture {
  VideoFrame frame;
  std::vector<uint8_t> expected;  // RGBA rows
};

// A luma ramp across the columns over flat chroma: every column one colour, so sampling at the texel
// centres of a picture of the target's size gives the reference exactly, whatever the filter.
Picture yuvRamp(abi::PixelFormat format, int padding) {
  const int u = 90, v = 170;
  std::vector<uint8_t> luma(static_cast<size_t>((kWidth + padding) * kHeight));
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) luma[static_cast<size_t>(y * (kWidth + padding) + x)] = static_cast<uint8_t>(16 + 3 * x);
  Picture p;
  if (format == abi::nv12) {
    std::vector<uint8_t> chroma(static_cast<size_t>((kWidth + padding) * kHeight / 2));
    for (size_t i = 0; i + 1 < chroma.size(); i += 2) {
      chroma[i] = u;
      chroma[i + 1] = v;
    }
    int strides[2] = {kWidth + padding, kWidth + padding};
    const uint8_t* planes[2] = {luma.data(), chroma.data()};
    p.frame = VideoFrame(kWidth, kHeight, abi::VideoFormat(format), strides, planes);
  } else {
    const int cw = kWidth / 2 + padding / 2;
    std::vector<uint8_t> cb(static_cast<size_t>(cw * kHeight / 2), u), cr(cb.size(), v);
    int strides[3] = {kWidth + padding, cw, cw};
    const uint8_t* planes[3] = {luma.data(), cb.data(), cr.data()};
    p.frame = VideoFrame(kWidth, kHeight, abi::VideoFormat(format), strides, planes);
  }
  p.frame.setColorSpace({CS::Primary::BT709, CS::Transfer::BT709, CS::Matrix::BT709, CS::Range::Limited}, true);
  p.expected.resize(kWidth * kHeight * 4);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* o = &p.expected[static_cast<size_t>((y * kWidth + x) * 4)];
      bt709(16 + 3 * x, u, v, o);
      o[3] = 255;
    }
  return p;
}

Picture rgbaPattern() {
  Picture p;
  std::vector<uint8_t> px(kWidth * kHeight * 4);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* o = &px[static_cast<size_t>((y * kWidth + x) * 4)];
      o[0] = static_cast<uint8_t>(x * 4);
      o[1] = static_cast<uint8_t>(y * 8);
      o[2] = static_cast<uint8_t>(255 - x * 2);
      o[3] = 255;
    }
  int stride = kWidth * 4;
  const uint8_t* planes[1] = {px.data()};
  p.frame = VideoFrame(kWidth, kHeight, abi::VideoFormat(abi::rgba), &stride, planes);
  p.frame.setColorSpace({CS::Primary::BT709, CS::Transfer::BT709, CS::Matrix::RGB, CS::Range::Full}, true);
  p.expected = px;
  return p;
}

int largestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return 256;
  int d = 0;
  for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(int(a[i]) - int(b[i])));
  return d;
}

TEST(D3D11VideoRenderer, FramesDrawnIntoTheApplicationsViewMatchTheReference) {
  Application app;
  if (!app.device) GTEST_SKIP() << "no Direct3D 11 device";
  ASSERT_NE(app.view, nullptr);
  struct Case {
    const char* what;
    Picture picture;
  };
  const Case cases[] = {
      {"rgba", rgbaPattern()},
      {"yuv420p", yuvRamp(abi::yuv420p, 0)},
      {"yuv420p with padded strides", yuvRamp(abi::yuv420p, 32)},
      {"nv12", yuvRamp(abi::nv12, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    abi::D3D11RenderAPI record;
    record.context = app.context.Get();
    record.renderTarget = app.view.Get();
    std::unique_ptr<abi::VideoRenderer> r = rendererFor(&record);
    ASSERT_NE(dynamic_cast<d3d::D3D11VideoRenderer*>(r.get()), nullptr) << "the registry's type 4 renderer";
    test::LogCapture log;
    for (int drawn = 0; drawn < 2; ++drawn) {  // the second draw of a new frame uploads into the same textures
      r->process(c.picture.frame, nullptr);
      r->draw();
      const std::vector<uint8_t> got = app.readBack();
      EXPECT_LE(largestDifference(got, c.picture.expected), 2) << drawn;
    }
    for (const char* tag : {"ensureTextures", "ensureShaders", "ensureVertConstBuffers", "ensureFragConstBuffers",
                            "updateGeometry", "render:", "D3DCompile", "frame skipped", "unsupported"})
      for (const auto& line : log.containing(tag)) ADD_FAILURE() << line.second;
  }
}

}  // namespace
}  // namespace zel
