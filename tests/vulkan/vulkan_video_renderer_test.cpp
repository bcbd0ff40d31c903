// VulkanVideoRenderer through the renderer registry with an application's VulkanRenderAPI record (a test-owned
// image, target-info and command-buffer callbacks) on the device this machine has (lavapipe here, under the
// validation layer on Linux): the registry makes it for Vulkan records, frames queued and drawn read back exact, queue families of -1 take one queue,
// a record of another type is refused and changes nothing, effects apply at the next draw without new shader
// modules, a grab of the whole frame ignores the point map, subtitles draw over the frame, and timers come from
// the record's device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/media_tool.h"
#include "tests/vulkan/validated_device.h"
#include "vulkan/vk_texture.h"
#include "vulkan/vulkan_video_renderer.h"
#include "zel/frame_reader.h"
#include "zel/render_api.h"
#include "zel/sub_image_set.h"
#include "zel/video_presenter.h"

namespace zel {
namespace {

using abi::PixelFormat;
using abi::VideoFormat;
using abi::VideoFrame;

constexpr int kWidth = 32, kHeight = 16;
constexpr int kClipWidth = 320, kClipHeight = 240;  // the decoded clips' size

// An opaque rgba frame of 4 x 4 blocks of colour.
VideoFrame blocks(uint8_t seed) {
  int strides[4] = {};
  VideoFrame frame(kWidth, kHeight, VideoFormat(abi::rgba), strides);
  const auto plane = frame.buffer(0);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 4; ++c)
        plane->data()[y * plane->stride() + x * 4 + c] =
            c == 3 ? 255 : static_cast<uint8_t>(30 + ((y / 4) * 37 + (x / 4) * 11 + c * 53 + seed) % 190);
  frame.setColorSpace({abi::ColorSpace::Primary::BT709, abi::ColorSpace::Transfer::BT709, abi::ColorSpace::Matrix::RGB,
                       abi::ColorSpace::Range::Full});
  return frame;
}

std::vector<uint8_t> rowsOf(const VideoFrame& frame) {
  const auto plane = frame.buffer(0);
  std::vector<uint8_t> out;
  for (int y = 0; y < frame.height(); ++y)
    out.insert(out.end(), plane->constData() + y * plane->stride(),
               plane->constData() + y * plane->stride() + frame.width() * 4);
  return out;
}

// The protected operations the tests call directly.
class OpenRenderer : public abi::VulkanVideoRenderer {
 public:
  using VulkanVideoRenderer::changed;
  using VulkanVideoRenderer::grabFromOffscreenSurface;
  using VulkanVideoRenderer::newTimer;
};

class VulkanRenderer : public test::ValidatedDevice {
 protected:
  void SetUp() override {
    ValidatedDevice::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    width_ = kWidth, height_ = kHeight;
    target_ = makeColorTarget(width_, height_);
    ASSERT_NE(target_, nullptr);
    api_.instance = instance_;
    api_.physicalDevice = phy_;
    api_.device = dev_;
    api_.graphicsQueue = queue_;
    api_.renderTargetImage = target_->image();
    api_.opaque = this;
    api_.renderTargetInfo = [](void* opaque, int* w, int* h, int* format, int* layout) {
      *w = static_cast<VulkanRenderer*>(opaque)->width_, *h = static_cast<VulkanRenderer*>(opaque)->height_;
      *format = VK_FORMAT_R8G8B8A8_UNORM;
      *layout = static_cast<VulkanRenderer*>(opaque)->layout_;
      return static_cast<VulkanRenderer*>(opaque)->ready_ ? 1 : 0;
    };
    api_.currentCommandBuffer = [](void* opaque) -> void* { return static_cast<VulkanRenderer*>(opaque)->cmd_; };
    api_.graphicsFamily = 0;
  }
  void TearDown() override {
    renderer_.reset();
    if (target_) target_->destroy();
    ValidatedDevice::TearDown();
  }

