// The main road on Direct3D 11: real clips read and decoded by FrameReader (the FFmpeg 4.0 DLLs under
// Wine), drawn by the presenter through the Direct3D 11 renderer into an application's view, against the
// ffmpeg tool's own RGB conversion of the same pictures (made on the host at test time).
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "tests/d3d/d3d11_application_target_win.h"
#include "tests/d3d/tool_clip_pictures_win.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"
#include "zel/frame_reader.h"
#include "zel/render_api.h"
#include "zel/video_frame.h"
#include "zel/video_presenter.h"

namespace zel {
namespace {

using abi::MediaType;
using abi::VideoFrame;
using test::ToolClip;

// Every valid video frame of the file, in the order the reader hands them out.
std::vector<VideoFrame> readAll(const std::string& path) {
  abi::FrameReader::Ptr reader = abi::FrameReader::create("default");
  if (!reader) return {};
  std::mutex mutex;
  std::vector<VideoFrame> frames;
  reader->setMedia(path);
  reader->setDecoders(MediaType::Video, {"FFmpeg"});
  reader->setActiveTracks(MediaType::Video, {0});
  reader->onRead<VideoFrame>([&](const VideoFrame& f, int) {
    std::lock_guard lock(mutex);
    if (f.isValid()) frames.push_back(f);
    return true;
  });
  if (!reader->start(int64_t{0})) return {};
  EXPECT_TRUE(reader->waitFor(abi::State::Stopped, 120000)) << "the reader did not reach the end";
  reader->stop();
  std::lock_guard lock(mutex);
  return frames;
}

class D3D11ReaderClips : public ::testing::TestWithParam<ToolClip> {};

TEST_P(D3D11ReaderClips, ReadPicturesMatchTheToolsConversion) {
  ZEL_REQUIRE_FFMPEG();
  const ToolClip& clip = GetParam();
  if (!test::hostShellAvailable()) GTEST_SKIP() << "no host shell for the ffmpeg tool";
  test::D3D11ApplicationTarget app(test::kClipWidth, test::kClipHeight);
  if (!app.device) GTEST_SKIP() << "no Direct3D 11 device";
  test::MFFixtureDirectory dir;
  ASSERT_FALSE(dir.path().empty());
  test::ToolClipFiles files;
  ASSERT_TRUE(test::makeToolClip(dir, clip, &files));
  const std::vector<VideoFrame> frames = readAll(files.encoded);
  ASSERT_EQ(frames.size(), static_cast<size_t>(test::kClipFrames));

  abi::D3D11RenderAPI record;
  record.context = app.context.Get();
  record.renderTarget = app.view.Get();
  abi::VideoPresenter presenter;
  presenter.setRenderAPI(&record);
  presenter.setVideoSurfaceSize(test::kClipWidth, test::kClipHeight);
  for (int i = 0; i < test::kClipFrames; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const VideoFrame& frame = frames[static_cast<size_t>(i)];
    EXPECT_EQ(frame.format().format(), clip.format) << "the decoder's own format";
    presenter.enqueue(frame);
    ASSERT_GE(presenter.renderVideo(), 0.0);
    const std::vector<uint8_t> drawn = app.readBack();
    ASSERT_EQ(drawn.size(), static_cast<size_t>(test::kClipWidth) * test::kClipHeight * 4);
    EXPECT_GE(test::psnr(drawn, test::toolPicture(files, i)), 40.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, D3D11ReaderClips, ::testing::ValuesIn(test::kToolClips),
                         [](const ::testing::TestParamInfo<ToolClip>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zel
