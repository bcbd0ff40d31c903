// VulkanVideo drawing into an application target (a test-owned image with target-info and command-buffer
// callbacks) on the device this machine has (lavapipe here, under the validation layer on Linux): RGB frames
// read back exact, YUV frames match the BT.709 equations and the ffmpeg tool's conversion, the viewport's offset keeps the whole
// picture, a clear alpha of -1 keeps the target, the pipeline cache serves a format that comes back, and grab
// reads the picture into a frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/media_tool.h"
#include "tests/vulkan/video_node_fixture.h"
#include "vulkan/vk_texture.h"

namespace zel {
namespace {

using abi::ColorSpace;
using abi::PixelFormat;
using abi::VideoFormat;
using abi::VideoFrame;

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A frame of 8 x 8 blocks, each of one colour: the block's rgba, or its bytes in the format's planes.
VideoFrame blockFrame(PixelFormat format, int width, int height) {
  int strides[4] = {};
  VideoFrame frame(width, height, VideoFormat(format), strides);
  const VideoFormat f(format);
  for (int p = 0; p < f.planeCount(); ++p) {
    const auto plane = frame.buffer(p);
    const int bytes = f.bytesPerPixel(p), w = f.width(width, p), h = f.height(height, p);
    const int bw = 8 * w / width, bh = 8 * h / height;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int b = 0; b < bytes; ++b) {
          const int block = (y / bh) * 31 + (x / bw) * 7;
          int value = 40 + (block * (b + 3) * 23 + p * 50) % 170;  // inside the limited range
          if (f.hasAlpha() && f.isRGB() && b == 3) value = 255;  // opaque: nothing of the clear colour shows
          plane->data()[y * plane->stride() + x * bytes + b] = static_cast<uint8_t>(value);
        }
  }
  // The output's transfer (the fixture's) is the frame's: the picture is converted in matrix and range only.
  frame.setColorSpace({ColorSpace::Primary::BT709, ColorSpace::Transfer::BT709,
                       f.isYUV() ? ColorSpace::Matrix::BT709 : ColorSpace::Matrix::RGB,
                       f.isYUV() ? ColorSpace::Range::Limited : ColorSpace::Range::Full});
  return frame;
}

class VulkanVideoDraw : public test::VideoNodeTest {
 protected:
  void SetUp() override {
    VideoNodeTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ColorSpace display;
    display.primaries = ColorSpace::Primary::BT709;
    display.transfer = ColorSpace::Transfer::BT709;
    display.matrix = ColorSpace::Matrix::RGB;
    display.range = ColorSpace::Range::Full;
    node_.setOutputColor(display, {});
  }
  void TearDown() override {
    if (target_) target_->destroy();
    VideoNodeTest::TearDown();
  }

  // A target image of the test's own, described to the node through its callbacks.
  void makeTarget(int width, int height, VkFormat format = VK_FORMAT_R8G8B8A8_UNORM) {
    if (target_) target_->destroy();
    target_ = makeColorTarget(width, height, format);
    ASSERT_NE(target_, nullptr);
    node_.setRenderTarget(target_->image(), [this, width, height, format](int* w, int* h, VkFormat* f,
                                                                         VkImageLayout* l) {
      *w = width, *h = height, *f = format, *l = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      return 1;
    });
    node_.setFrameCallbacks({}, {}, [this] { return cmd_; });
    node_.setViewport(0, 0, static_cast<float>(width), static_cast<float>(height));
  }

  // One frame recorded and submitted; the target's RGBA bytes, rows packed tight.
  std::vector<uint8_t> draw(const VideoFrame& frame) {
    node_.setFrame(frame, VK_FILTER_LINEAR);
    begin();
    node_.render(kIdentity);
    std::unique_ptr<Vk::Texture> host(target_->copyForHostRead(cmd_));
    submitAndWait();
    std::vector<uint8_t> pixels(static_cast<size_t>(target_->width * target_->height * 4));
    EXPECT_NE(host, nullptr);
    if (host) {
      EXPECT_TRUE(host->copyToHost(pixels.data(), static_cast<unsigned>(target_->width * 4)));
      host->destroy();
    }
    return pixels;
  }

