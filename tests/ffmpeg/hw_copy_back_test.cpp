// Copy-back of hardware pictures to host memory, on Vulkan frames (Mesa's lavapipe) that the test uploads
// itself: FFmpeg 5.1 has no decoder that outputs Vulkan pictures. Pixels come back bit-exact, a frame
// handed out keeps its pixels while later ones are transferred, and a new size gets new targets.
// Linux only (real FFmpeg). Mesa keeps 128 bytes of each Vulkan device past its unload, which the leak
// checker reports against an unknown module: the body runs in a child without leak checking.
#if __has_include(<libavformat/avformat.h>)
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/avrt.h"
#include "ffmpeg/plugin/hw_copy_back.h"
#include "support/child_process.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"
#include "zel/video_frame.h"

namespace ffmpeg::test {
namespace {

namespace ev = abi::ev;
using zel::abi::VideoFrame;

// A Vulkan frames context of NV12 pictures of that size (null when there is no Vulkan device).
avrt::AVBufferRef* vulkanFrames(avrt::AVBufferRef* device, int width, int height) {
  avrt::AVBufferRef* frames = avrt::av_hwframe_ctx_alloc(device);
  if (!frames) return nullptr;
  auto* fc = reinterpret_cast<avrt::AVHWFramesContext*>(AVGET(frames, data).get());
  AVGET(fc, format) = ev::AV_PIX_FMT_VULKAN.value();
  AVGET(fc, sw_format) = ev::AV_PIX_FMT_NV12.value();
  AVGET(fc, width) = width;
  AVGET(fc, height) = height;
  if (avrt::av_hwframe_ctx_init(frames) < 0) avrt::av_buffer_unref(&frames);
  return frames;
}

// A host NV12 picture whose bytes depend on seed, and its upload into a Vulkan frame.
struct Uploaded {
  avrt::AVFrame* host = nullptr;
  avrt::AVFrame* gpu = nullptr;
  ~Uploaded() {
    avrt::av_frame_free(&host);
    avrt::av_frame_free(&gpu);
  }
};

bool upload(avrt::AVBufferRef* frames, int width, int height, int seed, Uploaded* out) {
  out->host = avrt::av_frame_alloc();
  AVGET(out->host, format) = ev::AV_PIX_FMT_NV12.value();
  AVGET(out->host, width) = width;
  AVGET(out->host, height) = height;
  if (avrt::av_frame_get_buffer(out->host, 0) < 0) return false;
  uint8_t* const(&data)[8] = AVGET(out->host, data);
  const int(&linesize)[8] = AVGET(out->host, linesize);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) data[0][y * linesize[0] + x] = static_cast<uint8_t>(x * 3 + y * 5 + seed * 29);
  for (int y = 0; y < height / 2; ++y)
    for (int x = 0; x < width; ++x) data[1][y * linesize[1] + x] = static_cast<uint8_t>(x * 7 + y + seed * 61);
  AVGET(out->host, pts) = seed * 40000;
  out->gpu = avrt::av_frame_alloc();
  if (avrt::av_hwframe_get_buffer(frames, out->gpu, 0) < 0) return false;
  if (avrt::av_hwframe_transfer_data(out->gpu, out->host, 0) < 0) return false;
  AVGET(out->gpu, pts) = seed * 40000;
  return true;
}

// Whether the copied frame holds the host picture's bytes exactly.
bool samePixels(const VideoFrame& f, const avrt::AVFrame* host) {
  const int width = AVGET(host, width), height = AVGET(host, height);
  if (f.width() != width || f.height() != height || std::string(f.format().name()) != "nv12") return false;
  uint8_t* const(&data)[8] = AVGET(host, data);
  const int(&linesize)[8] = AVGET(host, linesize);
  for (int p = 0; p < 2; ++p) {
    const auto buffer = f.buffer(p);
    if (!buffer || !buffer->constData()) return false;
    for (int y = 0; y < (p ? height / 2 : height); ++y)
      if (std::memcmp(buffer->constData() + y * buffer->stride(), data[p] + y * linesize[p], width) != 0) return false;
  }
  return true;
}

TEST(HostCopyBack, VulkanFramesComeBackBitExact) {
  ZEL_REQUIRE_FFMPEG();
  const zel::test::ChildResult r =
      zel::test::runTestInChild("HostCopyBackChild.DISABLED_VulkanFrames", {{"ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1"}});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(r.output.find("[  PASSED  ] 1 test") != std::string::npos ||
              r.output.find("[  SKIPPED ] 1 test") != std::string::npos)
      << r.output;
}

TEST(HostCopyBackChild, DISABLED_VulkanFrames) {
  ZEL_REQUIRE_FFMPEG();
  avrt::AVBufferRef* device = nullptr;
  if (avrt::av_hwdevice_ctx_create(&device, ev::AV_HWDEVICE_TYPE_VULKAN.value(), nullptr, nullptr, 0) < 0)
    GTEST_SKIP() << "no Vulkan device";
  struct Size {
    int width, height;
  } sizes[] = {{320, 240}, {64, 48}};
  HostCopyBack copier;
  std::vector<VideoFrame> kept;
  std::vector<Uploaded> sources(8);
  int seed = 0;
  for (const Size& s : sizes) {
    avrt::AVBufferRef* frames = vulkanFrames(device, s.width, s.height);
    ASSERT_TRUE(frames);
    for (int i = 0; i < 4; ++i, ++seed) {
      ASSERT_TRUE(upload(frames, s.width, s.height, seed, &sources[seed]));
      const VideoFrame out = copier.copy(sources[seed].gpu);
      ASSERT_TRUE(out.isValid());
      EXPECT_TRUE(samePixels(out, sources[seed].host)) << "picture " << seed;
      EXPECT_NEAR(out.timestamp(), seed * 0.04, 1e-9);
      // Every other picture is kept: the transfers after it must not touch its pixels.
      if (seed % 2 == 0) kept.push_back(out);
    }
    avrt::av_buffer_unref(&frames);
  }
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_TRUE(samePixels(kept[i], sources[2 * i].host)) << "kept " << i;
  kept.clear();
  sources.clear();
  avrt::av_buffer_unref(&device);
}

}  // namespace
}  // namespace ffmpeg::test
#endif
