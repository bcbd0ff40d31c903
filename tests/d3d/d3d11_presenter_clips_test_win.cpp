// Decoded pictures of real clips drawn by the presenter through the Direct3D 11 renderer into an
// application's view, against the ffmpeg tool's own RGB conversion of the same pictures. The clips, their
// raw planes and the tool's pictures are made on the host (the runner's host shell) at test time.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/d3d/d3d11_application_target_win.h"
#include "support/host_shell.h"
#include "support/mf_fixtures.h"
#include "zel/render_api.h"
#include "zel/video_frame.h"
#include "zel/video_presenter.h"

namespace zel {
namespace {

using abi::VideoFrame;
using CS = abi::ColorSpace;

constexpr int kWidth = 320, kHeight = 240, kFrames = 3;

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
  test::D3D11ApplicationTarget app(kWidth, kHeight);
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