  std::unique_ptr<Vk::Texture> target_;
};

std::vector<uint8_t> packedRows(const VideoFrame& frame) {
  const auto plane = frame.buffer(0);
  const size_t row = static_cast<size_t>(frame.width()) * 4;
  std::vector<uint8_t> out;
  for (int y = 0; y < frame.height(); ++y)
    out.insert(out.end(), plane->constData() + y * plane->stride(), plane->constData() + y * plane->stride() + row);
  return out;
}

TEST_F(VulkanVideoDraw, RgbFramesReadBackExact) {
  makeTarget(64, 32);
  for (PixelFormat f : {abi::rgba, abi::bgr0}) {
    SCOPED_TRACE(VideoFormat(f).name());
    const VideoFrame frame = blockFrame(f, 64, 32);
    std::vector<uint8_t> expected = packedRows(frame);
    if (f == abi::bgr0)
      for (size_t i = 0; i < expected.size(); i += 4) {
        std::swap(expected[i], expected[i + 2]);
        expected[i + 3] = 255;
      }
    EXPECT_EQ(draw(frame), expected);
  }
}

// The ffmpeg tool's rgba picture of a frame's planes (BT.709 limited range, bilinear full chroma interpolation).
std::vector<uint8_t> toolRgba(const VideoFrame& frame) {
  std::vector<uint8_t> raw;
  const VideoFormat f = frame.format();
  for (int p = 0; p < f.planeCount(); ++p) {
    const auto plane = frame.buffer(p);
    const size_t row = static_cast<size_t>(f.bytesPerLine(frame.width(), p));
    for (int y = 0; y < f.height(frame.height(), p); ++y)
      raw.insert(raw.end(), plane->constData() + y * plane->stride(), plane->constData() + y * plane->stride() + row);
  }
  const std::string in = test::fixtureDirectory() + "/draw_in.raw", out = test::fixtureDirectory() + "/draw_out.raw";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(raw.data()), std::streamsize(raw.size()));
  const std::string size = std::to_string(frame.width()) + "x" + std::to_string(frame.height());
  if (!test::runMediaTool("ffmpeg", {"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", f.name(), "-s", size, "-i", in,
                                     "-vf", "scale=in_color_matrix=bt709:in_range=tv:out_range=pc:flags=bilinear+accurate_rnd+full_chroma_int",
                                     "-f", "rawvideo", "-pix_fmt", "rgba", out}))
    return {};
  std::ifstream back(out, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(back), std::istreambuf_iterator<char>());
}

// The same picture by the BT.709 limited-range equations, chroma taken at each pixel's own sample (exact
// inside the blocks, where the chroma does not change): the reference where the tool does not run.
std::vector<uint8_t> equationRgba(const VideoFrame& frame) {
  const VideoFormat f = frame.format();
  const int w = frame.width(), h = frame.height();
  auto sample = [&](int plane, int x, int y, int byte) {
    const auto b = frame.buffer(plane);
    const int px = x * f.width(w, plane) / w, py = y * f.height(h, plane) / h;
    return static_cast<double>(b->constData()[py * b->stride() + px * f.bytesPerPixel(plane) + byte]);
  };
  std::vector<uint8_t> out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double Y = 255.0 / 219 * (sample(0, x, y, 0) - 16);
      const bool semi = f.planeCount() == 2;
      const double U = 255.0 / 224 * (sample(1, x, y, 0) - 128);
      const double V = 255.0 / 224 * ((semi ? sample(1, x, y, 1) : sample(2, x, y, 0)) - 128);
      const double rgb[3] = {Y + 1.5748 * V, Y - 0.1873 * U - 0.4681 * V, Y + 1.8556 * U};
      for (double c : rgb) out.push_back(static_cast<uint8_t>(std::clamp(c + 0.5, 0.0, 255.0)));
      out.push_back(255);
    }
  return out;
}

// The largest difference between two RGBA pictures away from the 8 x 8 block edges (2 pixels either side).
int largestInsideBlocks(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int height) {
  int largest = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (x % 8 < 2 || x % 8 > 5 || y % 8 < 2 || y % 8 > 5) continue;
      for (int c = 0; c < 3; ++c) {
        const size_t i = (static_cast<size_t>(y) * width + x) * 4 + c;
        largest = std::max(largest, std::abs(a[i] - b[i]));
      }
    }
  return largest;
}