  // Queues the frame and draws it into the target; the target's bytes.
  std::vector<uint8_t> show(abi::VideoRenderer& r, const VideoFrame& frame) {
    r.process(frame, nullptr);
    return recorded([&r] { r.draw(); });
  }
  // Runs draw with the command buffer recording, then reads the target back.
  template <typename Draw>
  std::vector<uint8_t> recorded(Draw draw) {
    begin();
    draw();
    std::unique_ptr<Vk::Texture> host(target_->copyForHostRead(cmd_));
    submitAndWait();
    std::vector<uint8_t> pixels(static_cast<size_t>(width_ * height_ * 4));
    EXPECT_NE(host, nullptr);
    if (host) {
      EXPECT_TRUE(host->copyToHost(pixels.data(), static_cast<unsigned>(width_ * 4)));
      host->destroy();
    }
    return pixels;
  }
  // A target of the clips' size in place of the small one.
  void clipTarget() {
    target_->destroy();
    width_ = kClipWidth, height_ = kClipHeight;
    target_ = makeColorTarget(width_, height_);
    ASSERT_NE(target_, nullptr);
    api_.renderTargetImage = target_->image();
  }

  void setUpRenderer(abi::VideoRenderer& r) {
    r.setSurfaceSize(kWidth, kHeight);
    r.set(&api_);
  }

  abi::VulkanRenderAPI api_;
  std::unique_ptr<Vk::Texture> target_;
  std::unique_ptr<abi::VideoRenderer> renderer_;
  bool ready_ = true;
  int width_ = 0, height_ = 0;
  int layout_ = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;  // what the target-info callback answers

  // Draws a frame with a red 8 x 4 subtitle image at (4, 2) over it, twice (the second draw reuses what the
  // first made), and checks every pixel.
  void drawFrameWithOverlay(OpenRenderer& r);
};

void VulkanRenderer::drawFrameWithOverlay(OpenRenderer& r) {
  const VideoFrame frame = blocks(11);
  int strides[4] = {};
  VideoFrame red(8, 4, VideoFormat(abi::rgba), strides);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      uint8_t* px = red.buffer(0)->data() + y * red.buffer(0)->stride() + x * 4;
      px[0] = 255, px[1] = 0, px[2] = 0, px[3] = 255;
    }
  abi::SubImageSet subtitles;
  subtitles.images.push_back(red);
  subtitles.positions.push_back({4, 2});
  subtitles.width = kWidth, subtitles.height = kHeight;
  subtitles.outputCoordinates = true;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    r.process(frame, nullptr);
    const std::vector<uint8_t> px = recorded([&] {
      r.draw();
      r.draw(subtitles);
    });
    const std::vector<uint8_t> expected = rowsOf(frame);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const size_t i = (static_cast<size_t>(y) * kWidth + x) * 4;
        const bool covered = x >= 4 && x < 12 && y >= 2 && y < 6;
        const uint8_t redBytes[4] = {255, 0, 0, 255};
        ASSERT_EQ(std::memcmp(&px[i], covered ? redBytes : &expected[i], 4), 0) << x << "," << y;
      }
  }
}

// In a process of its own (other tests here register Vulkan factories of their own): what the registry makes
// for a Vulkan record.
TEST(VulkanRendererChild, DISABLED_Registry) {
  abi::VulkanRenderAPI api;
  const std::unique_ptr<abi::VideoRenderer> r = abi::VideoRenderer::create(&api);
  test::printChildValue("made", dynamic_cast<abi::VulkanVideoRenderer*>(r.get()) ? "vulkan" : r ? "other" : "none");
}

TEST(VulkanRendererRegistry, TheBuiltInRendererServesVulkanRecords) {
  const test::ChildResult c = test::runTestInChild("VulkanRendererChild.DISABLED_Registry", {});
  ASSERT_EQ(c.exitCode, 0) << c.output;
  EXPECT_EQ(test::childValue(c.output, "made"), "vulkan");
}

TEST_F(VulkanRenderer, QueuedFramesDrawAndReportTheirTimestamps) {
  renderer_ = std::make_unique<OpenRenderer>();
  setUpRenderer(*renderer_);
  double renderedAt = -1;
  renderer_->onRendered([&](double t) { renderedAt = t; });
  for (uint8_t seed : {1, 2}) {
    VideoFrame frame = blocks(seed);
    frame.setTimestamp(seed * 0.5);
    EXPECT_EQ(show(*renderer_, frame), rowsOf(frame));
    EXPECT_DOUBLE_EQ(renderedAt, seed * 0.5);
  }
}

