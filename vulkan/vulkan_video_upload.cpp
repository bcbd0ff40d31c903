// VulkanVideo's first step of a draw: the frame's planes into sampled textures, through a host mapping of
// its GPU buffer or host planes staged and copied, converted to rgba where a format has no plane formats.
#include <iostream>
#include <mutex>

#include "core/mem_buffer.h"
#include "vulkan/vk_check.h"
#include "vulkan/vk_formats.h"
#include "vulkan/vk_helpers.h"
#include "vulkan/vulkan_video_private.h"
#include "zel/log.h"
#include "zel/native_video_buffer.h"

namespace zel::abi {

using Vk::logFailure;

namespace {

// Ends a transfer command buffer on every way out of an upload (a no-op on the graphics queue's).
class TransferScope {
 public:
  // Built only once a command buffer is in hand, so the exits before that have nothing to submit.
  TransferScope(VulkanVideo::Private& d, VkCommandBuffer cmd) : d_(d), cmd_(cmd) {}
  ~TransferScope() { d_.endTransferCmd(cmd_); }
  // A copy would end, submit and free the same command buffer a second time.
  TransferScope(const TransferScope&) = delete;
  TransferScope& operator=(const TransferScope&) = delete;

 private:
  VulkanVideo::Private& d_;
  VkCommandBuffer cmd_;
};

// Stages one plane in the stage of the target image and records its copy; false when it cannot be staged.
bool uploadPlane(Vk::Texture& texture, const VideoFrame& source, int plane, VkCommandBuffer cmd, int stage) {
  // A missing plane is refused before the texture is touched.
  const auto buffer = source.buffer(plane);
  if (!buffer || !buffer->constData()) return false;
  // The order matters and the first failure stops the chain: pick the stage, fill it from host
  // memory, then record the copy that reads it.
  return texture.selectStage(stage) && texture.upload(buffer->constData(), buffer->size()) &&
         texture.copyFromStage(cmd);
}

}  // namespace

// Returns a command buffer already recording, or null after logging. The caller has to end it;
// those from the transfer pool are ended, submitted and freed by endTransferCmd.
VkCommandBuffer VulkanVideo::Private::beginCmd(VkCommandPool pool) {
  VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
                                   VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
  VkCommandBuffer cmdBuf = VK_NULL_HANDLE;
  if (const VkResult r = vkAllocateCommandBuffers(dev, &info, &cmdBuf); r != VK_SUCCESS) {
    logFailure("vkAllocateCommandBuffers(dev, &info, &cmdBuf)", r, 50,
               "VkCommandBuffer zel::abi::VulkanVideo::Private::beginCmd(VkCommandPool)");
    return VK_NULL_HANDLE;
  }
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                              VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
  vkBeginCommandBuffer(cmdBuf, &bi);
  return cmdBuf;
}

// Submits the copies and blocks until the GPU has finished them, so the textures are filled before
// the draw that samples them is submitted. Without a separate transfer queue the buffer is the
// draw's own and must stay open, hence the early return.
void VulkanVideo::Private::endTransferCmd(VkCommandBuffer cmd) {
  if (!separateTransfer() || !cmd) return;
  vkEndCommandBuffer(cmd);
  VkSubmitInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cmd;
  // The wait has no timeout, so it runs only after a successful submit: a fence that was never
  // submitted would never signal.
  if (vkQueueSubmit(transQueue, 1, &si, transFence) == VK_SUCCESS)
    vkWaitForFences(dev, 1, &transFence, VK_TRUE, UINT64_MAX);
  // The one fence serves each transfer, and a submit needs it unsignalled.
  if (const VkResult r = vkResetFences(dev, 1, &transFence); r != VK_SUCCESS)
    logFailure("vkResetFences(dev, 1, &transFence)", r, 77,
               "void zel::abi::VulkanVideo::Private::endTransferCmd(VkCommandBuffer)");
  // Freeing is allowed here because the wait above has taken the buffer out of the pending state.
  vkFreeCommandBuffers(dev, transCmdPool, 1, &cmd);
}

bool VulkanVideo::Private::uploadFrame(VkCommandBuffer cmd) {
  // Read before the early return, so a redraw of an unchanged frame still picks it up.
  color.hdr.dynamic = frame.hdrDynamicMetadata();
  if (!frameChanged && !textures.empty()) return true;
  frame.masteringMetadata(&color.hdr.mastering);
  frame.contentLightMetadata(&color.hdr.contentLight);
  frame.colorSpace(&color.cs, true);
  // Runs before the format is read below, because it may replace the frame with one in the mapped
  // format. It returns false even then, and the planes it attached are staged like those of a
  // plain host frame.
  if (mapNativeFrame()) return true;
  // With a separate transfer queue the copies go into their own command buffer; otherwise they are
  // recorded into the draw's.
  if (separateTransfer()) cmd = beginCmd(transCmdPool);
  if (!cmd) return false;
  const TransferScope transfer(*this, cmd);
  const int frameFormat = frame.format().format();
  // sourceFormat is what frames arrive in, sampledFormat what the textures hold. Only a new source
  // format resets the second, so a fallback to rgba chosen by createTextures lasts for later
  // frames of the same format.
  const bool formatChanged = sourceFormat != frameFormat || sourceFormat == -1 || sampledFormat == -1;
  sourceFormat = frameFormat;
  if (formatChanged) sampledFormat = frameFormat;
  // The empty test comes first because the later ones read textures[0]. Its width is in texels, so
  // it is scaled back to pixels: a packed 1920 wide frame has 960 texels, and 960 * 2 matches
  // 1920.
  const bool remake = textures.empty() || formatChanged || textures[0]->width * divisor != frame.width() ||
                      textures[0]->height != frame.height();
  if (remake) {
    if (formatChanged) shaderDirty = true;
    width = frame.width();
    height = frame.height();
    return createTextures(cmd);
  }
  VideoFrame source = frame;
  if (sampledFormat != frameFormat) source = frame.to(VideoFormat(static_cast<PixelFormat>(sampledFormat)));
  if (!source.isValid()) {
    std::clog << LogLevel::Warning << "Failed to convert to rgba" << std::endl;
    return false;
  }
  const int planes = VideoFormat(static_cast<PixelFormat>(sampledFormat)).planeCount();
  // Bounded by the plane count as well, since an alpha texture may follow the colour planes.
  for (int i = 0; i < planes && i < static_cast<int>(textures.size()); ++i)
    uploadPlane(*textures[i], source, i, cmd, stageIndex);
  frameChanged = false;
  return true;
}

bool VulkanVideo::Private::mapNativeFrame() {
  const auto buf = frame.nativeBuffer();
  if (!buf) return false;
  MapParameter param;
  param.width[0] = frame.width();
  param.height[0] = frame.height();
  param.colorSpace = &color.cs;
  // No pool here hands out Vulkan images, and no record for them is settled: an answer is noted once and the
  // host mapping carries the frame.
  if (buf->map(NativeVideoBuffer::Vulkan, &param)) {
    static std::once_flag noted;
    std::call_once(noted, [] {
      std::clog << LogLevel::Info << "VulkanVideo: a Vulkan mapping is not drawn from; the host mapping is used"
                << std::endl;
    });
    buf->unmap(NativeVideoBuffer::Vulkan);
    // The parameters are filled afresh so that nothing the first mapping wrote into them reaches
    // the host mapping.
    param = MapParameter{};
    param.width[0] = frame.width();
    param.height[0] = frame.height();
    param.colorSpace = &color.cs;
  }
  auto* host = static_cast<HostMapResult*>(buf->map(NativeVideoBuffer::HostMemory, &param));
  if (!host || param.format < 0) return false;
  const auto mapped = static_cast<PixelFormat>(param.format);
  if (mapped != sampledFormat) {
    std::clog << LogLevel::Debug << VideoFormat(static_cast<PixelFormat>(sampledFormat)) << " => host mapped "
              << mapped << std::endl;
    sampledFormat = mapped;
    shaderDirty = true;
  }
  const VideoFormat vf(mapped);
  VideoFrame planes = frame;
  // The planes need a frame whose format describes them, so a differing one is rebuilt around the
  // same native buffer, carrying over its timestamp and colour space.
  if (frame.format() != mapped) {
    planes = VideoFrame(frame.width(), frame.height(), vf, buf);
    planes.setTimestamp(frame.timestamp());
    ColorSpace cs;
    if (frame.colorSpace(&cs)) planes.setColorSpace(cs);
  }
  for (int i = 0; i < 4 && host->planes[i]; ++i) {
    // A reported height above 2 or stride above 16 is used; otherwise the format supplies it. For
    // a 4:2:0 frame of 1080 rows, a chroma height reported as 0 becomes 540.
    const int h = param.height[i] > 2 ? param.height[i] : vf.height(frame.height(), i);
    const int stride = param.stride[i] > 16 ? param.stride[i] : vf.bytesPerLine(frame.width(), i);
    planes.addBuffer(std::make_shared<PlaneView>(host->planes[i], static_cast<size_t>(h) * static_cast<size_t>(stride),
                                                 static_cast<size_t>(stride)),
                     i);
  }
  frame = planes;
  return false;
}

bool VulkanVideo::Private::createTextures(VkCommandBuffer cmd) {
  destroyTextures();
  // Identity 4x4 matrix: indices 0, 5, 10 and 15 are the diagonal. It is set before plane_formats,
  // which receives the map.
  for (int i = 0; i < 16; ++i) channelMap[i] = i % 5 == 0 ? 1.0f : 0.0f;
  VkFormat planeFormats[4] = {};
  VideoFrame source = frame;
  int count = Vk::plane_formats(phy, VideoFormat(static_cast<PixelFormat>(sampledFormat)), planeFormats, channelMap);
  if (count <= 0) {
    if (frame.format().format() == unknown) return false;
    std::clog << LogLevel::Warning << "unsupported pixel format for vk sampled optimal tiling image:"
              << VideoFormat(static_cast<PixelFormat>(sampledFormat)) << std::endl;
    sampledFormat = rgba;
    count = Vk::plane_formats(phy, VideoFormat(rgba), planeFormats, channelMap);
  }
  // A format drawn as rgba since an earlier frame converts each frame too.
  if (sampledFormat != frame.format().format()) {
    source = frame.to(VideoFormat(static_cast<PixelFormat>(sampledFormat)));
    if (!source.isValid()) {
      std::clog << LogLevel::Warning << "Failed to convert to rgba" << std::endl;
      return false;
    }
  }
  if (count <= 0) return false;
  const VideoFormat sampled(static_cast<PixelFormat>(sampledFormat));
  // A single-plane YUV format held in RGBA8 texels is taken as two pixels per texel, as in 4:2:2
  // where four bytes carry two lumas and a shared chroma pair. The texture is then half as wide:
  // 1920 pixels make 960 texels.
  const bool packed = sampled.planeCount() == 1 && sampled.channels() > 2 && !sampled.isRGB() && !sampled.isXYZ() &&
                      planeFormats[0] == VK_FORMAT_R8G8B8A8_UNORM;
  generator.setGenericPackedYUV(packed);
  divisor = packed ? 2 : 1;
  const int planes = sampled.planeCount();
  for (int i = 0; i < planes; ++i) {
    const auto buffer = source.buffer(i);
    const int stride = buffer ? static_cast<int>(buffer->stride()) : 0;
    const int w = sampled.width(source.width(), i) / divisor, h = sampled.height(source.height(), i);
    // Logged only when the shader is to be rebuilt, so a mere change of size stays quiet.
    if (shaderDirty) {
      char line[160];
      std::snprintf(line, sizeof line, "vk format %d: %s, size: %d~%dx%d", i, Vk::format_name(planeFormats[i]), stride,
                    w, h);
      std::clog << LogLevel::Debug << line << std::endl;
    }
    // False for a one-channel plane stored as two 8-bit components, where each sample is split
    // over both.
    generator.setTexture16(!(planeFormats[i] == VK_FORMAT_R8G8_UNORM && sampled.channels(i) == 1));
    auto t = std::make_unique<Vk::Texture>(phy, dev);
    t->magFilter = t->minFilter = filter;
    t->width = w;
    t->height = h;
    t->depth = 0;
    t->format = planeFormats[i];
    t->stride = stride;
    t->rows = 0;
    // The failed texture is not in the list yet, so it is destroyed by itself before the planes
    // already made.
    if (!t->initShaderResource()) {
      t->destroy();
      destroyTextures();
      return false;
    }
    uploadPlane(*t, source, i, cmd, stageIndex);
    textures.push_back(std::move(t));
  }
  textureCount = static_cast<int>(textures.size());
  descriptorsWritten = 0;
  frameChanged = false;
  return true;
}

// Runs after uploadFrame: the alpha texture takes the slot right behind the colour planes, index 2
// for a two-plane format. It returns true when the frame has no alpha layer.
bool VulkanVideo::Private::uploadAlpha(VkCommandBuffer cmd) {
  const VideoFrame* alpha = frame.layer(VideoFrame::Alpha);
  const int index = VideoFormat(static_cast<PixelFormat>(sampledFormat)).planeCount();
  if (!alpha || !alpha->isValid()) {
    generator.setAlphaLayer(false);
    // The layer went away: its texture goes, and the shader that sampled it.
    if (static_cast<int>(textures.size()) > index && index > 0) {
      vkDeviceWaitIdle(dev);  // an earlier frame may still sample it
      textures.back()->destroy();
      textures.pop_back();
      textureCount = index;
      shaderDirty = true;
    }
    return true;
  }
  if (static_cast<int>(textures.size()) < index) return false;  // the planes were not made
  if (static_cast<int>(textures.size()) == index) {
    VkFormat format[4] = {};
    // No channel map is passed, which leaves the one of the colour planes as it is.
    if (Vk::plane_formats(phy, alpha->format(), format, nullptr) <= 0) {
      generator.setAlphaLayer(false);
      return false;
    }
    char line[160];
    std::snprintf(line, sizeof line, "vk format %d: %s, size: %dx%d", index, Vk::format_name(format[0]),
                  alpha->width(), alpha->height());
    std::clog << LogLevel::Debug << line << std::endl;
    const auto buffer = alpha->buffer(0);
    auto t = std::make_unique<Vk::Texture>(phy, dev);
    t->magFilter = t->minFilter = filter;
    t->width = alpha->format().width(alpha->width(), 0);
    t->height = alpha->format().height(alpha->height(), 0);
    t->format = format[0];
    t->stride = buffer ? static_cast<int>(buffer->stride()) : 0;
    if (!t->initShaderResource()) {
      t->destroy();
      textureCount = index;
      return false;
    }
    textures.push_back(std::move(t));
    textureCount = index + 1;
    generator.setAlphaLayer(true);
    alphaBlending = true;
    shaderDirty = true;  // the generator's shader samples the layer now
  }
  // The command buffer uploadFrame used on the transfer queue is already submitted and freed, so
  // the layer needs its own.
  if (separateTransfer()) cmd = beginCmd(transCmdPool);
  if (!cmd) return false;
  const TransferScope transfer(*this, cmd);
  return uploadPlane(*textures[static_cast<size_t>(index)], *alpha, 0, cmd, stageIndex);
}

}  // namespace zel::abi
