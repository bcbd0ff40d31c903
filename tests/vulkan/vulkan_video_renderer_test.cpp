// VulkanVideoRenderer through the renderer registry with an application's VulkanRenderAPI record (a test-owned
// image, target-info and command-buffer callbacks) on the device this machine has (lavapipe here, under the
// validation layer on Linux): the registry makes it for Vulkan records, frames queued and drawn read back exact, queue families of -1 take one queue,
// a record of another type is refused and changes nothing, effects apply at the next draw without new shader
// modules, a grab of the whole frame ignores the point map, and timers come from the record's device.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/vulkan/validated_device.h"
#include "vulkan/vk_texture.h"
#include "vulkan/vulkan_video_renderer.h"
#include "zel/render_api.h"

namespace zel {
namespace {

using abi::PixelFormat;
using abi::VideoFormat;
using abi::VideoFrame;

constexpr int kWidth = 32, kHeight = 16;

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
    target_ = makeColorTarget(kWidth, kHeight);
    ASSERT_NE(target_, nullptr);
    api_.instance = instance_;
    api_.physicalDevice = phy_;
    api_.device = dev_;
    api_.graphicsQueue = queue_;
    api_.renderTargetImage = target_->image();
    api_.opaque = this;
    api_.renderTargetInfo = [](void* opaque, int* w, int* h, int* format, int* layout) {
      *w = kWidth, *h = kHeight;
      *format = VK_FORMAT_R8G8B8A8_UNORM;
      *layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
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
    begin();
    r.draw();
    std::unique_ptr<Vk::Texture> host(target_->copyForHostRead(cmd_));
    submitAndWait();
    std::vector<uint8_t> pixels(kWidth * kHeight * 4);
    EXPECT_NE(host, nullptr);
    if (host) {
      EXPECT_TRUE(host->copyToHost(pixels.data(), kWidth * 4));
      host->destroy();
    }
    return pixels;
  }

  void setUpRenderer(abi::VideoRenderer& r) {
    r.setSurfaceSize(kWidth, kHeight);
    r.set(&api_);
  }

  abi::VulkanRenderAPI api_;
  std::unique_ptr<Vk::Texture> target_;
  std::unique_ptr<abi::VideoRenderer> renderer_;
  bool ready_ = true;
};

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

TEST_F(VulkanRenderer, ATargetThatIsNotReadyRecordsNothing) {
  OpenRenderer r;
  setUpRenderer(r);
  const VideoFrame frame = blocks(6);
  ready_ = false;
  show(r, frame);
  EXPECT_EQ(log_->containing("VkRenderContext is not ready!!!").size(), 1u);
  ready_ = true;
  EXPECT_EQ(show(r, blocks(7)), rowsOf(blocks(7)));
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

TEST_F(VulkanRenderer, NewTimerGivesATimerOfTheRecordsDevice) {
  OpenRenderer r;
  EXPECT_EQ(std::unique_ptr<HWTimer>(r.newTimer()), nullptr) << "no device yet";
  setUpRenderer(r);
  EXPECT_NE(std::unique_ptr<HWTimer>(r.newTimer()), nullptr);
}

}  // namespace
}  // namespace zel