TEST_F(VulkanVideoDraw, YuvFramesMatchTheEquationsAndTheToolsConversion) {
  makeTarget(64, 32);
  for (PixelFormat f : {abi::nv12, abi::yuv420p, abi::yuv444p}) {
    SCOPED_TRACE(VideoFormat(f).name());
    const VideoFrame frame = blockFrame(f, 64, 32);
    const std::vector<uint8_t> drawn = draw(frame);
    EXPECT_LE(largestInsideBlocks(drawn, equationRgba(frame), 64, 32), 2) << "against the equations";
    if (!test::mediaToolsAvailable()) continue;  // Windows: the tool is a Linux program
    const std::vector<uint8_t> reference = toolRgba(frame);
    ASSERT_EQ(reference.size(), 64u * 32 * 4);
    EXPECT_LE(largestInsideBlocks(drawn, reference, 64, 32), 2) << "against the ffmpeg tool";
  }
}

TEST_F(VulkanVideoDraw, AViewportWithAnOffsetShowsTheWholePicture) {
  makeTarget(96, 64);
  node_.setViewport(16, 8, 64, 32);
  node_.setClearColor(0, 0, 1, 1);
  const VideoFrame frame = blockFrame(abi::rgba, 64, 32);
  const std::vector<uint8_t> drawn = draw(frame);
  const std::vector<uint8_t> expected = packedRows(frame);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x) {
      const uint8_t* px = &drawn[(static_cast<size_t>(y) * 96 + x) * 4];
      const bool inside = x >= 16 && x < 80 && y >= 8 && y < 40;
      if (inside) {
        ASSERT_EQ(std::memcmp(px, &expected[(static_cast<size_t>(y - 8) * 64 + (x - 16)) * 4], 4), 0) << x << "," << y;
      } else {
        const uint8_t blue[4] = {0, 0, 255, 255};
        ASSERT_EQ(std::memcmp(px, blue, 4), 0) << x << "," << y;
      }
    }
}

TEST_F(VulkanVideoDraw, AClearAlphaOfMinusOneKeepsTheTarget) {
  makeTarget(32, 16);
  begin();
  Vk::transition_image_layout(cmd_, target_->image(), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  const VkClearColorValue green{{0, 1, 0, 1}};
  const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdClearColorImage(cmd_, target_->image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &green, 1, &range);
  Vk::transition_image_layout(cmd_, target_->image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                              VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  submitAndWait();
  node_.setClearColor(0, 0, 0, -1);
  node_.setViewport(0, 0, 16, 16);  // the right half is not drawn
  const std::vector<uint8_t> drawn = draw(blockFrame(abi::rgba, 16, 16));
  const uint8_t greenBytes[4] = {0, 255, 0, 255};
  EXPECT_EQ(std::memcmp(&drawn[(5 * 32 + 24) * 4], greenBytes, 4), 0) << "the target's contents were cleared";
}

TEST_F(VulkanVideoDraw, AFormatThatComesBackMakesItsPipelineFromTheCache) {
  makeTarget(32, 16);
  for (PixelFormat f : {abi::nv12, abi::rgba, abi::nv12}) draw(blockFrame(f, 32, 16));
  const auto lines = log_->containing("create pipeline elapsed: ");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].second.find("size: 0"), std::string::npos);
  EXPECT_EQ(lines[2].second.find("size: 0"), std::string::npos) << lines[2].second;
}