TEST_F(VulkanRenderer, QueueFamiliesOfMinusOneTakeOneQueue) {
  struct Case {
    const char* name;
    int32_t graphicsFamily, transferFamily, transferQueueIndex;
  };
  for (const Case& c : {Case{"both -1", -1, -1, -1}, Case{"transfer family, queue index -1", 0, 0, -1},
                        Case{"transfer queue 0 of family 0", 0, 0, 0}}) {
    SCOPED_TRACE(c.name);
    api_.graphicsQueue = nullptr;  // taken from the device
    api_.graphicsFamily = c.graphicsFamily;
    api_.transferFamily = c.transferFamily;
    api_.transferQueueIndex = c.transferQueueIndex;
    OpenRenderer r;
    setUpRenderer(r);
    const VideoFrame frame = blocks(3);
    EXPECT_EQ(show(r, frame), rowsOf(frame));
  }
}

TEST_F(VulkanRenderer, ARecordOfAnotherTypeIsRefusedAndChangesNothing) {
  OpenRenderer r;
  setUpRenderer(r);
  const VideoFrame first = blocks(4);
  ASSERT_EQ(show(r, first), rowsOf(first));
  abi::GLRenderAPI gl;
  r.set(&gl);
  EXPECT_EQ(log_->containing("INTERNAL ERROR: wrong render api type, Vulkan is expected").size(), 1u);
  const VideoFrame next = blocks(5);
  EXPECT_EQ(show(r, next), rowsOf(next)) << "the Vulkan state was lost";
}

// Nor is it reported drawn: the draw answers -1 and the statistics stay those of the last picture drawn.
TEST_F(VulkanRenderer, ATargetThatIsNotReadyRecordsNothing) {
  OpenRenderer r;
  setUpRenderer(r);
  VideoFrame first = blocks(5);
  first.setTimestamp(0.5);
  ASSERT_EQ(show(r, first), rowsOf(first));
  VideoFrame frame = blocks(6);
  frame.setTimestamp(1.0);
  ready_ = false;
  r.process(frame, nullptr);
  double drawn = 0;
  recorded([&] { drawn = r.draw(); });
  EXPECT_EQ(drawn, -1.0);
  EXPECT_EQ(log_->containing("VkRenderContext is not ready!!!").size(), 1u);
  EXPECT_EQ(r.statistics().timestamp, 0.5);
  ready_ = true;
  VideoFrame next = blocks(7);
  next.setTimestamp(1.5);
  r.process(next, nullptr);
  double nextDrawn = 0;
  EXPECT_EQ(recorded([&] { nextDrawn = r.draw(); }), rowsOf(next));
  EXPECT_EQ(nextDrawn, 1.5);
  EXPECT_EQ(r.statistics().timestamp, 1.5);
}

// Without a device nothing is drawn: the draw reports none and the statistics keep the last picture drawn;
// once the record is set the same renderer draws.
TEST_F(VulkanRenderer, WithoutADeviceNothingIsReportedDrawn) {
  OpenRenderer r;
  r.setSurfaceSize(kWidth, kHeight);
  abi::VulkanRenderAPI noDevice;
  VideoFrame frame = blocks(8);
  frame.setTimestamp(1.5);
  for (abi::VulkanRenderAPI* record : {static_cast<abi::VulkanRenderAPI*>(nullptr), &noDevice}) {
    if (record) r.set(record);
    abi::RenderStatistics stats;
    r.process(frame, &stats);
    EXPECT_EQ(r.draw(), -1.0) << (record ? "a record without device" : "no record");
    EXPECT_EQ(r.redraw(), -1.0);
    r.process(frame, &stats);
    EXPECT_EQ(stats.timestamp, 0.0);
  }
  setUpRenderer(r);
  EXPECT_EQ(show(r, frame), rowsOf(frame));
  abi::RenderStatistics stats;
  r.process(frame, &stats);
  EXPECT_EQ(stats.timestamp, 1.5);
}

