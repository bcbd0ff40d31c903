// Buffers and textures on the device this machine has (lavapipe here), under the validation layer where it
// is installed: uploads read back byte-exact, render targets read back through the host copy, plane formats.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/vulkan_driver_pin.h"
#include "tests/vulkan/validated_device.h"
#include "tests/vulkan/vulkan_test_support.h"
#include "vulkan/vk_buffer.h"
#include "vulkan/vk_formats.h"
#include "vulkan/vk_helpers.h"
#include "vulkan/vk_texture.h"

namespace zel {
namespace {

using abi::LogLevel;
namespace pf = abi;

// The device handles, the command buffer cmd_ and the log come from the base fixture. roundTrip
// records into that one command buffer and submits it, so a test must not be between begin and
// submitAndWait when it calls the helper.
class VkResources : public test::ValidatedDevice {
 protected:
  // Copies the texture's current stage into it and the texture back into bytes laid out as the stage is.
  std::vector<uint8_t> roundTrip(Vk::Texture& t) {
    Vk::Buffer out(phy_, dev_);
    out.size = t.stageSize();
    out.usage = Vk::Buffer::TransferDst;
    // The GPU copy writes only the texels of each row, so bytes between the row end and the stride
    // don't come from the texture. Callers compare whole vectors only when the stride equals the
    // row's bytes.
    std::vector<uint8_t> back(static_cast<size_t>(t.stageSize()));
    // An empty result makes the caller's size or content comparison fail, so a buffer that could
    // not be made is not mistaken for a match.
    if (!out.create()) return {};
    begin();
    EXPECT_TRUE(t.copyFromStage(cmd_));
    // copyFromStage is expected to leave the image ready for sampling, while the copy out needs
    // the transfer source layout. The image is not moved back afterwards, so a second round trip
    // on the same texture starts from this layout.
    Vk::transition_image_layout(cmd_, t.image(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy region{};
    // Vulkan wants the row length in texels, while the stride is in bytes. For BC1 with stride
    // 2048 that is 2048 / 8 bytes per block * 4 texels = 1024; for R5G6B5 with stride 30 it is 15,
    // two texels more than the width of 13. The stride has to be a multiple of the texel or block
    // size.
    region.bufferRowLength = static_cast<uint32_t>(t.stride / Vk::bytes_per_texel(t.format) * Vk::block_width(t.format));
    region.bufferImageHeight = static_cast<uint32_t>(std::max(t.height, 1));
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    // 1D textures have height 0 and 2D textures have depth 0 here, but a Vulkan copy extent must
    // be at least 1 in each direction.
    region.imageExtent = {static_cast<uint32_t>(t.width), static_cast<uint32_t>(std::max(t.height, 1)),
                          static_cast<uint32_t>(std::max(t.depth, 1))};
    vkCmdCopyImageToBuffer(cmd_, t.image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, out.handle(), 1, &region);
    // The buffer may be read only after the GPU has finished the copy, so the wait has to come
    // before read.
    submitAndWait();
    EXPECT_TRUE(out.read(back.data()));
    out.destroy();
    return back;
  }
};

// The i / 251 term keeps the bytes from repeating every 256, which i * 7 alone would do. With seed
// 3, byte 0 is 3 and byte 256 is 4. Without the term, rows of stride 64 would be identical four
// rows apart, and a copy that mixed them up would pass.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed + i / 251);
  return v;
}

TEST(VkFormats, TexelBytesBlocksAndPixelFormats) {
  struct Case {
    VkFormat format;
    // Bytes of one texel, or of one whole 4x4 block for the BC formats.
    int bytes;
    // Compared with both the block width and the block height, so only formats with square blocks
    // fit this table.
    int block;
  };
  const Case cases[] = {{VK_FORMAT_R8_UNORM, 1, 1},           {VK_FORMAT_R8G8_UNORM, 2, 1},
                        {VK_FORMAT_R16_UNORM, 2, 1},          {VK_FORMAT_R5G6B5_UNORM_PACK16, 2, 1},
                        {VK_FORMAT_R5G5B5A1_UNORM_PACK16, 2, 1}, {VK_FORMAT_R8G8B8_UNORM, 3, 1},
                        {VK_FORMAT_B8G8R8A8_UNORM, 4, 1},     {VK_FORMAT_B8G8R8A8_SRGB, 4, 1},
                        {VK_FORMAT_R8G8B8A8_SRGB, 4, 1},      {VK_FORMAT_A2B10G10R10_UNORM_PACK32, 4, 1},
                        {VK_FORMAT_R16G16B16_UNORM, 6, 1},    {VK_FORMAT_R16G16B16A16_SFLOAT, 8, 1},
                        {VK_FORMAT_BC1_RGB_UNORM_BLOCK, 8, 4}, {VK_FORMAT_BC4_UNORM_BLOCK, 8, 4},
                        {VK_FORMAT_R32G32B32_SFLOAT, 12, 1},  {VK_FORMAT_BC3_UNORM_BLOCK, 16, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Vk::format_name(c.format));
    EXPECT_EQ(Vk::bytes_per_texel(c.format), c.bytes);
    EXPECT_EQ(Vk::block_width(c.format), c.block);
    EXPECT_EQ(Vk::block_height(c.format), c.block);
  }
  EXPECT_EQ(Vk::to_pixel_format(VK_FORMAT_B8G8R8A8_UNORM), pf::bgra);
  EXPECT_EQ(Vk::to_pixel_format(VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16), pf::p010le);
  EXPECT_EQ(Vk::to_pixel_format(VK_FORMAT_G16_B16R16_2PLANE_422_UNORM), pf::p216le);
  // The mapping is not symmetric: plane_formats accepts pf::bc1 and yields this format, but the
  // way back gives unknown.
  EXPECT_EQ(Vk::to_pixel_format(VK_FORMAT_BC1_RGB_UNORM_BLOCK), pf::unknown);
}

TEST(VkFormats, PlaneFormatsWithoutADevice) {
  struct Case {
    pf::PixelFormat format;
    std::vector<VkFormat> planes;
  };
  // With a null physical device there are no format features to ask about, so these are the
  // preferred formats before any fallback. yuyv422 shows the difference: it gets the packed 4:2:2
  // format here and an RGBA plane in PlaneFormatsOnTheDevice. A format without planes, such as
  // pal8, gives a count of 0.
  const Case cases[] = {
      {pf::pal8, {}},
      {pf::nv12, {VK_FORMAT_R8_UNORM, VK_FORMAT_R8G8_UNORM}},
      {pf::yuv420p10le, {VK_FORMAT_R16_UNORM, VK_FORMAT_R16_UNORM, VK_FORMAT_R16_UNORM}},
      {pf::yuv420p16be, {VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8_UNORM}},
      {pf::yuyv422, {VK_FORMAT_G8B8G8R8_422_UNORM}},
      {pf::rgb565le, {VK_FORMAT_R5G6B5_UNORM_PACK16}},
      {pf::bc34cocgsy, {VK_FORMAT_BC3_UNORM_BLOCK, VK_FORMAT_BC4_UNORM_BLOCK}},
      {pf::bgr0, {VK_FORMAT_R8G8B8A8_UNORM}},
      {pf::rgbaf16le, {VK_FORMAT_R16G16B16A16_SFLOAT}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(pf::VideoFormat(c.format).name());
    VkFormat planes[4] = {};
    float map[16] = {};
    const int n = Vk::plane_formats(VK_NULL_HANDLE, c.format, planes, map);
    // This must stop the test on a mismatch, because the loop below indexes the expected planes by
    // n.
    ASSERT_EQ(n, static_cast<int>(c.planes.size()));
    for (int i = 0; i < n; ++i) EXPECT_EQ(planes[i], c.planes[i]) << i;
  }
}

// Format properties as lavapipe's, except for the formats a case takes features away from.
VkFormatFeatureFlags gOnlyFeatures = 0;
// VK_FORMAT_UNDEFINED here means that no format loses features.
VkFormat gTrimmed = VK_FORMAT_UNDEFINED;
PFN_vkGetPhysicalDeviceFormatProperties gRealFormatProperties = nullptr;
// A Vulkan entry is a plain function pointer and can't carry state, so the case reaches this
// function through the globals. The mask can only take features away, never add them, and it
// leaves linear tiling and buffer features as reported.
void VKAPI_CALL trimmedFormatProperties(VkPhysicalDevice phy, VkFormat format, VkFormatProperties* props) {
  gRealFormatProperties(phy, format, props);
  if (format == gTrimmed) props->optimalTilingFeatures &= gOnlyFeatures;
}

TEST_F(VkResources, PlaneFormatsOnTheDevice) {
  struct Case {
    const char* name;
    pf::PixelFormat format;
    VkFormat trimmed;
    VkFormatFeatureFlags only;
    std::vector<VkFormat> planes;
  };
  // With trimmed set, only = 0 removes every optimal tiling feature of that format. The nv12 case
  // trims just R8 and still expects no planes: one unusable plane rejects the whole pixel format,
  // even though R8G8 is untouched.
  const Case cases[] = {
      {"rgb24 has no drawable plane", pf::rgb24, VK_FORMAT_UNDEFINED, 0, {}},
      {"yuyv422 takes one RGBA plane", pf::yuyv422, VK_FORMAT_UNDEFINED, 0, {VK_FORMAT_R8G8B8A8_UNORM}},
      {"nv12", pf::nv12, VK_FORMAT_UNDEFINED, 0, {VK_FORMAT_R8_UNORM, VK_FORMAT_R8G8_UNORM}},
      {"R16 planes sample", pf::yuv420p10le, VK_FORMAT_UNDEFINED, 0,
       {VK_FORMAT_R16_UNORM, VK_FORMAT_R16_UNORM, VK_FORMAT_R16_UNORM}},
      {"without R16 the planes fall back to R8G8", pf::yuv420p10le, VK_FORMAT_R16_UNORM, 0,
       {VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8_UNORM}},
      {"a plane that is only sampled cannot be uploaded", pf::nv12, VK_FORMAT_R8_UNORM,
       VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT, {}},
      {"a plane that is only copied cannot be sampled", pf::gray, VK_FORMAT_R8_UNORM,
       VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT, {}},
      {"rgb565le", pf::rgb565le, VK_FORMAT_UNDEFINED, 0, {VK_FORMAT_R5G6B5_UNORM_PACK16}},
      {"bc1", pf::bc1, VK_FORMAT_UNDEFINED, 0, {VK_FORMAT_BC1_RGB_UNORM_BLOCK}},
  };
  test::EntrySwap<PFN_vkGetPhysicalDeviceFormatProperties> swap(vulkanEntries().vkGetPhysicalDeviceFormatProperties,
                                                               &trimmedFormatProperties);
  // Has to be set before the first format query, since the replacement calls through it.
  gRealFormatProperties = swap.original();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gTrimmed = c.trimmed;
    gOnlyFeatures = c.only;
    VkFormat planes[4] = {};
    float map[16] = {};
    const int n = Vk::plane_formats(phy_, c.format, planes, map);
    ASSERT_EQ(n, static_cast<int>(c.planes.size()));
    for (int i = 0; i < n; ++i) EXPECT_EQ(planes[i], c.planes[i]) << i;
  }
  gTrimmed = VK_FORMAT_UNDEFINED;
}

TEST_F(VkResources, UploadsReadBackByteExact) {
  struct Case {
    const char* name;
    VkFormat format;
    // rows = 0 leaves the row count to the height. The 3D case gives it explicitly because its
    // stage holds all slices: 4 rows * 2 slices = 8.
    int width, height, depth, stride, rows;
  };
  const Case cases[] = {
      {"R8 2D", VK_FORMAT_R8_UNORM, 33, 7, 0, 36, 0},
      {"R8G8 2D", VK_FORMAT_R8G8_UNORM, 17, 5, 0, 40, 0},
      {"R8G8B8A8 2D", VK_FORMAT_R8G8B8A8_UNORM, 16, 9, 0, 64, 0},
      {"R16 2D", VK_FORMAT_R16_UNORM, 20, 6, 0, 48, 0},
      {"R5G6B5 odd stride", VK_FORMAT_R5G6B5_UNORM_PACK16, 13, 5, 0, 30, 0},
      {"BC1 stride 2048", VK_FORMAT_BC1_RGB_UNORM_BLOCK, 1024, 256, 0, 2048, 0},
      {"R8 1D", VK_FORMAT_R8_UNORM, 64, 0, 0, 64, 1},
      {"R8G8B8A8 3D", VK_FORMAT_R8G8B8A8_UNORM, 8, 4, 2, 32, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vk::Texture t(phy_, dev_);
    t.format = c.format;
    t.width = c.width, t.height = c.height, t.depth = c.depth, t.stride = c.stride, t.rows = c.rows;
    ASSERT_TRUE(t.initShaderResource());
    const int bh = Vk::block_height(c.format);
    // Rows in the stage are rows of blocks. BC1 has 256 / 4 = 64 rows of 2048 bytes, which is
    // 131072; the 3D case has max(8, 4) = 8 rows of 32 bytes, and the 1D case max(1, 0) = 1 row.
    const int stageRows = std::max(c.rows, c.height) / bh;
    ASSERT_EQ(t.stageSize(), stageRows * c.stride);
    if (c.format == VK_FORMAT_BC1_RGB_UNORM_BLOCK) {
      EXPECT_EQ(t.stageSize(), 131072);
    }
    const std::vector<uint8_t> plane = pattern(static_cast<size_t>(t.stageSize()), 3);
    ASSERT_TRUE(t.upload(plane.data(), plane.size()));
    const std::vector<uint8_t> back = roundTrip(t);
    ASSERT_EQ(back.size(), plane.size());
    // Rounds the width up to whole blocks and leaves out the padding. R5G6B5 compares 13 * 2 = 26
    // of its 30 bytes per row, BC1 256 blocks * 8 = all 2048.
    const int rowBytes = (c.width + Vk::block_width(c.format) - 1) / Vk::block_width(c.format) *
                         Vk::bytes_per_texel(c.format);
    for (int y = 0; y < stageRows; ++y)
      ASSERT_EQ(std::memcmp(back.data() + y * c.stride, plane.data() + y * c.stride, static_cast<size_t>(rowBytes)), 0)
          << "row " << y;
    t.destroy();
  }
}

// A texture keeps one stage per frame in flight: a stage selected later is made, filled and copied on its
// own, and the first one still holds its bytes.
TEST_F(VkResources, EachStageHoldsItsOwnPlane) {
  Vk::Texture t(phy_, dev_);
  t.format = VK_FORMAT_R8_UNORM;
  t.width = 16, t.height = 4, t.stride = 16;
  ASSERT_TRUE(t.initShaderResource());
  EXPECT_EQ(t.stageCount(), 1);
  const std::vector<uint8_t> first = pattern(64, 1), second = pattern(64, 2);
  ASSERT_TRUE(t.upload(first.data(), first.size()));
  ASSERT_TRUE(t.selectStage(2));
  // The count is the highest selected index plus one, so it is 3 although stage 1 was never
  // selected.
  EXPECT_EQ(t.stageCount(), 3);
  ASSERT_TRUE(t.upload(second.data(), second.size()));
  // Stage 0 is read last, after stage 2 was filled and copied, so an upload that had landed in the
  // shared or wrong stage would show there.
  for (int stage : {2, 0}) {
    SCOPED_TRACE(stage);
    ASSERT_TRUE(t.selectStage(stage));
    EXPECT_EQ(roundTrip(t), stage == 2 ? second : first);
  }
  test::LogCapture log(LogLevel::Error);
  EXPECT_FALSE(t.selectStage(-1));
  // kMaxStages is one past the last valid index. Both refusals log one error each and leave the
  // stage count as it was.
  EXPECT_FALSE(t.selectStage(Vk::Texture::kMaxStages));
  EXPECT_EQ(log.containing("Vk::Texture: stage ").size(), 2u);
  EXPECT_EQ(t.stageCount(), 3);
  t.destroy();
  EXPECT_FALSE(t.selectStage(0)) << "no stage before initShaderResource";
}

TEST_F(VkResources, ShortPlanesAndBadStridesAreRefused) {
  Vk::Texture t(phy_, dev_);
  t.format = VK_FORMAT_R8G8_UNORM;
  // A row needs 16 texels * 2 bytes = 32 bytes, so -32 and 16 are refused and 32 is the smallest
  // stride that passes. The same object is tried again after each refusal, so a failed init must
  // leave it usable.
  t.width = 16, t.height = 4, t.stride = -32;
  EXPECT_FALSE(t.initShaderResource());
  t.stride = 16;  // shorter than one row of texels
  EXPECT_FALSE(t.initShaderResource());
  t.stride = 32;
  ASSERT_TRUE(t.initShaderResource());
  // The stage is 4 rows * 32 = 128 bytes, so this plane is one byte short, which is the 127 in the
  // expected message.
  const std::vector<uint8_t> plane(static_cast<size_t>(t.stageSize()) - 1);
  EXPECT_FALSE(t.upload(plane.data(), plane.size()));
  EXPECT_FALSE(t.upload(nullptr, 1000));
  EXPECT_EQ(log_->containing("upload of 127 bytes refused").size(), 1u);
  t.destroy();
}

TEST_F(VkResources, BufferReadsAndWritesStayInBounds) {
  Vk::Buffer b(phy_, dev_);
  b.size = 64;
  b.usage = Vk::Buffer::Uniform;
  ASSERT_TRUE(b.create());
  ASSERT_TRUE(b.create());  // made once
  const std::vector<uint8_t> data = pattern(64, 9);
  std::vector<uint8_t> back(64);
  EXPECT_TRUE(b.write(data.data()));
  EXPECT_TRUE(b.read(back.data()));
  EXPECT_EQ(back, data);
  struct Range {
    int offset, bytes;
    bool ok;
  };
  // A range is accepted when the offset is not negative and offset + bytes is at most 64. An empty
  // range at the very end (64 + 0) passes, but 65 + 0 fails although it would copy nothing. The
  // refusal has to come before copying, because 0 + 65 would also overrun the 64-byte vectors.
  for (const Range& r : {Range{0, 64, true}, Range{16, 48, true}, Range{16, 0, true}, Range{64, 0, true},
                         Range{16, 49, false}, Range{65, 0, false}, Range{-1, 4, false}, Range{0, 65, false}}) {
    SCOPED_TRACE(std::to_string(r.offset) + "+" + std::to_string(r.bytes));
    EXPECT_EQ(b.read(back.data(), r.offset, r.bytes), r.ok);
    EXPECT_EQ(b.write(data.data(), r.offset, r.bytes), r.ok);
  }
  b.destroy();
  Vk::Buffer local(phy_, dev_);
  local.size = 64;
  local.memoryKind = 1;
  local.usage = Vk::Buffer::TransferDst;
  ASSERT_TRUE(local.create());
  EXPECT_FALSE(local.read(back.data()));  // device local: not mapped
  local.destroy();
  // A type mask of 0 allows no memory type, so none can match whatever the properties.
  EXPECT_EQ(Vk::find_memory_type(phy_, 0, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT), -1);
}

TEST_F(VkResources, RenderTargetsReadBackThroughTheHostCopy) {
  struct Case {
    VkFormat format;
    // In R, G, B, A order for both targets, since the host copy is R8G8B8A8 even when the target
    // is B8G8R8A8. Red 255 and blue 64 differ, so a missing channel swap would show.
    uint8_t first[4];  // the read-back bytes of the cleared colour
  };
  for (const Case& c : {Case{VK_FORMAT_B8G8R8A8_UNORM, {255, 128, 64, 255}},
                        Case{VK_FORMAT_R8G8B8A8_UNORM, {255, 128, 64, 255}}}) {
    SCOPED_TRACE(Vk::format_name(c.format));
    Vk::Texture target(phy_, dev_);
    target.format = c.format;
    target.width = 37, target.height = 11, target.stride = 37 * 4;
    ASSERT_TRUE(target.initRenderTarget());
    begin();
    Vk::transition_image_layout(cmd_, target.image(), VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkClearColorValue colour{{1.0f, 128.0f / 255, 64.0f / 255, 1.0f}};
    VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(cmd_, target.image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1, &range);
    // copyForHostRead is handed the target in the layout a render target has after drawing, not
    // the one the clear needed.
    Vk::transition_image_layout(cmd_, target.image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    // This only records the copy into cmd_; the host texture holds the pixels once submitAndWait
    // has returned.
    std::unique_ptr<Vk::Texture> host(target.copyForHostRead(cmd_));
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->format, VK_FORMAT_R8G8B8A8_UNORM);
    submitAndWait();
    // A destination stride unlike the row pitch, with room for exactly the texture's rows.
    const unsigned stride = 37 * 4 + 12;
    // The stride is 148 + 12 = 160, so the rows take 1760 bytes and 16 guard bytes follow. The
    // check after the pixel loop starts at 1600 + 148 = 1748 and expects the fill value in the
    // last row's padding and the guard, so a copy of full strides past the last pixel fails.
    std::vector<uint8_t> pixels(stride * 11 + 16, 0xEE);
    ASSERT_TRUE(host->copyToHost(pixels.data(), stride));
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 37; ++x)
        ASSERT_EQ(std::memcmp(&pixels[y * stride + x * 4], c.first, 4), 0) << x << "," << y;
    for (size_t i = stride * 10 + 37 * 4; i < pixels.size(); ++i) ASSERT_EQ(pixels[i], 0xEE) << i;
    host->destroy();
    target.destroy();
  }
}

}  // namespace
}  // namespace zel
