// The Direct3D 11 video renderer under the system's Direct3D 11 and D3DCompile: frames drawn into an
// application's view and read back against a reference computed here, and the application's state kept.
#include <gtest/gtest.h>

#include <d3d11.h>
#include <wrl/client.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "core/config.h"
#include "d3d/d3d11_device.h"
#include "d3d/d3d11_video_renderer.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "tests/render/color_math_mirror.h"
#include "zel/render_api.h"
#include "zel/sub_image_set.h"
#include "zel/native_video_buffer.h"
#include "zel/video_frame.h"
#include "zel/video_presenter.h"
#include "zel/video_renderer.h"

namespace zel {
namespace {

using Microsoft::WRL::ComPtr;
using abi::VideoFrame;
using CS = abi::ColorSpace;

// The patterns below rely on this size. The luma 16 + 3x ends at 205 and so stays inside limited
// range, 4x ends at 252 and 8y at 248, so none of them wraps in a byte. Both sides are even, as
// the subsampled chroma planes need.
constexpr int kWidth = 64, kHeight = 32;

// An application's device with a render target of the frame's size and a way to read it back.
class Application {
 public:
  // Without a device the constructor stops early and leaves all members null; the tests look at
  // device and skip.
  Application() {
    device = createD3D11Device(nullptr, 0, 0xb000, 0);
    if (!device) return;
    device->GetImmediateContext(&context);
    // One mip, one slice and one sample. Besides being a render target it can be a shader
    // resource, because the state test makes a shader view of this same texture.
    D3D11_TEXTURE2D_DESC desc = {kWidth, kHeight, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                 D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0, 0};
    device->CreateTexture2D(&desc, nullptr, &target);
    device->CreateRenderTargetView(target.Get(), nullptr, &view);
  }
  // A record drawing into the view.
  abi::D3D11RenderAPI record() const {
    abi::D3D11RenderAPI r;
    r.context = context.Get();
    r.renderTarget = view.Get();
    return r;
  }
  // Rows of RGBA pixels.
  std::vector<uint8_t> readBack() {
    D3D11_TEXTURE2D_DESC desc = {};
    target->GetDesc(&desc);
    // A default-usage texture cannot be mapped for reading, so the pixels go through a staging
    // twin. Staging textures must have no bind flags, which is why those are cleared from the
    // copied description.
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ComPtr<ID3D11Texture2D> staging;
    // A failure gives an empty vector. largestDifference turns that into 256, and tests that index
    // pixels must check for it first.
    if (FAILED(device->CreateTexture2D(&desc, nullptr, &staging))) return {};
    context->CopyResource(staging.Get(), target.Get());
    // Mapping for read without the do-not-wait flag blocks until the GPU has finished the copy, so
    // no other synchronisation is needed here.
    D3D11_MAPPED_SUBRESOURCE m = {};
    if (FAILED(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &m))) return {};
    std::vector<uint8_t> out(kWidth * kHeight * 4);
    // RowPitch is the driver's choice and may be larger than the 256 bytes of a row, so rows are
    // copied one at a time into tightly packed output.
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
  // A null renderer is passed on, for the caller's ASSERT_NE to report, instead of being
  // configured.
  if (!r) return r;
  r->set(record);
  r->setSurfaceSize(kWidth, kHeight);
  return r;
}

// An application's device and view with the registry's renderer drawing into it.
class D3D11RendererOnAView : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip, or a fatal failure below, in SetUp keeps the test body from running, so the bodies
    // may use app and r without checking them.
    if (!app.device) GTEST_SKIP() << "no Direct3D 11 device";
    record = app.record();
    r = rendererFor(&record);
    ASSERT_NE(r, nullptr);
  }
  // Members are destroyed in reverse order: the renderer goes first, while the record and the
  // device it was given still exist. Keep app declared ahead of the others.
  Application app;
  abi::D3D11RenderAPI record;
  std::unique_ptr<abi::VideoRenderer> r;
};

// Rounds to the nearest integer before clamping, so 254.6 becomes 255 and -3.2 becomes 0. The
// bounds are long because lround returns long and clamp takes a single type.
uint8_t clamp8(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// BT.709 limited range to full-range RGB, the reference of the YUV cases.
void bt709(int y, int u, int v, uint8_t rgb[3]) {
  // Luma is stretched from 219 steps and chroma from 224 steps to 255. For y 16, u 90, v 170 this
  // gives Y = 0, U = -43.3 and V = 47.8, so red is 75, while green (-14.3) and blue (-80.3) clamp
  // to 0.
  const double Y = (y - 16) * 255.0 / 219.0, U = (u - 128) * 255.0 / 224.0, V = (v - 128) * 255.0 / 224.0;
  rgb[0] = clamp8(Y + 1.5748 * V);
  rgb[1] = clamp8(Y - 0.1873 * U - 0.4681 * V);
  rgb[2] = clamp8(Y + 1.8556 * U);
}

// A frame to draw together with the pixels the target must then hold, tightly packed and kWidth by
// kHeight in size.
struct Picture {
  VideoFrame frame;
  std::vector<uint8_t> expected;  // RGBA rows
};

// A luma ramp across the columns over flat chroma: every column one colour, so sampling at the texel
// centres of a picture of the target's size gives the reference exactly, whatever the filter.
Picture yuvRamp(abi::PixelFormat format, int padding) {
  const int u = 90, v = 170;
  // The padding bytes at the end of a row stay 0, unlike any luma of the ramp, so reading with the
  // wrong stride skews the picture visibly instead of passing unnoticed.
  std::vector<uint8_t> luma(static_cast<size_t>((kWidth + padding) * kHeight));
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) luma[static_cast<size_t>(y * (kWidth + padding) + x)] = static_cast<uint8_t>(16 + 3 * x);
  Picture p;
  if (format == abi::nv12) {
    // Interleaved chroma has half the samples across but two bytes for each pair, so its stride
    // equals the luma's; with half the rows, that is 1024 bytes without padding.
    std::vector<uint8_t> chroma(static_cast<size_t>((kWidth + padding) * kHeight / 2));
    for (size_t i = 0; i + 1 < chroma.size(); i += 2) {
      chroma[i] = u;
      chroma[i + 1] = v;
    }
    int strides[2] = {kWidth + padding, kWidth + padding};
    const uint8_t* planes[2] = {luma.data(), chroma.data()};
    p.frame = VideoFrame(kWidth, kHeight, abi::VideoFormat(format), strides, planes);
  } else {
    // The chroma planes get half of the padding too: with 32 the luma stride is 96 and the chroma
    // stride 48.
    const int cw = kWidth / 2 + padding / 2;
    std::vector<uint8_t> cb(static_cast<size_t>(cw * kHeight / 2), u), cr(cb.size(), v);
    int strides[3] = {kWidth + padding, cw, cw};
    const uint8_t* planes[3] = {luma.data(), cb.data(), cr.data()};
    p.frame = VideoFrame(kWidth, kHeight, abi::VideoFormat(format), strides, planes);
  }
  // These values must agree with the formula in bt709, which computes the expected pixels: BT.709
  // matrix and limited range.
  p.frame.setColorSpace({CS::Primary::BT709, CS::Transfer::BT709, CS::Matrix::BT709, CS::Range::Limited}, true);
  // The reference depends on the column alone, neither on the format nor on the padding, so all
  // variants of the ramp are held to the same pixels.
  p.expected.resize(kWidth * kHeight * 4);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* o = &p.expected[static_cast<size_t>((y * kWidth + x) * 4)];
      bt709(16 + 3 * x, u, v, o);
      o[3] = 255;
    }
  return p;
}