TEST_F(VulkanRenderer, EffectsFromAnotherThreadApplyAtTheNextDrawWithoutNewModules) {
  OpenRenderer r;
  setUpRenderer(r);
  const VideoFrame frame = blocks(8);
  const std::vector<uint8_t> plain = show(r, frame);
  ASSERT_EQ(plain, rowsOf(frame));
  const size_t modules = log_->containing("spv to shader module elapsed").size();
  std::thread setter([&] {
    const float scale[3] = {1.2f, 1.0f, 1.0f};
    r.set(abi::ColorScale, scale);
  });
  setter.join();
  const std::vector<uint8_t> scaled = show(r, blocks(9));
  const std::vector<uint8_t> expected = rowsOf(blocks(9));
  int redder = 0;
  for (size_t i = 0; i < scaled.size(); i += 4) {
    redder += scaled[i] > expected[i];
    EXPECT_NEAR(scaled[i + 1], expected[i + 1], 1) << "green changed at " << i / 4;
  }
  EXPECT_GT(redder, kWidth * kHeight / 2) << "the colour scale did not reach the picture";
  EXPECT_EQ(log_->containing("spv to shader module elapsed").size(), modules) << "an effect re-made the modules";
  r.changed(abi::Brightness, nullptr, 1);  // nothing, and no crash
}

TEST_F(VulkanRenderer, AGrabOfTheWholeFrameIgnoresThePointMap) {
  OpenRenderer r;
  setUpRenderer(r);
  const VideoFrame frame = blocks(10);
  ASSERT_EQ(show(r, frame), rowsOf(frame));
  // The left half of the frame over the whole view.
  const float video[4] = {0, 0, 0.5f, 1}, view[4] = {0, 0, 1, 1};
  r.setPointMap(video, view, 2);
  const std::vector<uint8_t> mapped = show(r, frame);
  EXPECT_NE(mapped, rowsOf(frame)) << "the point map did not reach the draw";
  VideoFrame current;
  ASSERT_TRUE(r.grabFromOffscreenSurface(&current, true));
  EXPECT_EQ(rowsOf(current), mapped) << "a grab of the view shows what was drawn";
  VideoFrame whole;
  ASSERT_TRUE(r.grabFromOffscreenSurface(&whole, false));
  EXPECT_EQ(rowsOf(whole), rowsOf(frame));
}

// Subtitle images go through the overlay node into the framebuffer the video node drew, loading it.
TEST_F(VulkanRenderer, OverlaysDrawOverTheFrameInTheSameFramebuffer) {
  OpenRenderer r;
  setUpRenderer(r);
  drawFrameWithOverlay(r);
}

// A target-info callback that leaves the layout at 0 asks for no transition: the passes the nodes make
// (the video's and the overlay's) end in the colour attachment layout, which the validation layer accepts.
TEST_F(VulkanRenderer, ALayoutOfZeroGivesPassesTheValidationLayerAccepts) {
  layout_ = VK_IMAGE_LAYOUT_UNDEFINED;
  OpenRenderer r;
  setUpRenderer(r);
  drawFrameWithOverlay(r);
}

TEST_F(VulkanRenderer, NewTimerGivesATimerOfTheRecordsDevice) {
  OpenRenderer r;
  EXPECT_EQ(std::unique_ptr<HWTimer>(r.newTimer()), nullptr) << "no device yet";
  setUpRenderer(r);
  EXPECT_NE(std::unique_ptr<HWTimer>(r.newTimer()), nullptr);
}

