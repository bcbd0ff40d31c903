// VulkanVideo's upload on the device this machine has (lavapipe here, under the validation layer on Linux):
// each plane texture reads back as the frame's plane, formats without plane formats go through rgba (checked
// against the ffmpeg tool's conversion where it runs), a frame drawn twice uploads once, a new filter
// re-makes the textures, the alpha layer gets a texture of its own, host mappings become planes, and a
// short plane is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/mem_buffer.h"
#include "tests/support/host_test_pool.h"
#include "tests/support/media_tool.h"
#include "tests/vulkan/video_node_fixture.h"
#include "vulkan/vk_buffer.h"
#include "vulkan/vk_formats.h"

namespace zel {
namespace {

using abi::PixelFormat;
using abi::VideoFormat;
using abi::VideoFrame;

// A frame of the format with the given strides (0: the format's bytes per line), every byte a pattern of its
// plane and offset.
VideoFrame patternFrame(PixelFormat format, int width, int height, std::vector<int> strides = {}, uint8_t seed = 1) {
  strides.resize(4, 0);
  VideoFrame frame(width, height, VideoFormat(format), strides.data());
  for (int p = 0; p < frame.format().planeCount(); ++p) {
    const auto plane = frame.buffer(p);
    uint8_t* bytes = plane->data();
    for (size_t i = 0; i < plane->size(); ++i) bytes[i] = static_cast<uint8_t>(seed + p * 71 + i * 13 + i / 97);
  }
  return frame;
}

class VulkanVideoUpload : public test::VideoNodeTest {
 protected:
  // setFrame, then the upload of the planes and the alpha layer in one submit; the upload's answer.
  bool upload(const VideoFrame& frame, VkFilter filter = VK_FILTER_LINEAR) {
    node_.setFrame(frame, filter);
    begin();
    const bool ok = d().uploadFrame(cmd_) && d().uploadAlpha(cmd_);
    submitAndWait();
    return ok;
  }