// Declared ahead because bgraPattern, which comes before the definition, derives its picture from
// it.
Picture rgbaPattern();

// The same luma ramp over flat chroma in the other YUV layouts: 4:2:2 planar and packed, and 10 bits
// (in the low bits, or the high bits of p010), codes four times the 8-bit ones.
Picture yuvRampOf(abi::PixelFormat format) {
  const int u = 90, v = 170;
  // Supplies the expected pixels, which the other layouts can share since flat chroma looks the
  // same at any subsampling. Below, only the frame is replaced.
  Picture p = yuvRamp(abi::yuv420p, 0);  // the reference
  // Has to stay the same ramp as in yuvRamp, or the frame no longer fits the reference taken from
  // there.
  const auto luma = [](int x) { return 16 + 3 * x; };
  std::vector<std::vector<uint8_t>> planes;
  std::vector<int> strides;
  // Stores a 16-bit sample with the low byte first; i counts samples, not bytes. The largest luma
  // code, 4 * 205 = 820 or 0x334, becomes the bytes 0x34, 0x03.
  const auto put16 = [](std::vector<uint8_t>& plane, size_t i, int value) {
    plane[2 * i] = static_cast<uint8_t>(value & 0xff);
    plane[2 * i + 1] = static_cast<uint8_t>(value >> 8);
  };
  switch (format) {
    // 4:2:2 halves the chroma across but not down, so each chroma plane has 32 bytes for all 32
    // rows.
    case abi::yuv422p: {
      planes.assign(3, {});
      planes[0].resize(kWidth * kHeight);
      planes[1].assign(kWidth / 2 * kHeight, u);
      planes[2].assign(kWidth / 2 * kHeight, v);
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) planes[0][static_cast<size_t>(y * kWidth + x)] = static_cast<uint8_t>(luma(x));
      strides = {kWidth, kWidth / 2, kWidth / 2};
      break;
    }
    case abi::yuyv422:
    case abi::uyvy422: {
      planes.assign(1, std::vector<uint8_t>(kWidth * 2 * kHeight));
      // Two pixels share four bytes: Y0 U Y1 V for yuyv422 and U Y0 V Y1 for uyvy422. The flag
      // picks the offsets, and x moves by 2 to write one such group at a time.
      const bool yFirst = format == abi::yuyv422;
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; x += 2) {
          uint8_t* o = &planes[0][static_cast<size_t>(y * kWidth * 2 + x * 2)];
          o[yFirst ? 0 : 1] = static_cast<uint8_t>(luma(x));
          o[yFirst ? 2 : 3] = static_cast<uint8_t>(luma(x + 1));
          o[yFirst ? 1 : 0] = u;
          o[yFirst ? 3 : 2] = v;
        }
      strides = {kWidth * 2};
      break;
    }
    case abi::yuv420p10le: {
      planes.assign(3, {});
      planes[0].resize(kWidth * kHeight * 2);
      // 32 by 16 samples of two bytes make 1024 bytes. The loop below runs over samples, hence
      // half of the plane's size.
      planes[1].resize(kWidth / 2 * kHeight / 2 * 2);
      planes[2].resize(planes[1].size());
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) put16(planes[0], static_cast<size_t>(y * kWidth + x), 4 * luma(x));
      for (size_t i = 0; i < planes[1].size() / 2; ++i) {
        put16(planes[1], i, 4 * u);
        put16(planes[2], i, 4 * v);
      }
      strides = {kWidth * 2, kWidth, kWidth};
      break;
    }
    case abi::p010le: {
      planes.assign(2, {});
      planes[0].resize(kWidth * kHeight * 2);
      // Half the rows, each with 32 pairs of 16-bit samples, so 128 * 16 bytes; that comes to
      // kWidth * kHeight.
      planes[1].resize(kWidth * kHeight);
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) put16(planes[0], static_cast<size_t>(y * kWidth + x), (4 * luma(x)) << 6);
      // i counts 16-bit samples and steps by a pair, u first and then v. The shift by 6 puts the
      // ten bits at the top of the word: u is 360, stored as 23040.
      for (size_t i = 0; i < planes[1].size() / 2; i += 2) {
        put16(planes[1], i, (4 * u) << 6);
        put16(planes[1], i + 1, (4 * v) << 6);
      }
      strides = {kWidth * 2, kWidth * 2};
      break;
    }
    // A format without a case of its own returns the 8-bit yuv420p picture unchanged.
    default:
      return p;
  }
  // The pointers are gathered once the planes have their final size, since resizing a vector
  // afterwards could move its bytes and leave a stale pointer.
  std::vector<const uint8_t*> data;
  for (auto& plane : planes) data.push_back(plane.data());
  p.frame = VideoFrame(kWidth, kHeight, abi::VideoFormat(format), strides.data(), data.data());
  p.frame.setColorSpace({CS::Primary::BT709, CS::Transfer::BT709, CS::Matrix::BT709, CS::Range::Limited}, true);
  return p;
}

// The rgba pattern with the bytes of bgra.
Picture bgraPattern() {
  Picture p = rgbaPattern();
  std::vector<uint8_t> px(p.expected);
  // Swaps red and blue in the frame's bytes while p.expected stays rgba: pixel (1, 0) is 4, 0, 253
  // there and goes into the frame as 253, 0, 4. A renderer that ignored the byte order would show
  // the colours exchanged.
  for (size_t i = 0; i < px.size(); i += 4) std::swap(px[i], px[i + 2]);
  int stride = kWidth * 4;
  const uint8_t* planes[1] = {px.data()};
  p.frame = VideoFrame(kWidth, kHeight, abi::VideoFormat(abi::bgra), &stride, planes);
  p.frame.setColorSpace({CS::Primary::BT709, CS::Transfer::BT709, CS::Matrix::RGB, CS::Range::Full}, true);
  return p;
}

// Red rises with the column, green with the row, and blue falls with the column. A flipped,
// shifted or transposed picture therefore differs from the reference. With the RGB matrix and full
// range no conversion is due, so the input bytes are also the expected ones.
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
  // 256 is more than two bytes can differ by, so a failed read-back, which is empty, exceeds any
  // tolerance used here.
  if (a.size() != b.size()) return 256;
  int d = 0;
  for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(int(a[i]) - int(b[i])));
  return d;
}

