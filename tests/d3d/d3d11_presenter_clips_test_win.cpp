// Decoded pictures of real clips drawn by the presenter through the Direct3D 11 renderer into an
// application's view, against the ffmpeg tool's own RGB conversion of the same pictures. The clips, their
// raw planes and the tool's pictures are made on the host (the runner's host shell) at test time.
#include <gtest/gtest.h>

#include <d3d11.h>
#include <wrl/client.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "d3d/d3d11_device.h"
#include "support/host_shell.h"
#include "support/mf_fixtures.h"
#include "zel/render_api.h"
#include "zel/video_frame.h"
#include "zel/video_presenter.h"

namespace zel {
namespace {

using Microsoft::WRL::ComPtr;
using abi::VideoFrame;
using CS = abi::ColorSpace;

constexpr int kWidth = 320, kHeight = 240, kFrames = 3;

// An application's device with an RGBA view of the clips' size, read back as RGBA rows.
struct ApplicationView {
  ApplicationView() {
    device = createD3D11Device(nullptr, 0, 0xb000, 0);
    if (!device) return;
    device->GetImmediateContext(&context);
    D3D11_TEXTURE2D_DESC desc = {kWidth, kHeight, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                 D3D11_BIND_RENDER_TARGET, 0, 0};
    if (FAILED(device->CreateTexture2D(&desc, nullptr, &target)) ||
        FAILED(device->CreateRenderTargetView(target.Get(), nullptr, &view)))
      device.Reset();
  }
  std::vector<uint8_t> readBack() const {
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
    std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
      std::memcpy(&out[static_cast<size_t>(y) * kWidth * 4], static_cast<const uint8_t*>(m.pData) + y * m.RowPitch,
                  kWidth * 4);
    context->Unmap(staging.Get(), 0);
    return out;
  }
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  ComPtr<ID3D11Texture2D> target;
  ComPtr<ID3D11RenderTargetView> view;
};

// The colour channels of two RGBA pictures of the same size.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  const size_t pixels = a.size() / 4;
  for (size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < 3; ++c) {
      const double d = static_cast<double>(a[i * 4 + c]) - static_cast<double>(b[i * 4 + c]);
      sum += d * d;
    }
  const double mse = sum / static_cast<double>(pixels * 3);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

struct Clip {
  const char* name;
  const char* encoder;  // the tool's encoder arguments
  const char* pixelFormat;
  abi::PixelFormat format;
  int bytesPerSample;
};

// testsrc2 softened a little: its one-pixel edges would measure the chroma filters rather than the renderer.
const Clip kClips[] = {
    {"H264_8bit", "-c:v libx264 -preset veryfast", "yuv420p", abi::yuv420p, 1},
    {"HEVC_10bit", "-c:v libx265 -preset veryfast -x265-params log-level=error", "yuv420p10le", abi::yuv420p10le, 2},
};

class D3D11PresenterClips : public ::testing::TestWithParam<Clip> {};

TEST_P(D3D11PresenterClips, DecodedPicturesMatchTheToolsConversion) {
  const Clip& clip = GetParam();
  if (!test::hostShellAvailable()) GTEST_SKIP() << "no host shell for the ffmpeg tool";
  ApplicationView app;
  if (!app.device) GTEST_SKIP() << "no Direct3D 11 device";
  test::MFFixtureDirectory dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string encoded = dir.file("clip.mkv"), planes = dir.file("clip.yuv"), rgba = dir.file("clip.rgba");
  const std::string ff = "ffmpeg -nostdin -v error -y ";
  ASSERT_EQ(test::hostShell(ff + "-f lavfi -i testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                            ":rate=25,gblur=sigma=1.5 -frames:v " + std::to_string(kFrames) + " " + clip.encoder +
                            " -pix_fmt " + clip.pixelFormat +
                            " -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv '" + encoded +
                            "'"),
            0);
  ASSERT_EQ(test::hostShell(ff + "-i '" + encoded + "' -f rawvideo -pix_fmt " + clip.pixelFormat + " '" + planes + "'"), 0);
  ASSERT_EQ(test::hostShell(ff + "-i '" + encoded +
                            "' -sws_flags bicubic+full_chroma_int+full_chroma_inp+accurate_rnd"
                            " -vf scale=in_color_matrix=bt709:in_range=tv:out_range=pc -f rawvideo -pix_fmt rgba '" +
                            rgba + "'"),
            0);
  const std::vector<uint8_t> raw = test::readBytes(planes), pictures = test::readBytes(rgba);
  const size_t lumaBytes = static_cast<size_t>(kWidth) * kHeight * clip.bytesPerSample;
  const size_t frameBytes = lumaBytes * 3 / 2, pictureBytes = static_cast<size_t>(kWidth) * kHeight * 4;
  ASSERT_EQ(raw.size(), frameBytes * kFrames);
  ASSERT_EQ(pictures.size(), pictureBytes * kFrames);

  abi::D3D11RenderAPI record;
  record.context = app.context.Get();
  record.renderTarget = app.view.Get();
  abi::VideoPresenter presenter;
  presenter.setRenderAPI(&record);
  presenter.setVideoSurfaceSize(kWidth, kHeight);
  for (int i = 0; i < kFrames; ++i) {
    const uint8_t* y = &raw[frameBytes * static_cast<size_t>(i)];
    const uint8_t* data[3] = {y, y + lumaBytes, y + lumaBytes * 5 / 4};
    int strides[3] = {kWidth * clip.bytesPerSample, kWidth / 2 * clip.bytesPerSample, kWidth / 2 * clip.bytesPerSample};
    VideoFrame frame(kWidth, kHeight, abi::VideoFormat(clip.format), strides, data);
    frame.setColorSpace({CS::Primary::BT709, CS::Transfer::BT709, CS::Matrix::BT709, CS::Range::Limited}, true);
    frame.setTimestamp(i / 25.0);
    presenter.enqueue(frame);
    ASSERT_GE(presenter.renderVideo(), 0.0) << "frame " << i;
    const std::vector<uint8_t> drawn = app.readBack();
    ASSERT_EQ(drawn.size(), pictureBytes);
    const std::vector<uint8_t> want(pictures.begin() + static_cast<std::ptrdiff_t>(pictureBytes * i),
                                    pictures.begin() + static_cast<std::ptrdiff_t>(pictureBytes * (i + 1)));
    EXPECT_GE(psnr(drawn, want), 40.0) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, D3D11PresenterClips, ::testing::ValuesIn(kClips),
                         [](const ::testing::TestParamInfo<Clip>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zel
