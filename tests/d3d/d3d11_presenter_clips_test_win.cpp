// Decoded pictures of real clips drawn by the presenter through the Direct3D 11 renderer into an
// application's view, against the ffmpeg tool's own RGB conversion of the same pictures. The clips, their
// raw planes and the tool's pictures are made on the host (the runner's host shell) at test time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/d3d/d3d11_application_target_win.h"
#include "tests/d3d/tool_clip_pictures_win.h"
#include "zel/render_api.h"
#include "zel/video_frame.h"
#include "zel/video_presenter.h"

namespace zel {
namespace {

using abi::VideoFrame;
using CS = abi::ColorSpace;
using test::kClipFrames;
using test::kClipHeight;
using test::kClipWidth;
using test::ToolClip;

class D3D11PresenterClips : public ::testing::TestWithParam<ToolClip> {};

TEST_P(D3D11PresenterClips, DecodedPicturesMatchTheToolsConversion) {
  const ToolClip& clip = GetParam();
  if (!test::hostShellAvailable()) GTEST_SKIP() << "no host shell for the ffmpeg tool";
  test::D3D11ApplicationTarget app(kClipWidth, kClipHeight);
  if (!app.device) GTEST_SKIP() << "no Direct3D 11 device";
  test::MFFixtureDirectory dir;
  ASSERT_FALSE(dir.path().empty());
  test::ToolClipFiles files;
  ASSERT_TRUE(test::makeToolClip(dir, clip, &files));
  const size_t lumaBytes = static_cast<size_t>(kClipWidth) * kClipHeight * clip.bytesPerSample;
  const size_t frameBytes = lumaBytes * 3 / 2;

  abi::D3D11RenderAPI record;
  record.context = app.context.Get();
  record.renderTarget = app.view.Get();
  abi::VideoPresenter presenter;
  presenter.setRenderAPI(&record);
  presenter.setVideoSurfaceSize(kClipWidth, kClipHeight);
  for (int i = 0; i < kClipFrames; ++i) {
    const uint8_t* y = &files.planes[frameBytes * static_cast<size_t>(i)];
    const uint8_t* data[3] = {y, y + lumaBytes, y + lumaBytes * 5 / 4};
    int strides[3] = {kClipWidth * clip.bytesPerSample, kClipWidth / 2 * clip.bytesPerSample,
                      kClipWidth / 2 * clip.bytesPerSample};
    VideoFrame frame(kClipWidth, kClipHeight, abi::VideoFormat(clip.format), strides, data);
    frame.setColorSpace({CS::Primary::BT709, CS::Transfer::BT709, CS::Matrix::BT709, CS::Range::Limited}, true);
    frame.setTimestamp(i / 25.0);
    presenter.enqueue(frame);
    ASSERT_GE(presenter.renderVideo(), 0.0) << "frame " << i;
    const std::vector<uint8_t> drawn = app.readBack();
    ASSERT_EQ(drawn.size(), static_cast<size_t>(kClipWidth) * kClipHeight * 4);
    EXPECT_GE(test::psnr(drawn, test::toolPicture(files, i)), 40.0) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, D3D11PresenterClips, ::testing::ValuesIn(test::kToolClips),
                         [](const ::testing::TestParamInfo<ToolClip>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zel