// Each layout gets a renderer of its own, so no case can lean on textures or shaders left by the
// one before.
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
      {"yuv422p", yuvRampOf(abi::yuv422p)},
      {"yuyv422", yuvRampOf(abi::yuyv422)},
      {"uyvy422", yuvRampOf(abi::uyvy422)},
      {"yuv420p10le", yuvRampOf(abi::yuv420p10le)},
      {"p010", yuvRampOf(abi::p010le)},
      {"bgra", bgraPattern()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    abi::D3D11RenderAPI record = app.record();
    std::unique_ptr<abi::VideoRenderer> r = rendererFor(&record);
    ASSERT_NE(dynamic_cast<d3d::D3D11VideoRenderer*>(r.get()), nullptr) << "the registry's type 4 renderer";
    // Starts after the renderer was made and configured, so the check at the end of the loop body
    // sees the lines of the two draws and not those of the set-up.
    test::LogCapture log;
    for (int drawn = 0; drawn < 2; ++drawn) {  // the second draw of a new frame uploads into the same textures
      r->process(c.picture.frame, nullptr);
      r->draw();
      const std::vector<uint8_t> got = app.readBack();
      // Two steps of tolerance leave room for rounding in the shader and in the 8-bit target.
      EXPECT_LE(largestDifference(got, c.picture.expected), 2) << drawn;
    }
    // A line with one of these tags counts as a failure even if the pixels match, and its text is
    // put in the report.
    for (const char* tag : {"ensureTextures", "ensureShaders", "ensureVertConstBuffers", "ensureFragConstBuffers",
                            "updateGeometry", "render:", "D3DCompile", "frame skipped", "unsupported"})
      for (const auto& line : log.containing(tag)) ADD_FAILURE() << line.second;
  }
}

// Pixel (x, y) of read-back rows.
const uint8_t* at(const std::vector<uint8_t>& rows, int x, int y) { return &rows[static_cast<size_t>((y * kWidth + x) * 4)]; }

// The application's pipeline state the renderer must give back when it draws into another view.
struct PipelineState {
  explicit PipelineState(ID3D11DeviceContext* c) {
    c->OMGetBlendState(&blend, factor, &mask);
    // The count is in and out: it goes in as the room available, 1 from the member's initialiser,
    // and comes back as the number of viewports bound.
    c->RSGetViewports(&viewports, &viewport);
    c->VSGetShader(&vs, nullptr, nullptr);
    c->PSGetShader(&ps, nullptr, nullptr);
    c->VSGetConstantBuffers(0, 1, &vsConstants);
    // The slots read here are those the state test fills: constants in vertex slot 0 and pixel
    // slot 1, sampler and view in pixel slot 0.
    c->PSGetConstantBuffers(1, 1, &psConstants);
    c->PSGetSamplers(0, 1, &sampler);
    c->PSGetShaderResources(0, 1, &view);
    c->OMGetRenderTargets(1, &target, nullptr);
    c->IAGetInputLayout(&layout);
  }
  // The context's getters add a reference to what they return, so each object has to be released
  // here; slots with nothing bound gave null. The struct owns those references and must not be
  // copied, or they would be released twice.
  ~PipelineState() {
    for (IUnknown* o : std::initializer_list<IUnknown*>{blend, vs, ps, vsConstants, psConstants, sampler, view,
                                                          target, layout})
      if (o) o->Release();
  }
  // Comparing pointers is enough to prove identity, because an earlier snapshot still holds its
  // references: none of its objects can be freed and have its address taken by a new one.
  bool operator==(const PipelineState& o) const {
    return blend == o.blend && mask == o.mask && viewports == o.viewports &&
           std::memcmp(&viewport, &o.viewport, sizeof viewport) == 0 && vs == o.vs && ps == o.ps &&
           vsConstants == o.vsConstants && psConstants == o.psConstants && sampler == o.sampler &&
           view == o.view && target == o.target && layout == o.layout;
  }
  ID3D11BlendState* blend = nullptr;
  FLOAT factor[4] = {};
  UINT mask = 0;
  UINT viewports = 1;
  D3D11_VIEWPORT viewport = {};
  ID3D11VertexShader* vs = nullptr;
  ID3D11PixelShader* ps = nullptr;
  ID3D11Buffer* vsConstants = nullptr;
  ID3D11Buffer* psConstants = nullptr;
  ID3D11SamplerState* sampler = nullptr;
  ID3D11ShaderResourceView* view = nullptr;
  ID3D11RenderTargetView* target = nullptr;
  ID3D11InputLayout* layout = nullptr;
};

// Row y of got is the picture blended with alpha a over an opaque blue background.
void expectBlendedOverBlue(const std::vector<uint8_t>& got, const std::vector<uint8_t>& picture, int y, double a) {
  // Samples columns 0, 7 and so on up to 63. The background has no red or green, so these are just
  // scaled by a, while blue gains 255 * (1 - a). With a = 64 / 255, a red of 200 becomes about 50
  // and a blue of 0 becomes 191.
  for (int x = 0; x < kWidth; x += 7) {
    const uint8_t* want = at(picture, x, y);
    const uint8_t* px = at(got, x, y);
    EXPECT_NEAR(px[0], want[0] * a, 2) << x;
    EXPECT_NEAR(px[1], want[1] * a, 2) << x;
    EXPECT_NEAR(px[2], want[2] * a + 255 * (1 - a), 2) << x;
  }
}