// Decoded frames of clips the ffmpeg tool made (smooth gradients), drawn by the renderer and through the
// presenter an application shows video with, against the tool's own rgba conversion with full chroma
// interpolation. Run in a child: once with the built-in shaders, once with BUILD_SPV=1 (shaderc).
TEST_F(VulkanRenderer, DISABLED_DecodedFramesMatchTheTool) {
  clipTarget();
  test::LogCapture compiles(abi::LogLevel::All);
  struct Clip {
    const char* file;
    const char* codec;
    const char* pixFmt;
  } clips[] = {{"vk_road_h264.mp4", "libx264", "yuv420p"}, {"vk_road_hevc10.mkv", "libx265", "yuv420p10le"}};
  constexpr int count = 10;
  int checked = 0;
  double lowest = 1000;
  for (const Clip& c : clips) {
    const std::string path = test::fixtureDirectory() + "/" + c.file;
    const std::string raw = path + ".rgba";
    ASSERT_TRUE(test::runMediaTool(
        "ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "gradients=size=320x240:rate=25:speed=0.05",
                   "-frames:v", std::to_string(count), "-c:v", c.codec, "-pix_fmt", c.pixFmt, "-colorspace", "bt709",
                   "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv", path}));
    ASSERT_TRUE(test::runMediaTool(
        "ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", path, "-vf",
                   "scale=in_color_matrix=bt709:in_range=tv:out_range=pc:flags=bicubic+full_chroma_int+full_chroma_inp+"
                   "accurate_rnd",
                   "-f", "rawvideo", "-pix_fmt", "rgba", raw}));
    std::ifstream in(raw, std::ios::binary);
    const std::vector<uint8_t> ref((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(ref.size(), static_cast<size_t>(kClipWidth) * kClipHeight * 4 * count);
    std::mutex mutex;
    std::vector<VideoFrame> frames;
    auto reader = abi::FrameReader::create("default");
    ASSERT_TRUE(reader);
    reader->setMedia(path);
    reader->setDecoders(abi::MediaType::Video, {"FFmpeg"});
    reader->setActiveTracks(abi::MediaType::Video, {0});
    reader->onRead<VideoFrame>([&](const VideoFrame& f, int) {
      std::lock_guard lock(mutex);
      if (f.isValid()) frames.push_back(f);
      return true;
    });
    ASSERT_TRUE(reader->start(int64_t{0}, [](const abi::MediaInfo*, int64_t, bool*) { return true; }));
    ASSERT_TRUE(reader->waitFor(abi::State::Stopped, 60000));
    std::lock_guard lock(mutex);
    ASSERT_EQ(frames.size(), static_cast<size_t>(count));
    OpenRenderer r;
    r.setSurfaceSize(kClipWidth, kClipHeight);
    r.set(&api_);
    abi::VideoPresenter presenter;
    presenter.setRenderAPI(&api_);
    presenter.setVideoSurfaceSize(kClipWidth, kClipHeight);
    for (const bool throughPresenter : {false, true})
      for (int i : {0, count / 2, count - 1}) {
        const VideoFrame& frame = frames[static_cast<size_t>(i)];
        std::vector<uint8_t> px;
        if (throughPresenter) {
          presenter.enqueue(frame);
          px = recorded([&presenter] { presenter.renderVideo(); });
        } else {
          px = show(r, frame);
        }
        double se = 0;
        for (size_t k = 0; k < px.size(); ++k) {
          if (k % 4 == 3) continue;
          const double e = px[k] - ref[static_cast<size_t>(i) * px.size() + k];
          se += e * e;
        }
        const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(se / (px.size() * 3 / 4), 1e-9));
        lowest = std::min(lowest, psnr);
        ++checked;
        // The grab of the view equals what the target holds.
        if (!throughPresenter && i == 0) {
          VideoFrame grabbed;
          test::printChildValue("grab", r.grabFromOffscreenSurface(&grabbed, true) && rowsOf(grabbed) == px ? "1" : "0");
        }
      }
  }
  test::printChildValue("compiled", std::to_string(compiles.containing("shaderc complie status: success").size()));
  test::printChildValue("checked", std::to_string(checked));
  test::printChildValue("lowest", std::to_string(lowest));
}

void expectDecodedFramesMatch(const std::vector<test::EnvSetting>& env, bool compiled) {
  const test::ChildResult c = test::runTestInChild("VulkanRenderer.DISABLED_DecodedFramesMatchTheTool", env);
  ASSERT_EQ(c.exitCode, 0) << c.output;
  EXPECT_EQ(test::childValue(c.output, "compiled") != "0", compiled) << "shaderc runs: " << test::childValue(c.output, "compiled");
  EXPECT_EQ(test::childValue(c.output, "checked"), "12") << c.output;
  EXPECT_GE(std::stod(test::childValue(c.output, "lowest")), 40.0) << "PSNR in dB";
  EXPECT_EQ(test::childValue(c.output, "grab"), "1");
}

TEST(VulkanRendererRoad, DecodedFramesMatchTheToolWithBuiltInShaders) {
  if (!test::mediaToolsAvailable()) GTEST_SKIP() << "no ffmpeg tool here";
  expectDecodedFramesMatch({}, false);
}

TEST(VulkanRendererRoad, DecodedFramesMatchTheToolWithRunTimeShaders) {
#ifndef ZEL_TEST_SHADERC_SHIM
  GTEST_SKIP() << "no shaderc in this build (the Linux build makes a shim)";
#else
  if (!test::mediaToolsAvailable()) GTEST_SKIP() << "no ffmpeg tool here";
  expectDecodedFramesMatch({{"BUILD_SPV", "1"}, {"SHADERC_LIB", ZEL_TEST_SHADERC_SHIM}}, true);
#endif
}

}  // namespace
}  // namespace zel