TEST_F(VulkanVideoDraw, ATargetFormatChangeRebuildsThePipelineInTheSameDraw) {
  VkFormatProperties props{};
  vkGetPhysicalDeviceFormatProperties(phy_, VK_FORMAT_A2B10G10R10_UNORM_PACK32, &props);
  if (!(props.optimalTilingFeatures & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT))
    GTEST_SKIP() << "no A2B10G10R10 render target here";
  makeTarget(32, 16, VK_FORMAT_B8G8R8A8_UNORM);
  const VideoFrame frame = blockFrame(abi::rgba, 32, 16);
  EXPECT_EQ(draw(frame), packedRows(frame)) << "B8G8R8A8 reads back as RGBA";
  makeTarget(32, 16, VK_FORMAT_A2B10G10R10_UNORM_PACK32);
  const std::vector<uint8_t> drawn = draw(blockFrame(abi::rgba, 32, 16));
  EXPECT_EQ(log_->containing(
                    "render target format changed: VK_FORMAT_B8G8R8A8_UNORM => VK_FORMAT_A2B10G10R10_UNORM_PACK32")
                .size(),
            1u);
  EXPECT_EQ(log_->containing("create pipeline elapsed").size(), 2u) << "one pipeline per target format";
  const std::vector<uint8_t> expected = packedRows(frame);
  int largest = 0;
  for (size_t i = 0; i < drawn.size(); ++i)
    if (i % 4 != 3) largest = std::max(largest, std::abs(drawn[i] - expected[i]));
  EXPECT_LE(largest, 1) << "the 10-bit target holds the picture";
}

TEST_F(VulkanVideoDraw, GrabReadsThePictureIntoAFrame) {
  makeTarget(64, 32);
  const VideoFrame frame = blockFrame(abi::rgba, 64, 32);
  const std::vector<uint8_t> drawn = draw(frame);
  VideoFrame grabbed;
  ASSERT_TRUE(node_.grab(&grabbed, kIdentity));
  ASSERT_EQ(grabbed.format().format(), abi::rgba);
  ASSERT_EQ(grabbed.width(), 64);
  EXPECT_EQ(packedRows(grabbed), drawn);
  // The node draws into its target as before.
  EXPECT_EQ(draw(blockFrame(abi::rgba, 64, 32)), drawn);
  // An out frame whose plane cannot hold the picture is replaced.
  int strides[4] = {16, 0, 0, 0};
  VideoFrame narrow(64, 32, VideoFormat(abi::rgba), strides);
  ASSERT_TRUE(node_.grab(&narrow, kIdentity));
  EXPECT_GE(narrow.buffer(0)->stride(), 64u * 4);
  EXPECT_EQ(packedRows(narrow), drawn);
}

// A swap chain's way: no target image, the begin-frame callback hands the image index and its view; each
// index gets its own stage buffers, so a frame's upload never rewrites a stage an earlier frame still copies.
TEST_F(VulkanVideoDraw, EachTargetImageIndexHasItsOwnStages) {
  makeTarget(32, 16);
  VkImageViewCreateInfo vi{};
  vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  vi.image = target_->image();
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = VK_FORMAT_R8G8B8A8_UNORM;
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkImageView view = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateImageView(dev_, &vi, nullptr, &view), VK_SUCCESS);
  int next = 0;
  node_.setRenderTarget(VK_NULL_HANDLE, [](int* w, int* h, VkFormat* f, VkImageLayout* l) {
    *w = 32, *h = 16, *f = VK_FORMAT_R8G8B8A8_UNORM, *l = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    return 3;  // three images, as a swap chain of three
  });
  node_.setFrameCallbacks(
      [&](VkImageView* v, VkFramebuffer*, VkSemaphore*) {
        *v = view;
        return next;
      },
      {}, [this] { return cmd_; });
  for (int i = 0; i < 4; ++i) {
    next = i % 3;
    const VideoFrame frame = blockFrame(abi::rgba, 32, 16);
    EXPECT_EQ(draw(frame), packedRows(frame)) << "frame " << i;
  }
  ASSERT_FALSE(d().textures.empty());
  EXPECT_EQ(d().textures[0]->stageCount(), 3);
  node_.setRenderPass(VK_NULL_HANDLE);  // drops the framebuffers made over the view before it goes
  vkDestroyImageView(dev_, view, nullptr);
}

TEST_F(VulkanVideoDraw, GrabWithoutAFrameFails) {
  VideoFrame out;
  EXPECT_FALSE(node_.grab(&out, kIdentity));
  EXPECT_FALSE(node_.grab(nullptr, kIdentity));
}

}  // namespace
}  // namespace zel