// Values unlike the defaults are bound, a snapshot is taken, the renderer is made and draws, and a
// second snapshot must equal the first.
TEST(D3D11VideoRenderer, DrawingIntoAnotherViewLeavesTheApplicationsStateAsItWas) {
  Application app;
  if (!app.device) GTEST_SKIP() << "no Direct3D 11 device";
  // The application's own state: another target bound, a blend state, a sampler, a view, constants.
  ComPtr<ID3D11Texture2D> ownTarget;
  ComPtr<ID3D11RenderTargetView> ownView;
  D3D11_TEXTURE2D_DESC td = {16, 16, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                             D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0, 0};
  ASSERT_TRUE(SUCCEEDED(app.device->CreateTexture2D(&td, nullptr, &ownTarget)));
  ASSERT_TRUE(SUCCEEDED(app.device->CreateRenderTargetView(ownTarget.Get(), nullptr, &ownView)));
  ComPtr<ID3D11ShaderResourceView> ownResource;
  // This is a view of the very texture the renderer draws into. Direct3D 11 unbinds a shader view
  // when its texture is bound as the render target, so leaving the slot alone is not enough: the
  // view has to be set again, after the target has been switched back.
  ASSERT_TRUE(SUCCEEDED(app.device->CreateShaderResourceView(app.target.Get(), nullptr, &ownResource)));
  D3D11_BLEND_DESC bd = {};
  // Writes red, green and blue but not alpha, so the state differs from the default one.
  bd.RenderTarget[0].RenderTargetWriteMask = 0x7;
  ComPtr<ID3D11BlendState> ownBlend;
  ASSERT_TRUE(SUCCEEDED(app.device->CreateBlendState(&bd, &ownBlend)));
  D3D11_SAMPLER_DESC sd = {};
  sd.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
  sd.AddressU = sd.AddressV = sd.AddressW = D3D11_TEXTURE_ADDRESS_WRAP;
  sd.MaxLOD = 1;
  ComPtr<ID3D11SamplerState> ownSampler;
  ASSERT_TRUE(SUCCEEDED(app.device->CreateSamplerState(&sd, &ownSampler)));
  // Constant buffer sizes must be multiples of 16 bytes; the contents do not matter here, only
  // which buffer is bound.
  const D3D11_BUFFER_DESC cd = {64, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  ComPtr<ID3D11Buffer> ownConstants;
  ASSERT_TRUE(SUCCEEDED(app.device->CreateBuffer(&cd, nullptr, &ownConstants)));
  ID3D11RenderTargetView* targets[] = {ownView.Get()};
  app.context->OMSetRenderTargets(1, targets, nullptr);
  const FLOAT factor[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  app.context->OMSetBlendState(ownBlend.Get(), factor, 0xF0F0F0F0);
  const D3D11_VIEWPORT vp = {1, 2, 10, 12, 0, 1};
  app.context->RSSetViewports(1, &vp);
  ID3D11SamplerState* samplers[] = {ownSampler.Get()};
  app.context->PSSetSamplers(0, 1, samplers);
  ID3D11ShaderResourceView* views[] = {ownResource.Get()};
  app.context->PSSetShaderResources(0, 1, views);
  ID3D11Buffer* constants[] = {ownConstants.Get()};
  app.context->VSSetConstantBuffers(0, 1, constants);
  app.context->PSSetConstantBuffers(1, 1, constants);
  // Taken before the renderer is created, so creation and configuration must leave the state alone
  // as well. Shaders and input layout were not bound and must still be null afterwards.
  const PipelineState before(app.context.Get());

  // The renderer draws into the other view (unbound): the picture arrives, the state is as it was.
  abi::D3D11RenderAPI record = app.record();
  std::unique_ptr<abi::VideoRenderer> r = rendererFor(&record);
  ASSERT_NE(r, nullptr);
  const Picture p = rgbaPattern();
  r->process(p.frame, nullptr);
  r->draw();
  // Read before readBack touches the context, so what is compared is the state as the draw left
  // it.
  const PipelineState after(app.context.Get());
  EXPECT_TRUE(before == after);
  EXPECT_LE(largestDifference(app.readBack(), p.expected), 2);
}

TEST(D3D11VideoRenderer, TargetsBackgroundAndTransform) {
  Application app;
  if (!app.device) GTEST_SKIP() << "no Direct3D 11 device";
  const Picture p = rgbaPattern();
  {
    SCOPED_TRACE("context only: the bound target");
    abi::D3D11RenderAPI record;
    record.context = app.context.Get();
    std::unique_ptr<abi::VideoRenderer> r = rendererFor(&record);
    ASSERT_NE(r, nullptr);
    const float green[4] = {0, 1, 0, 1};
    // Green differs from the picture, so pixels the draw missed would fail the comparison.
    app.context->ClearRenderTargetView(app.view.Get(), green);
    ID3D11RenderTargetView* targets[] = {app.view.Get()};
    app.context->OMSetRenderTargets(1, targets, nullptr);
    r->setBackgroundColor(1, 0, 0, 1);  // no view of its own: nothing to clear
    r->process(p.frame, nullptr);
    r->draw();
    EXPECT_LE(largestDifference(app.readBack(), p.expected), 2);
    // Unbinds the view again, so the next block starts without a bound target and has to draw
    // through its record.
    app.context->OMSetRenderTargets(0, nullptr, nullptr);
  }
  {
    SCOPED_TRACE("background");
    abi::D3D11RenderAPI record = app.record();
    std::unique_ptr<abi::VideoRenderer> r = rendererFor(&record);
    ASSERT_NE(r, nullptr);
    const float blue[4] = {0, 0, 1, 1};
    struct Case {
      float r, g, b, a;
      uint8_t expected[3];
    };
    // The picture fills the left half, the background shows on the right; a component outside [0, 1]
    // clears nothing.
    r->setViewport(0, 0, 0.5f, 1);
    const Case cases[] = {{1, 1, 0, 1, {255, 255, 0}}, {1, 1, 2, 1, {0, 0, 255}}, {-0.5f, 0, 0, 1, {0, 0, 255}}};
    for (const Case& c : cases) {
      // The target is cleared to blue by the application first. Where the renderer must not clear,
      // this blue remains, which is why the cases with components 2 and -0.5 expect 0, 0, 255.
      app.context->ClearRenderTargetView(app.view.Get(), blue);
      r->setBackgroundColor(c.r, c.g, c.b, c.a);
      r->process(p.frame, nullptr);
      r->draw();
      const std::vector<uint8_t> got = app.readBack();
      ASSERT_FALSE(got.empty());
      // Column 62 lies in the right half, which starts at 32 and which the picture does not cover.
      const uint8_t* right = at(got, kWidth - 2, 1);
      EXPECT_EQ(right[0], c.expected[0]) << c.b;
      EXPECT_EQ(right[1], c.expected[1]) << c.b;
      EXPECT_EQ(right[2], c.expected[2]) << c.b;
    }
  }
  {
    SCOPED_TRACE("a transform change between two draws shows");
    abi::D3D11RenderAPI record = app.record();
    std::unique_ptr<abi::VideoRenderer> r = rendererFor(&record);
    ASSERT_NE(r, nullptr);
    r->setBackgroundColor(0, 0, 0, 1);
    r->process(p.frame, nullptr);
    r->draw();
    EXPECT_LE(largestDifference(app.readBack(), p.expected), 2);
    r->setViewport(0, 0, 0.5f, 1);  // the picture now fills the left half
    // No new frame is processed in between, so the change can show only if the redraw picks up the
    // new transform by itself.
    r->redraw();
    const std::vector<uint8_t> got = app.readBack();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(at(got, kWidth - 4, kHeight / 2)[0], 0);  // the right half is background
    // At half width the centre of column 1, 1.5, falls on 3.0 in the picture, between columns 2
    // and 3. Their blue values are 251 and 249, so a tolerance of 4 around 251 covers either texel
    // and the mean.
    EXPECT_NEAR(at(got, 1, kHeight / 2)[2], at(p.expected, 2, kHeight / 2)[2], 4);
  }
}

TEST(D3D11VideoRenderer, ATextureArrayTargetIsDrawnSliceBySlice) {
  Application app;
  if (!app.device) GTEST_SKIP() << "no Direct3D 11 device";
  D3D11_TEXTURE2D_DESC td = {kWidth, kHeight, 1, 3, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                             D3D11_BIND_RENDER_TARGET, 0, 0};
  ComPtr<ID3D11Texture2D> array;
  ASSERT_TRUE(SUCCEEDED(app.device->CreateTexture2D(&td, nullptr, &array)));
  abi::D3D11RenderAPI record;
  record.context = app.context.Get();
  // The texture itself is given as the target instead of a view, so the renderer has to make the
  // views of the slices.
  record.renderTarget = array.Get();
  std::unique_ptr<abi::VideoRenderer> r = rendererFor(&record);
  ASSERT_NE(r, nullptr);
  // Slice by slice, each draw's background shows (right of the picture) in the slice it went to: 0, 1, 2,
  // then 0 again.
  r->setViewport(0, 0, 0.5f, 1);
  const Picture p = rgbaPattern();
  // Four draws for three slices: the fourth goes back to slice 0 and replaces red with white,
  // which is why white is expected there below.
  const float colours[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  for (const auto& c : colours) {
    r->setBackgroundColor(c[0], c[1], c[2], 1);
    r->process(p.frame, nullptr);
    r->draw();
  }
  D3D11_TEXTURE2D_DESC sd = td;
  sd.Usage = D3D11_USAGE_STAGING;
  sd.BindFlags = 0;
  sd.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ComPtr<ID3D11Texture2D> staging;
  ASSERT_TRUE(SUCCEEDED(app.device->CreateTexture2D(&sd, nullptr, &staging)));
  app.context->CopyResource(staging.Get(), array.Get());
  const uint8_t expected[3][3] = {{255, 255, 255}, {0, 255, 0}, {0, 0, 255}};
  for (UINT slice = 0; slice < 3; ++slice) {
    D3D11_MAPPED_SUBRESOURCE m = {};
    // The subresource index is mip + slice * mip count; with one mip level it is the slice number.
    ASSERT_TRUE(SUCCEEDED(app.context->Map(staging.Get(), slice, D3D11_MAP_READ, 0, &m)));
    // Pixel 62 of the first row, to the right of the half-width picture. In row 0 the row pitch
    // plays no part.
    const auto* px = static_cast<const uint8_t*>(m.pData) + (kWidth - 2) * 4;
    EXPECT_EQ(px[0], expected[slice][0]) << slice;
    EXPECT_EQ(px[1], expected[slice][1]) << slice;
    EXPECT_EQ(px[2], expected[slice][2]) << slice;
    app.context->Unmap(staging.Get(), slice);
  }
}

// A buffer of the test's: its bytes, with guard bytes after the size it reports.
class GuardedBuffer final : public abi::Buffer2D {
 public:
  // The storage is 64 bytes longer than the size reported, all filled with 0x5a. A writer that
  // keeps to size() leaves the tail untouched, and guardIntact then finds it unchanged.
  GuardedBuffer(size_t stride, size_t rows) : stride_(stride), bytes_(stride * rows + kGuard, 0x5a), size_(stride * rows) {}
  uint8_t* data() override { return bytes_.data(); }
  const uint8_t* constData() const override { return bytes_.data(); }
  size_t size() const override { return size_; }
  size_t stride() const override { return stride_; }
  bool guardIntact() const {
    return std::all_of(bytes_.end() - kGuard, bytes_.end(), [](uint8_t b) { return b == 0x5a; });
  }

 private:
  static constexpr size_t kGuard = 64;
  size_t stride_;
  std::vector<uint8_t> bytes_;
  size_t size_;
};

TEST(D3D11VideoRenderer, SnapshotsReadTheFrameBack) {
  Application app;
  if (!app.device) GTEST_SKIP() << "no Direct3D 11 device";
  // Much larger than the 64x32 target, so the size checks below tell a snapshot of the frame from
  // one of the drawn view. The gradients x / 5 and y / 3 reach 255 and 239 without wrapping.
  constexpr int w = 1280, h = 720;
  std::vector<uint8_t> px(static_cast<size_t>(w * h * 4));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* o = &px[static_cast<size_t>((y * w + x) * 4)];
      o[0] = static_cast<uint8_t>(x / 5);
      o[1] = static_cast<uint8_t>(y / 3);
      o[2] = 77;
      o[3] = 255;
    }
  int stride = w * 4;
  const uint8_t* planes[1] = {px.data()};
  VideoFrame frame(w, h, abi::VideoFormat(abi::rgba), &stride, planes);
  frame.setColorSpace({CS::Primary::BT709, CS::Transfer::BT709, CS::Matrix::RGB, CS::Range::Full}, true);
  abi::D3D11RenderAPI record = app.record();
  std::unique_ptr<abi::VideoRenderer> r = rendererFor(&record);
  ASSERT_NE(r, nullptr);
  r->process(frame, nullptr);
  r->draw();
  struct Case {
    const char* what;
    std::shared_ptr<GuardedBuffer> buffer;
    bool delivered;
  };
  // A null buffer leaves the allocation to the renderer. The last one holds 360 of the 720 rows,
  // 1843200 bytes where 3686400 are needed, and must be refused rather than filled in part.
  const Case cases[] = {
      {"the renderer's buffer", nullptr, true},
      {"the caller's buffer", std::make_shared<GuardedBuffer>(w * 4, h), true},
      {"a caller's buffer short of rows", std::make_shared<GuardedBuffer>(w * 4, h / 2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    abi::SnapshotRequest request;
    request.data = c.buffer;
    // Guards the results below, so the callback may run on another thread while the test polls for
    // the answer.
    std::mutex m;
    bool answered = false;
    std::shared_ptr<abi::Buffer2D> picture;
    int gotWidth = 0, gotHeight = 0;
    r->snapshot(&request, [&](const abi::SnapshotRequest* got, double) {
      std::lock_guard lock(m);
      answered = true;
      // A failed snapshot may come without a request, so answered is set beforehand; otherwise the
      // wait below would run until it gives up. Keeping got->data holds the picture after the
      // callback has returned.
      if (got) {
        picture = got->data;
        gotWidth = got->width;
        gotHeight = got->height;
      }
    });
    // Asking alone does not finish the snapshot in this test: a further draw of the same frame
    // follows the request, and then the answer is awaited.
    r->redraw();
    ASSERT_TRUE(test::waitUntil([&] {
      std::lock_guard lock(m);
      return answered;
    }));
    std::lock_guard lock(m);
    if (c.buffer) {
      // Checked before the case for refused buffers leaves the loop body, so the short buffer's
      // guard is covered too.
      EXPECT_TRUE(c.buffer->guardIntact());
    }
    if (!c.delivered) {
      EXPECT_EQ(picture, nullptr);
      continue;
    }
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(gotWidth, w);
    EXPECT_EQ(gotHeight, h);
    EXPECT_EQ(picture->stride(), 5120u);
    // One point near each of two opposite corners and one in the middle, enough to notice wrong
    // strides, flips or missing rows. Alpha is not compared.
    for (const auto& [x, y] : {std::pair{10, 10}, std::pair{640, 360}, std::pair{1270, 700}}) {
      const uint8_t* got = picture->constData() + y * picture->stride() + x * 4;
      const uint8_t* want = &px[static_cast<size_t>((y * w + x) * 4)];
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 2) << x << "," << y << " channel " << k;
    }
  }
}

// PQ at 1000 nits tone-mapped to SDR: a grey ramp of 10-bit codes (neutral chroma, so the primaries
// conversion leaves it alone) against the mirror of the shader's maths with the generator's uniforms.
TEST(D3D11VideoRenderer, PqToneMappedToSdrFollowsTheMirror) {
  Application app;
  if (!app.device) GTEST_SKIP() << "no Direct3D 11 device";
  const uint8_t savedToneMapping = globalConfig().toneMapping.load();
  // The choice of tone mapping is global. It has to be set before both the generator below and the
  // renderer's draw, so that the two work with the same curve, and is put back once the draw is
  // done.
  globalConfig().toneMapping.store(static_cast<uint8_t>(ToneMapping::BT2390));
  ShaderGenerator g;
  test::setUp(g, {abi::yuv420p10le, test::pq2100(1000), test::outSdr(), ShaderLanguage::HLSL});
  // A missing uniform gives -1, which the check on gammaOut catches before it is used as an
  // exponent below.
  const auto value = [&g](const char* name) {
    const UniformNode* n = test::uniform(g, name);
    return n ? static_cast<double>(n->floats()[0]) : -1.0;
  };
  const double peakIn = value("u_sigPeakIn"), peakOut = value("u_sigPeakOut"), white = value("u_SdrWhite");
  const double gammaOut = value("u_GammaOut");
  ASSERT_GT(gammaOut, 0);
  const auto code = [](int x) { return 64 + x * 14; };  // 64 ... 946, clamped by the limited range
  // 512 is the neutral chroma code of 10 bits. A quarter of the pixels, 32 by 16 samples, serves
  // both chroma planes.
  std::vector<uint16_t> luma(kWidth * kHeight), chroma(kWidth * kHeight / 4, 512);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) luma[static_cast<size_t>(y * kWidth + x)] = static_cast<uint16_t>(code(x));
  // Strides count bytes while the vectors hold 16-bit samples: 64 samples of luma take 128 bytes,
  // 32 of chroma take 64.
  int strides[3] = {kWidth * 2, kWidth, kWidth};
  const uint8_t* planes[3] = {reinterpret_cast<const uint8_t*>(luma.data()),
                              reinterpret_cast<const uint8_t*>(chroma.data()),
                              reinterpret_cast<const uint8_t*>(chroma.data())};
  VideoFrame frame(kWidth, kHeight, abi::VideoFormat(abi::yuv420p10le), strides, planes);
  frame.setColorSpace({CS::Primary::BT2100, CS::Transfer::PQ, CS::Matrix::BT2020_NCL, CS::Range::Limited}, true);
  abi::ContentLightMetadata light = {};
  // The light level is the 1000 nits the generator was set up with; another value would give the
  // renderer a different peak from the mirror's.
  light.MaxCLL = 1000;
  frame.setContentLightMetadata(light);
  abi::D3D11RenderAPI record = app.record();
  std::unique_ptr<abi::VideoRenderer> r = rendererFor(&record);
  ASSERT_NE(r, nullptr);
  r->process(frame, nullptr);
  r->draw();
  globalConfig().toneMapping.store(savedToneMapping);
  const std::vector<uint8_t> got = app.readBack();
  ASSERT_FALSE(got.empty());
  for (int x = 0; x < kWidth; ++x) {
    // The ten bits sit low in a 16-bit word, so a normalised 16-bit texture returns code / 65535,
    // about 0.001 for code 64. The mirror starts from that same value.
    const test::V3 m = test::applyColorMatrix(g, code(x) / 65535.0, 512 / 65535.0, 512 / 65535.0);
    const double c = std::clamp(m.r, 0.0, 1.0);
    // PQ is defined up to 10000 nits; dividing by the SDR white makes the linear value relative to
    // that white.
    const double lin = test::pqEotf(c, 10000 / white);
    const test::V3 t = test::toneMapBt2390({lin, lin, lin}, peakIn, peakOut, white);
    // The power of a negative base with a fractional exponent is not a number, so the value is
    // lifted to 0 first.
    const double out = std::pow(std::max(t.r, 0.0), 1 / gammaOut);
    const int expected = static_cast<int>(std::lround(std::clamp(out, 0.0, 1.0) * 255));
    // The ramp is grey and the same in all rows, so one channel of one row stands for the picture.
    EXPECT_NEAR(at(got, x, kHeight / 2)[1], expected, 2) << "column " << x << " code " << code(x);
  }
}

// A yuva420p frame with a flat alpha blends over the background the renderer clears to.
TEST(D3D11VideoRenderer, AnAlphaPlaneBlendsOverTheBackground) {
  Application app;
  if (!app.device) GTEST_SKIP() << "no Direct3D 11 device";
  Picture p = yuvRamp(abi::yuv420p, 0);
  std::vector<uint8_t> planes[4];
  int strides[4];
  const uint8_t* data[4];
  // The three colour planes are borrowed from the opaque ramp, whose frame p stays alive for the
  // whole test. That way p.expected is the picture before blending.
  for (int j = 0; j < 3; ++j) {
    const auto b = p.frame.buffer(j);
    strides[j] = static_cast<int>(b->stride());
    data[j] = b->constData();
  }
  // 128 of 255 is an opacity of about 0.502, so picture and background weigh nearly the same.
  std::vector<uint8_t> alpha(kWidth * kHeight, 128);
  strides[3] = kWidth;
  data[3] = alpha.data();
  VideoFrame frame(kWidth, kHeight, abi::VideoFormat(abi::yuva420p), strides, data);
  frame.setColorSpace({CS::Primary::BT709, CS::Transfer::BT709, CS::Matrix::BT709, CS::Range::Limited}, true);
  abi::D3D11RenderAPI record = app.record();
  std::unique_ptr<abi::VideoRenderer> r = rendererFor(&record);
  ASSERT_NE(r, nullptr);
  r->setBackgroundColor(0, 0, 1, 1);
  r->process(frame, nullptr);
  r->draw();
  const std::vector<uint8_t> got = app.readBack();
  ASSERT_FALSE(got.empty());
  expectBlendedOverBlue(got, p.expected, 5, 128 / 255.0);
}

// An rgba frame with an alpha layer blends by the layer; a layer that appears on a later frame remakes
// the input layout with its coordinates and the pipeline, and one that goes away draws opaque again.
TEST_F(D3D11RendererOnAView, AnAlphaLayerBlendsAndMayComeLater) {
  r->setBackgroundColor(0, 0, 1, 1);
  std::vector<uint8_t> alpha(kWidth * kHeight, 64);
  int alphaStride = kWidth;
  const uint8_t* alphaPlanes[1] = {alpha.data()};
  const VideoFrame layer(kWidth, kHeight, abi::VideoFormat(abi::gray), &alphaStride, alphaPlanes);
  struct Case {
    const char* what;
    bool withLayer;
  };
  // The order matters, since one renderer goes through all four steps: without a layer, a layer
  // appearing, the same again, and the layer gone.
  const Case cases[] = {{"opaque first", false}, {"the layer comes", true}, {"again with it", true}, {"gone", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Picture p = rgbaPattern();
    if (c.withLayer) p.frame.set(VideoFrame::Alpha, layer);
    r->process(p.frame, nullptr);
    r->draw();
    const std::vector<uint8_t> got = app.readBack();
    ASSERT_FALSE(got.empty());
    // 64 / 255 is about 0.25, so with the layer three quarters of the blue show; without it the
    // factor 1 demands the plain picture.
    expectBlendedOverBlue(got, p.expected, 7, c.withLayer ? 64 / 255.0 : 1.0);
  }
}

// Subtitle images go over the video through the overlay engine, at their canvas place.
TEST_F(D3D11RendererOnAView, OverlaysDrawAtTheirPlaceOverTheVideo) {
  const Picture p = rgbaPattern();
  r->process(p.frame, nullptr);
  r->draw();
  // An opaque white image over the canvas' right quarter, top half.
  std::vector<uint8_t> white(16 * 16 * 4, 255);
  int stride = 16 * 4;
  const uint8_t* planes[1] = {white.data()};
  // The canvas has the target's size, so image positions are target pixels and the 16x16 image
  // lands unscaled.
  abi::SubImageSet set;
  set.width = kWidth;
  set.height = kHeight;
  set.images.push_back(VideoFrame(16, 16, abi::VideoFormat(abi::rgba), &stride, planes));
  set.positions.push_back({kWidth - 16, 0});
  // Drawn after the video and without another video draw, so the picture has to survive around the
  // image.
  r->draw(set);
  const std::vector<uint8_t> got = app.readBack();
  ASSERT_FALSE(got.empty());
  // The image covers columns 48 to 63 and rows 0 to 15: (56, 8) is inside, (56, 24) below it and
  // (8, 8) to its left.
  for (const auto& [x, y, covered] : {std::tuple{kWidth - 8, 8, true}, std::tuple{kWidth - 8, 24, false},
                                      std::tuple{8, 8, false}}) {
    const uint8_t* px = at(got, x, y);
    const uint8_t* want = covered ? white.data() : at(p.expected, x, y);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(px[k], want[k], 2) << x << "," << y;
  }
}

// The presenter an application shows video with: its renderer for the default surface is this back-end,
// drawing into the view its own copy of the record names.
TEST(D3D11VideoRenderer, ThePresenterDrawsWithTheApplicationsRecord) {
  Application app;
  if (!app.device) GTEST_SKIP() << "no Direct3D 11 device";
  abi::D3D11RenderAPI record = app.record();
  abi::VideoPresenter presenter;
  presenter.setRenderAPI(&record);
  presenter.setVideoSurfaceSize(kWidth, kHeight);
  // Both pictures go through one presenter, so the second also covers a change from rgba to planar
  // YUV on a working renderer.
  for (const Picture& p : {rgbaPattern(), yuvRamp(abi::yuv420p, 0)}) {
    presenter.enqueue(p.frame);
    ASSERT_GE(presenter.renderVideo(), 0.0);
    EXPECT_LE(largestDifference(app.readBack(), p.expected), 2);
  }
}

// A record with neither context nor target leaves the renderer unconfigured, also after a working one:
// nothing is drawn, the draw reports none and the statistics keep the last picture drawn; once configured
// again the same renderer draws.
TEST(D3D11VideoRenderer, AnUnconfiguredRendererReportsNothingDrawn) {
  Application app;
  if (!app.device) GTEST_SKIP() << "no Direct3D 11 device";
  const struct {
    const char* what;
    bool drewBefore;
  } cases[] = {{"never configured", false}, {"emptied after a draw", true}};
  for (const auto& c : cases) {
    // Both records are declared before the renderer and so outlive it.
    abi::D3D11RenderAPI working = app.record();
    abi::D3D11RenderAPI empty;
    std::unique_ptr<abi::VideoRenderer> r = rendererFor(c.drewBefore ? &working : &empty);
    ASSERT_NE(r, nullptr) << c.what;
    Picture p = rgbaPattern();
    if (c.drewBefore) {
      p.frame.setTimestamp(0.5);
      r->process(p.frame, nullptr);
      // A successful draw returns the timestamp of the frame drawn, so 0.5 proves that this case
      // really starts from a working renderer.
      ASSERT_EQ(r->draw(), 0.5) << c.what;
      r->set(&empty);
    }
    p = rgbaPattern();
    p.frame.setTimestamp(1.5);
    abi::RenderStatistics stats;
    r->process(p.frame, &stats);
    EXPECT_EQ(r->draw(), -1.0) << c.what;
    EXPECT_EQ(r->redraw(), -1.0) << c.what;
    // process fills the statistics, so it is called once more after the failed draws to read them.
    // They must still name the last picture drawn: 0.5, or 0 if there was none.
    r->process(p.frame, &stats);
    EXPECT_EQ(stats.timestamp, c.drewBefore ? 0.5 : 0.0) << c.what;
    r->set(&working);
    // No frame is handed over after the record came back: the one processed while unconfigured
    // must have been kept, and its 1.5 is returned.
    EXPECT_EQ(r->draw(), 1.5) << c.what;
    EXPECT_LE(largestDifference(app.readBack(), p.expected), 2) << c.what;
  }
}

// A format without a DXGI mapping is logged and drawn from its rgba conversion; where no converter is
// loaded (no FFmpeg beside this program) the conversion fails, logged, and nothing is drawn.
TEST(D3D11VideoRenderer, AnUnmappedFormatIsDrawnFromRgba) {
  Application app;
  if (!app.device) GTEST_SKIP() << "no Direct3D 11 device";
  const Picture rgba = rgbaPattern();
  std::vector<uint8_t> px(static_cast<size_t>(kWidth * kHeight * 3));
  // Copies three of each four bytes, which drops the alpha. i walks the rgba pixels and k the
  // packed ones, so pixel 2 goes from byte 8 to byte 6.
  for (size_t i = 0, k = 0; i < rgba.expected.size(); i += 4, k += 3) std::memcpy(&px[k], &rgba.expected[i], 3);
  int stride = kWidth * 3;
  const uint8_t* planes[1] = {px.data()};
  VideoFrame frame(kWidth, kHeight, abi::VideoFormat(abi::rgb24), &stride, planes);
  frame.setColorSpace({CS::Primary::BT709, CS::Transfer::BT709, CS::Matrix::RGB, CS::Range::Full}, true);
  abi::D3D11RenderAPI record = app.record();
  std::unique_ptr<abi::VideoRenderer> r = rendererFor(&record);
  ASSERT_NE(r, nullptr);
  const float green[4] = {0, 1, 0, 1};
  app.context->ClearRenderTargetView(app.view.Get(), green);
  test::LogCapture log;
  r->setBackgroundColor(-1, 0, 0, 1);  // no clear: a frame not drawn leaves the green
  for (int drawn = 0; drawn < 2; ++drawn) {  // the second frame of the format is converted again
    r->process(frame, nullptr);
    r->draw();
  }
  // Two frames were drawn, yet the line must appear once: the format is reported the first time
  // and not for each frame.
  EXPECT_EQ(log.containing("unsupported pixel format for dxgi: rgb24").size(), 1u);
  const std::vector<uint8_t> got = app.readBack();
  // The log tells which outcome applies. After a failed conversion the application's green must
  // still be there; otherwise the converted frame must match the rgba reference.
  if (!log.containing("Failed to convert to rgba").empty()) {
    EXPECT_EQ(at(got, 5, 5)[1], 255);
    EXPECT_EQ(at(got, 5, 5)[0], 0);
  } else {
    EXPECT_LE(largestDifference(got, rgba.expected), 2);
  }
}

// Effects set on another thread reach the next draw; a record on another device rebuilds every device
// object there; a deferred context is named in the log and used as given.
TEST_F(D3D11RendererOnAView, EffectsDevicesAndContexts) {
  const Picture p = rgbaPattern();
  r->process(p.frame, nullptr);
  r->draw();
  ASSERT_LE(largestDifference(app.readBack(), p.expected), 2);
  {
    SCOPED_TRACE("effects from another thread");
    std::thread setter([&] {
      const float scale[3] = {0, 1, 1};  // red off
      r->set(abi::VideoEffect(4), scale);
    });
    // Joining before the redraw makes sure the effect has been set by then, so the result does not
    // depend on timing.
    setter.join();
    r->redraw();
    const std::vector<uint8_t> got = app.readBack();
    ASSERT_FALSE(got.empty());
    // The picture's red at column 40 is 160, so a value near 0 can only come from the scale; blue,
    // with factor 1, keeps its 175.
    EXPECT_LE(at(got, 40, 5)[0], 2);
    EXPECT_NEAR(at(got, 40, 5)[2], at(p.expected, 40, 5)[2], 2);
    const float plain[3] = {1, 1, 1};
    // Back to neutral factors, since the next block draws with the same renderer and compares with
    // the unscaled reference.
    r->set(abi::VideoEffect(4), plain);
  }
  {
    SCOPED_TRACE("another device");
    Application second;
    ASSERT_NE(second.device, nullptr);
    abi::D3D11RenderAPI moved = second.record();
    test::LogCapture log;
    r->set(&moved);
    EXPECT_EQ(log.containing("set d3d11 device.").size(), 2u);  // the video's and the overlays' engine
    // The same host frame as before is processed again, now for the second device, and is read
    // back from that device's target.
    r->process(p.frame, nullptr);
    r->draw();
    EXPECT_LE(largestDifference(second.readBack(), p.expected), 2);
  }
  {
    SCOPED_TRACE("a deferred context");
    ComPtr<ID3D11DeviceContext> deferred;
    if (FAILED(app.device->CreateDeferredContext(0, &deferred))) GTEST_SKIP() << "no deferred contexts";
    abi::D3D11RenderAPI onDeferred;
    onDeferred.context = deferred.Get();
    onDeferred.renderTarget = app.view.Get();
    test::LogCapture log;
    r->set(&onDeferred);
    // Two lines again, as with the change of device. Nothing is drawn here; the block checks the
    // message alone.
    EXPECT_EQ(log.containing("ERROR: only immediate context is supported!").size(), 2u);
  }
}

// A GPU frame of the test's: one texture per plane on a device, handed out by a Direct3D 11 map, counted.
class TextureFrameBuffer final : public abi::NativeVideoBuffer {
 public:
  TextureFrameBuffer(ID3D11Device* device, const VideoFrame& host) : host_(host) {
    uint32_t formats[4] = {};
    // Gives the number of planes and a DXGI format for each; the plane sizes come from the host
    // frame, so subsampled chroma gets smaller textures.
    const int planes = from(device, host.format(), formats, nullptr);
    for (int j = 0; j < planes; ++j) {
      const auto b = host.buffer(j);
      D3D11_TEXTURE2D_DESC d = {static_cast<UINT>(host.width(j)), static_cast<UINT>(host.height(j)), 1, 1,
                                static_cast<DXGI_FORMAT>(formats[j]), {1, 0}, D3D11_USAGE_DEFAULT,
                                D3D11_BIND_SHADER_RESOURCE, 0, 0};
      const D3D11_SUBRESOURCE_DATA init = {b->constData(), static_cast<UINT>(b->stride()), 0};
      ComPtr<ID3D11Texture2D> t;
      if (SUCCEEDED(device->CreateTexture2D(&d, &init, &t))) textures_.push_back(t);
    }
  }
  // Answers for two targets, textures and host memory, and gives null for others. The results are
  // members, so a returned pointer stays usable until the next map of the same kind overwrites it;
  // the texture pointers in it are owned by textures_.
  void* map(Type target, abi::MapParameter* param) override {
    param->format = host_.format().format();
    if (target == D3D11) {
      ++maps;
      result_ = {};
      for (size_t j = 0; j < textures_.size(); ++j) result_.textures[j] = textures_[j].Get();
      result_.planeCount = static_cast<int32_t>(textures_.size());
      return &result_;
    }
    // The way out for a renderer that cannot take the textures: the planes of the host frame the
    // textures were made from, with their strides handed back through param.
    if (target == HostMemory) {
      ++hostMaps;
      hostResult_ = {};
      for (int j = 0; j < host_.format().planeCount(); ++j) {
        hostResult_.planes[j] = host_.buffer(j)->data();
        param->stride[j] = static_cast<int32_t>(host_.buffer(j)->stride());
      }
      return &hostResult_;
    }
    return nullptr;
  }
  void unmap(Type target) override {
    // Counts the texture maps given back and leaves host maps out, so that it can be compared
    // directly with maps.
    if (target == D3D11) ++unmaps;
  }
  int maps = 0, unmaps = 0, hostMaps = 0;

 private:
  VideoFrame host_;
  std::vector<ComPtr<ID3D11Texture2D>> textures_;
  abi::D3D11MapResult result_;
  abi::HostMapResult hostResult_;
};

// GPU frames: textures of the renderer's own device are drawn from, another device's are brought over;
// every frame mapped for the draw is given back after it.
TEST(D3D11VideoRenderer, NativeFramesAreTakenOverAndGivenBack) {
  Application app;
  if (!app.device) GTEST_SKIP() << "no Direct3D 11 device";
  // A second device of its own, whose textures the renderer cannot use directly.
  Application producer;
  ASSERT_NE(producer.device, nullptr);
  struct Case {
    const char* what;
    Picture picture;
    bool otherDevice;
  };
  const Case cases[] = {
      {"rgba on the same device", rgbaPattern(), false},
      {"yuv420p planes on the same device", yuvRamp(abi::yuv420p, 0), false},
      {"rgba of another device", rgbaPattern(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto buffer = std::make_shared<TextureFrameBuffer>(c.otherDevice ? producer.device.Get() : app.device.Get(),
                                                       c.picture.frame);
    VideoFrame frame(kWidth, kHeight, c.picture.frame.format(), buffer);
    // The frame built around the buffer does not get its colour space from the host picture by
    // itself here, so it is carried over; the reference was computed for it.
    abi::ColorSpace cs;
    c.picture.frame.colorSpace(&cs);
    frame.setColorSpace(cs, true);
    abi::D3D11RenderAPI record = app.record();
    std::unique_ptr<abi::VideoRenderer> r = rendererFor(&record);
    ASSERT_NE(r, nullptr);
    r->process(frame, nullptr);
    r->draw();
    EXPECT_LE(largestDifference(app.readBack(), c.picture.expected), 2);
    // A frame of another device may arrive as textures or through host memory, so either kind of
    // map will do.
    EXPECT_GE(buffer->maps + buffer->hostMaps, 1);
    if (!c.otherDevice) {  // drawn from the textures themselves
      EXPECT_EQ(buffer->maps, 1);
      EXPECT_EQ(buffer->hostMaps, 0);
    }
    // Holds right after the draw, while the renderer still exists: the textures must not stay
    // mapped until it is destroyed.
    EXPECT_EQ(buffer->unmaps, buffer->maps);
  }
}

}  // namespace
}  // namespace zel