  // Texture i's texels, rows packed tight.
  std::vector<uint8_t> readBack(size_t i) {
    Vk::Texture& t = *d().textures.at(i);
    const int texel = Vk::bytes_per_texel(t.format);
    Vk::Buffer out(phy_, dev_);
    out.size = t.width * t.height * texel;
    out.usage = Vk::Buffer::TransferDst;
    EXPECT_TRUE(out.create());
    begin();
    Vk::transition_image_layout(cmd_, t.image(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {static_cast<uint32_t>(t.width), static_cast<uint32_t>(t.height), 1};
    vkCmdCopyImageToBuffer(cmd_, t.image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, out.handle(), 1, &region);
    Vk::transition_image_layout(cmd_, t.image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    submitAndWait();
    std::vector<uint8_t> bytes(static_cast<size_t>(out.size));
    EXPECT_TRUE(out.read(bytes.data()));
    out.destroy();
    return bytes;
  }

  // The rows of one plane of frame as texture i holds them (the texture's width of texels).
  void expectPlane(size_t i, const VideoFrame& frame, int plane) {
    SCOPED_TRACE("texture " + std::to_string(i));
    const std::vector<uint8_t> back = readBack(i);
    const Vk::Texture& t = *d().textures[i];
    const size_t row = static_cast<size_t>(t.width) * Vk::bytes_per_texel(t.format);
    const auto source = frame.buffer(plane);
    ASSERT_NE(source, nullptr);
    for (int y = 0; y < t.height; ++y)
      ASSERT_EQ(std::memcmp(back.data() + y * row, source->constData() + y * source->stride(), row), 0) << "row " << y;
  }
};

TEST_F(VulkanVideoUpload, PlanesReadBackAsTheFramesPlanes) {
  struct Case {
    const char* name;
    PixelFormat format;
    int width, height;
    std::vector<int> strides;
    std::vector<VkFormat> planes;
    int divisor;
  };
  const Case cases[] = {
      {"nv12 padded", abi::nv12, 34, 10, {40, 48}, {VK_FORMAT_R8_UNORM, VK_FORMAT_R8G8_UNORM}, 1},
      {"yuv420p padded", abi::yuv420p, 34, 10, {48, 32, 24}, {VK_FORMAT_R8_UNORM, VK_FORMAT_R8_UNORM, VK_FORMAT_R8_UNORM}, 1},
      {"yuv420p10le", abi::yuv420p10le, 16, 8, {}, {VK_FORMAT_R16_UNORM, VK_FORMAT_R16_UNORM, VK_FORMAT_R16_UNORM}, 1},
      {"p010le", abi::p010le, 16, 8, {}, {VK_FORMAT_R16_UNORM, VK_FORMAT_R16G16_UNORM}, 1},
      {"gray", abi::gray, 13, 5, {16}, {VK_FORMAT_R8_UNORM}, 1},
      {"rgba", abi::rgba, 9, 4, {}, {VK_FORMAT_R8G8B8A8_UNORM}, 1},
      {"bgr0, swizzled by the channel map", abi::bgr0, 9, 4, {48}, {VK_FORMAT_R8G8B8A8_UNORM}, 1},
      {"rgb565le", abi::rgb565le, 13, 5, {30}, {VK_FORMAT_R5G6B5_UNORM_PACK16}, 1},
      {"yuyv422 as RGBA texels", abi::yuyv422, 16, 6, {}, {VK_FORMAT_R8G8B8A8_UNORM}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VideoFrame frame = patternFrame(c.format, c.width, c.height, c.strides);
    ASSERT_TRUE(upload(frame));
    ASSERT_EQ(d().textures.size(), c.planes.size());
    EXPECT_EQ(d().textureCount, static_cast<int>(c.planes.size()));
    EXPECT_EQ(d().sampledFormat, c.format);
    EXPECT_EQ(d().divisor, c.divisor);
    EXPECT_EQ(d().descriptorsWritten.load(), 0);
    for (size_t i = 0; i < c.planes.size(); ++i) {
      EXPECT_EQ(d().textures[i]->format, c.planes[i]);
      EXPECT_EQ(d().textures[i]->width, frame.format().width(c.width, static_cast<int>(i)) / c.divisor);
      expectPlane(i, frame, static_cast<int>(i));
    }
  }
}

// rgba bytes of an rgb24 picture, from the ffmpeg tool where it runs, else by hand.
std::vector<uint8_t> rgbaReference(const VideoFrame& rgb24) {
  const int w = rgb24.width(), h = rgb24.height();
  const auto plane = rgb24.buffer(0);
  std::vector<uint8_t> packed;
  for (int y = 0; y < h; ++y)
    packed.insert(packed.end(), plane->constData() + y * plane->stride(), plane->constData() + y * plane->stride() + w * 3);
  std::vector<uint8_t> out;
  if (test::mediaToolsAvailable()) {
    const std::string in = test::fixtureDirectory() + "/upload_rgb24.raw", conv = test::fixtureDirectory() + "/upload_rgba.raw";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(packed.data()), std::streamsize(packed.size()));
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    EXPECT_TRUE(test::runMediaTool("ffmpeg", {"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", size, "-i",
                                              in, "-f", "rawvideo", "-pix_fmt", "rgba", conv}));
    std::ifstream back(conv, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(back), std::istreambuf_iterator<char>());
    return out;
  }
  for (size_t i = 0; i < packed.size(); i += 3) out.insert(out.end(), {packed[i], packed[i + 1], packed[i + 2], 255});
  return out;
}

TEST_F(VulkanVideoUpload, FormatsWithoutPlaneFormatsGoThroughRgba) {
  VkFormat planes[4];
  if (Vk::plane_formats(phy_, VideoFormat(abi::rgb24), planes, nullptr) > 0) GTEST_SKIP() << "this device samples rgb24";
  const VideoFrame frame = patternFrame(abi::rgb24, 11, 6, {36});
  if (!frame.to(VideoFormat(abi::rgba)).isValid()) {
    // No converter here (Windows without FFmpeg): the frame is not drawn, and that is said.
    EXPECT_FALSE(upload(frame));
    EXPECT_TRUE(d().textures.empty());
    EXPECT_FALSE(upload(patternFrame(abi::rgb24, 11, 6, {36}, 9))) << "nor is the next one";
    EXPECT_EQ(log_->containing("Failed to convert to rgba").size(), 2u);
    EXPECT_TRUE(d().textures.empty());
    return;
  }
  ASSERT_TRUE(upload(frame));
  EXPECT_EQ(log_->containing("unsupported pixel format for vk sampled optimal tiling image:rgb24").size(), 1u);
  EXPECT_EQ(d().sampledFormat, abi::rgba);
  ASSERT_EQ(d().textures.size(), 1u);
  EXPECT_EQ(d().textures[0]->format, VK_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(readBack(0), rgbaReference(frame));
  // The next frame of the format is converted too, with no second line.
  const VideoFrame next = patternFrame(abi::rgb24, 11, 6, {36}, 9);
  ASSERT_TRUE(upload(next));
  EXPECT_EQ(readBack(0), rgbaReference(next));
  EXPECT_EQ(log_->containing("unsupported pixel format").size(), 1u);
}

TEST_F(VulkanVideoUpload, AFrameDrawnTwiceUploadsOnceAndANewFrameUploads) {
  VideoFrame frame = patternFrame(abi::nv12, 16, 8);
  ASSERT_TRUE(upload(frame));
  const std::vector<uint8_t> first = readBack(0);
  const Vk::Texture* texture = d().textures[0].get();
  frame.buffer(0)->data()[0] ^= 0xFF;  // the same frame, changed behind the node's back
  ASSERT_TRUE(upload(frame));
  EXPECT_EQ(readBack(0), first) << "the same frame was uploaded again";
  const VideoFrame next = patternFrame(abi::nv12, 16, 8, {}, 5);
  ASSERT_TRUE(upload(next));
  EXPECT_EQ(d().textures[0].get(), texture) << "same format and size: the textures stay";
  expectPlane(0, next, 0);
  expectPlane(1, next, 1);
}

TEST_F(VulkanVideoUpload, ANewFilterOrSizeRemakesTheTextures) {
  const VideoFrame frame = patternFrame(abi::yuv420p, 16, 8);
  ASSERT_TRUE(upload(frame, VK_FILTER_LINEAR));
  EXPECT_EQ(d().textures[0]->magFilter, VK_FILTER_LINEAR);
  node_.setFrame(frame, VK_FILTER_NEAREST);
  EXPECT_TRUE(d().textures.empty()) << "a new filter drops the textures";
  ASSERT_TRUE(upload(frame, VK_FILTER_NEAREST));
  ASSERT_EQ(d().textures.size(), 3u);
  EXPECT_EQ(d().textures[0]->magFilter, VK_FILTER_NEAREST);
  EXPECT_EQ(d().textures[0]->minFilter, VK_FILTER_NEAREST);
  expectPlane(2, frame, 2);
  const VideoFrame larger = patternFrame(abi::yuv420p, 32, 8);
  ASSERT_TRUE(upload(larger, VK_FILTER_NEAREST));
  EXPECT_EQ(d().textures[0]->width, 32);
  expectPlane(0, larger, 0);
}

TEST_F(VulkanVideoUpload, TheAlphaLayerGetsATextureAfterThePlanes) {
  VideoFrame frame = patternFrame(abi::yuv420p, 16, 8);
  const VideoFrame alpha = patternFrame(abi::gray, 16, 8, {32}, 3);
  frame.set(VideoFrame::Alpha, alpha);
  ASSERT_TRUE(upload(frame));
  ASSERT_EQ(d().textures.size(), 4u);
  EXPECT_EQ(d().textureCount, 4);
  EXPECT_TRUE(d().alphaBlending);
  EXPECT_EQ(d().textures[3]->format, VK_FORMAT_R8_UNORM);
  expectPlane(3, alpha, 0);
  EXPECT_EQ(log_->containing("vk format 3: VK_FORMAT_R8_UNORM, size: 16x8").size(), 1u);
}

TEST_F(VulkanVideoUpload, ADeviceChangeReleasesWhatWasMadeOnTheOldDevice) {
  ASSERT_NE(d().gfxCmdPool, VK_NULL_HANDLE);
  ASSERT_TRUE(upload(patternFrame(abi::nv12, 16, 8)));
  const size_t changes = log_->containing("device change: ").size();
  node_.setDevice(instance_, VK_NULL_HANDLE, phy_);
  EXPECT_TRUE(d().textures.empty());
  EXPECT_EQ(d().gfxCmdPool, VK_NULL_HANDLE);
  EXPECT_EQ(d().transCmdPool, VK_NULL_HANDLE);
  EXPECT_EQ(d().sampledFormat, -1);
  EXPECT_EQ(log_->containing("device change: ").size(), changes + 1);
  // Back on the device, the queues make their pools again and the next frame uploads.
  node_.setDevice(instance_, dev_, phy_);
  node_.setGraphicsFamilyAndQueue(0, queue_);
  const VideoFrame frame = patternFrame(abi::nv12, 16, 8, {}, 4);
  ASSERT_TRUE(upload(frame));
  expectPlane(1, frame, 1);
}

// A buffer that reports a stride of 16 for plane 0, as some mappings do for a plane they leave packed.
class ShortStrideBuffer : public test::HostTestBuffer {
 public:
  void* map(Type target, abi::MapParameter* param) override {
    void* r = HostTestBuffer::map(target, param);
    if (r) param->stride[0] = 16;
    return r;
  }
};

TEST_F(VulkanVideoUpload, AHostMappingBecomesThePlanes) {
  auto buffer = std::make_shared<ShortStrideBuffer>();
  buffer->allocate(VideoFormat(abi::nv12), 32, 8);
  for (int p = 0; p < 2; ++p)
    for (int i = 0; i < 32 * (p ? 4 : 8); ++i) buffer->plane(p)[i] = static_cast<uint8_t>(i * 7 + p * 50);
  const VideoFrame frame(32, 8, VideoFormat(abi::nv12), buffer);
  ASSERT_TRUE(upload(frame));
  EXPECT_GE(buffer->maps.load(), 1);
  ASSERT_EQ(d().textures.size(), 2u);
  EXPECT_EQ(d().textures[0]->stride, 32) << "a reported stride of 16 takes the format's bytes per line";
  const std::vector<uint8_t> luma = readBack(0), chroma = readBack(1);
  EXPECT_EQ(std::memcmp(luma.data(), buffer->plane(0), 32 * 8), 0);
  EXPECT_EQ(std::memcmp(chroma.data(), buffer->plane(1), 32 * 4), 0);
}

TEST_F(VulkanVideoUpload, AShortPlaneIsRefusedNotOverrun) {
  const VideoFrame full = patternFrame(abi::gray, 16, 8);
  // The same plane, short by one row: the stage wants 16 x 8 bytes.
  VideoFrame frame(16, 8, VideoFormat(abi::gray));
  const auto plane = full.buffer(0);
  frame.addBuffer(std::make_shared<PlaneView>(plane->constData(), 16 * 7, 16), 0);
  EXPECT_TRUE(upload(frame)) << "the textures exist; the plane is not copied";
  ASSERT_EQ(d().textures.size(), 1u);
  EXPECT_EQ(log_->containing("Vk::Texture: upload of 112 bytes refused").size(), 1u);
}

}  // namespace
}  // namespace zel
