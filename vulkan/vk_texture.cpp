/*
 * Creates a Vulkan image with its memory, view and sampler, and moves pixels between host and
 * image. For sampled textures, initShaderResource makes a host-visible staging buffer, selectStage
 * may switch to another, upload fills it and copyFromStage records the copy into the image. Render
 * targets go the other way: copyForHostRead records a copy into a new linear, host-visible
 * texture, which copyToHost maps once the commands have finished. Size, format and tiling must be
 * set before an init call, which derives everything else from them. The destructor drops only the
 * staging buffers, so destroy() must release the Vulkan objects.
 */
#include "vulkan/vk_texture.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <vector>

#include "vulkan/vk_buffer.h"
#include "vulkan/vk_check.h"
#include "vulkan/vk_formats.h"
#include "vulkan/vk_helpers.h"
#include "zel/log.h"

namespace Vk {

using zel::abi::LogLevel;

// The physical and logical device are borrowed. The other handles start null and are filled step
// by step by the init methods, so destroy() can also clean up after an init that stopped halfway.
class Texture::Private {
 public:
  Private(VkPhysicalDevice p, VkDevice d) : phy(p), dev(d) {}
  VkPhysicalDevice phy;
  VkDevice dev;
  VkImage img = VK_NULL_HANDLE;
  // Changed by initTransferDst only; copyToHost tests these flags to choose between mapping the
  // image memory and reading the stage.
  VkMemoryPropertyFlags memFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  VkDeviceMemory mem = VK_NULL_HANDLE;
  VkImageUsageFlags usage = 0;
  VkImageView view[3] = {};
  VkSampler sampler = VK_NULL_HANDLE;
  std::unique_ptr<Buffer> stage;
  // Stages 1 and up (selectStage), each of stage 0's size; current is the one upload and copyFromStage use.
  std::vector<std::unique_ptr<Buffer>> more;
  int current = 0;
  // Index 0 is stage and index n is more[n - 1], so current 2 yields more[1]. Callers check stage
  // for null first.
  Buffer* currentStage() const { return current == 0 ? stage.get() : more[static_cast<size_t>(current - 1)].get(); }
  void destroyStages() {
    if (stage) stage->destroy();
    stage.reset();
    for (auto& b : more) b->destroy();
    more.clear();
    // With more emptied, an old index above 0 would make currentStage() read outside the vector.
    current = 0;
  }
};

Texture::Texture(VkPhysicalDevice phy, VkDevice dev) : d(new Private(phy, dev)) {}
Texture::~Texture() { d->destroyStages(); }

VkImage Texture::image() const { return d->img; }
VkImageView Texture::view() const { return d->view[0]; }
VkSampler Texture::sampler() const { return d->sampler; }
int32_t Texture::stageSize() const { return d->stage ? d->stage->size : 0; }

namespace {

// The features of format in the texture's tiling that are missing from wanted; 0 when all are there.
VkFormatFeatureFlags missingFeatures(VkPhysicalDevice phy, VkFormat format, bool linear, VkFormatFeatureFlags wanted) {
  VkFormatProperties props{};
  vkGetPhysicalDeviceFormatProperties(phy, format, &props);
  const VkFormatFeatureFlags have = linear ? props.linearTilingFeatures : props.optimalTilingFeatures;
  // Keeps the wanted bits that the device does not report: wanting SAMPLED and TRANSFER_SRC where
  // only SAMPLED is there returns TRANSFER_SRC.
  return wanted & ~have;
}

bool requireFeatures(VkPhysicalDevice phy, VkFormat format, bool linear, VkFormatFeatureFlags wanted,
                     const char* what) {
  const VkFormatFeatureFlags missing = missingFeatures(phy, format, linear, wanted);
  if (!missing) return true;
  std::clog << LogLevel::Error << "lacks of " << (linear ? "linear" : "optimal") << " tiling " << what << missing
            << std::endl;
  return false;
}

// Rows of texels (or of blocks) and bytes of one such row.
int blockRows(int height, VkFormat f) {
  // Rounds up so that a partial block counts as a row: height 10 with blocks 4 high gives (10 + 3)
  // / 4 = 3. A height of 0 counts as 1.
  const int bh = block_height(f);
  return (std::max(height, 1) + bh - 1) / bh;
}
// bytes_per_texel is applied per block here: width 10 with blocks 4 wide and 16 bytes each gives 3
// * 16 = 48 bytes.
int rowBytes(int width, VkFormat f) {
  const int bw = block_width(f);
  return (std::max(width, 1) + bw - 1) / bw * bytes_per_texel(f);
}

}  // namespace

bool Texture::initShaderResource() {
  if (!requireFeatures(d->phy, format, linear,
                       VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_SRC_BIT |
                           VK_FORMAT_FEATURE_TRANSFER_DST_BIT,
                       "feature for shader resource: "))
    return false;
  d->usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  // The stage covers rows when that exceeds height, so padded planes fit: height 1080, rows 1088
  // and stride 7680 with block height 1 give 8355840 bytes. The 64-bit product keeps a large size
  // from wrapping before the range check.
  const int64_t bytes = static_cast<int64_t>(std::max(rows, height)) * stride / block_height(format);
  // The stage size is an int32_t, hence the upper limit. A stride of at least one packed row also
  // keeps the row length in copyFromStage from falling below the image width.
  if (stride <= 0 || bytes <= 0 || bytes > INT32_MAX || stride < rowBytes(width, format)) {
    std::clog << LogLevel::Error << "Vk::Texture: stride " << stride << " for " << width << "x" << height << " "
              << format_name(format) << " refused" << std::endl;
    return false;
  }
  d->destroyStages();
  d->stage = std::make_unique<Buffer>(d->phy, d->dev);
  d->stage->size = static_cast<int32_t>(bytes);
  d->stage->usage = Buffer::TransferSrc;
  d->stage->memoryKind = Buffer::kHostVisible;
  return d->stage->create() && createImageBindMem() && createViews() && createSampler();
}

bool Texture::initRenderTarget() {
  if (!requireFeatures(d->phy, format, linear,
                       VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_TRANSFER_SRC_BIT |
                           VK_FORMAT_FEATURE_TRANSFER_DST_BIT,
                       "feature for render target: "))
    return false;
  // TRANSFER_SRC is what lets copyForHostRead read the image back. Without the SAMPLED usage no
  // sampler is made.
  d->usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  return createImageBindMem() && createViews();
}

bool Texture::initTransferDst() {
  if (!requireFeatures(d->phy, format, linear, VK_FORMAT_FEATURE_TRANSFER_DST_BIT, "features for transfer dst: "))
    return false;
  d->usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  // Host-visible memory can be mapped by copyToHost, and coherent memory spares it an invalidate
  // call before reading.
  d->memFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  return createImageBindMem();
}

// Zero or less marks an unused dimension. A depth of 1 therefore already means a 3D image; a 2D
// one needs depth 0.
static VkImageType imageType(int height, int depth) {
  return height <= 0 ? VK_IMAGE_TYPE_1D : depth <= 0 ? VK_IMAGE_TYPE_2D : VK_IMAGE_TYPE_3D;
}

// Memory can only be chosen after the image exists, because its requirements limit the usable
// memory types, and binding has to precede any view. On failure the handles made so far stay in d
// for destroy() to release.
bool Texture::createImageBindMem() {
  static const char* const kSig = "bool Vk::Texture::createImageBindMem()";
  VkImageCreateInfo imgInfo{};
  imgInfo.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  imgInfo.imageType = imageType(height, depth);
  imgInfo.format = format;
  imgInfo.extent = {static_cast<uint32_t>(std::max(width, 1)), static_cast<uint32_t>(std::max(height, 1)),
                    static_cast<uint32_t>(std::max(depth, 1))};
  imgInfo.mipLevels = 1;
  imgInfo.arrayLayers = 1;
  imgInfo.samples = VK_SAMPLE_COUNT_1_BIT;
  imgInfo.tiling = linear ? VK_IMAGE_TILING_LINEAR : VK_IMAGE_TILING_OPTIMAL;
  imgInfo.usage = d->usage;
  imgInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  imgInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkResult r = vkCreateImage(d->dev, &imgInfo, nullptr, &d->img);
  if (r != VK_SUCCESS) {
    logFailure("vkCreateImage(d->dev, &imgInfo, nullptr, &d->img)", r, 153, kSig);
    return false;
  }
  VkMemoryRequirements req{};
  vkGetImageMemoryRequirements(d->dev, d->img, &req);
  const int type = find_memory_type(d->phy, req.memoryTypeBits, d->memFlags);
  if (type < 0) return false;
  VkMemoryAllocateInfo allocInfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, req.size, static_cast<uint32_t>(type)};
  r = vkAllocateMemory(d->dev, &allocInfo, nullptr, &d->mem);
  if (r != VK_SUCCESS) {
    logFailure("vkAllocateMemory(d->dev, &allocInfo, nullptr, &d->mem)", r, 161, kSig);
    return false;
  }
  r = vkBindImageMemory(d->dev, d->img, d->mem, 0);
  if (r != VK_SUCCESS) {
    logFailure("vkBindImageMemory(d->dev, d->img, d->mem, 0)", r, 163, kSig);
    return false;
  }
  return true;
}

bool Texture::createViews() {
  static const VkImageViewType viewTypes[] = {VK_IMAGE_VIEW_TYPE_1D, VK_IMAGE_VIEW_TYPE_2D, VK_IMAGE_VIEW_TYPE_3D};
  VkImageViewCreateInfo vi{};
  vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  vi.image = d->img;
  // VkImageType counts 1D, 2D, 3D as 0, 1, 2, so it indexes viewTypes directly; the order of that
  // array must stay the same.
  vi.viewType = viewTypes[imageType(height, depth)];
  vi.format = format;
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  const VkResult r = vkCreateImageView(d->dev, &vi, nullptr, &d->view[0]);
  if (r != VK_SUCCESS) {
    logFailure("vkCreateImageView(d->dev, &vi, nullptr, &d->view[i])", r, 499, "bool Vk::Texture::createViews()");
    return false;
  }
  return true;
}

bool Texture::createSampler() {
  VkSamplerCreateInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  si.magFilter = magFilter;
  si.minFilter = minFilter;
  si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  si.maxAnisotropy = 1.0f;
  si.compareOp = VK_COMPARE_OP_NEVER;
  si.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  const VkResult r = vkCreateSampler(d->dev, &si, nullptr, &d->sampler);
  if (r != VK_SUCCESS) {
    logFailure("vkCreateSampler(d->dev, &si, nullptr, &d->sampler)", r, 521, "bool Vk::Texture::createSampler()");
    return false;
  }
  return true;
}

void Texture::destroy() {
  // Submitted commands may still use the image or a stage, so the device must be idle before
  // anything is freed. A failed wait is logged and the release goes on.
  const VkResult r = vkDeviceWaitIdle(d->dev);
  if (r != VK_SUCCESS) logFailure("vkDeviceWaitIdle(d->dev)", r, 117, "void Vk::Texture::destroy()");
  d->destroyStages();
  // Views go before the image they refer to, and the image before its memory. Only view[0] is ever
  // created, so the first null ends the loop.
  for (auto& v : d->view) {
    if (!v) break;
    vkDestroyImageView(d->dev, v, nullptr);
    v = VK_NULL_HANDLE;
  }
  if (d->sampler) vkDestroySampler(d->dev, d->sampler, nullptr);
  if (d->img) vkDestroyImage(d->dev, d->img, nullptr);
  if (d->mem) vkFreeMemory(d->dev, d->mem, nullptr);
  // Nulled handles are skipped if destroy() runs again.
  d->sampler = VK_NULL_HANDLE;
  d->img = VK_NULL_HANDLE;
  d->mem = VK_NULL_HANDLE;
}

int Texture::stageCount() const { return d->stage ? 1 + static_cast<int>(d->more.size()) : 0; }

// Makes missing stages on demand and then switches to the one asked for: index 2 with only stage 0
// present creates two more. If a creation fails, the stages already made are kept and the
// selection stays as it was.
bool Texture::selectStage(int index) {
  if (!d->stage || index < 0 || index >= kMaxStages) {
    std::clog << LogLevel::Error << "Vk::Texture: stage " << index << " refused" << std::endl;
    return false;
  }
  while (stageCount() <= index) {
    auto b = std::make_unique<Buffer>(d->phy, d->dev);
    b->size = d->stage->size;
    b->usage = Buffer::TransferSrc;
    b->memoryKind = Buffer::kHostVisible;
    if (!b->create()) return false;
    d->more.push_back(std::move(b));
  }
  d->current = index;
  return true;
}

bool Texture::upload(const void* source, size_t sourceBytes) {
  Buffer* stage = d->stage ? d->currentStage() : nullptr;
  if (!stage || !(stage->usage & Buffer::TransferSrc)) return false;
  // write() receives no length, so a source shorter than the whole stage has to be turned away
  // here.
  if (!source || sourceBytes < static_cast<size_t>(stage->size)) {
    std::clog << LogLevel::Error << "Vk::Texture: upload of " << sourceBytes << " bytes refused, the plane needs "
              << stage->size << std::endl;
    return false;
  }
  return stage->write(source);
}

bool Texture::copyFromStage(VkCommandBuffer cmd) {
  Buffer* stage = d->stage ? d->currentStage() : nullptr;
  if (!stage || !(stage->usage & Buffer::TransferSrc)) return false;
  // UNDEFINED as the old layout discards the previous contents, which is fine because the copy
  // below covers the full extent.
  transition_image_layout(cmd, d->img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkBufferImageCopy region{};
  // Vulkan wants the row length in texels, not bytes: stride 1024 at 4 bytes per texel and block
  // width 1 gives 256. Padding at the end of a row is skipped this way.
  region.bufferRowLength = static_cast<uint32_t>(stride / bytes_per_texel(format) * block_width(format));
  region.bufferImageHeight = static_cast<uint32_t>(std::max(height, 1));
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {static_cast<uint32_t>(std::max(width, 1)), static_cast<uint32_t>(std::max(height, 1)),
                        static_cast<uint32_t>(std::max(depth, 1))};
  vkCmdCopyBufferToImage(cmd, stage->handle(), d->img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  transition_image_layout(cmd, d->img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  return true;
}

// Only records commands: the caller must submit cmd and wait for it before calling copyToHost on
// the result, and owns the returned texture. Null means the destination could not be created, in
// which case nothing was recorded.
Texture* Texture::copyForHostRead(VkCommandBuffer cmd, int) {
  VkFormat dstFormat = format;
  bool blit = false;
  if (format != VK_FORMAT_R8G8B8A8_UNORM) {
    // A blit converts to RGBA8 but needs blit support on both sides. If either is lacking, a plain
    // copy keeps the source format, so callers must look at the result's format.
    if (!missingFeatures(d->phy, format, linear, VK_FORMAT_FEATURE_BLIT_SRC_BIT)) {
      if (missingFeatures(d->phy, VK_FORMAT_R8G8B8A8_UNORM, true, VK_FORMAT_FEATURE_BLIT_DST_BIT)) {
        std::clog << LogLevel::Warning << "linear tiling blit dst not supported for format: "
                  << format_name(VK_FORMAT_R8G8B8A8_UNORM) << std::endl;
      } else {
        dstFormat = VK_FORMAT_R8G8B8A8_UNORM;
        blit = true;
      }
    } else {
      std::clog << LogLevel::Warning << (linear ? "linear" : "optimal")
                << " tiling blit src not supported for format: " << format_name(format) << std::endl;
    }
  }
  auto* dst = new Texture(d->phy, d->dev);
  dst->width = width;
  dst->height = height;
  dst->depth = depth;
  dst->stride = stride;
  dst->rows = rows;
  dst->format = dstFormat;
  dst->linear = true;
  if (!dst->initTransferDst()) {
    dst->destroy();
    delete dst;
    return nullptr;
  }
  // The image must be in the colour attachment layout when these commands run; it is put back
  // below so that rendering can continue.
  transition_image_layout(cmd, d->img, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  transition_image_layout(cmd, dst->d->img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  const VkImageSubresourceLayers layer{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  const int32_t w = std::max(width, 1), h = std::max(height, 1);
  if (blit) {
    std::clog << LogLevel::Debug << "blit from " << format_name(format) << " to " << format_name(dstFormat)
              << std::endl;
    VkImageBlit region{};
    region.srcSubresource = region.dstSubresource = layer;
    region.srcOffsets[1] = region.dstOffsets[1] = {w, h, 1};
    vkCmdBlitImage(cmd, d->img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst->d->img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                   1, &region, VK_FILTER_NEAREST);
  } else {
    VkImageCopy region{};
    region.srcSubresource = region.dstSubresource = layer;
    region.extent = {static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1};
    vkCmdCopyImage(cmd, d->img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst->d->img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                   1, &region);
  }
  transition_image_layout(cmd, d->img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  // GENERAL is a layout in which the host may read a linear image through mapped memory.
  transition_image_layout(cmd, dst->d->img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL);
  return dst;
}

bool Texture::copyToHost(unsigned char* destination, unsigned int destinationStride, VkImageLayout) {
  if (!destination) return false;
  // Without host-visible image memory the bytes come from the current stage, not from the image,
  // and destinationStride has no influence.
  if (!(d->memFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)) return d->stage && d->currentStage()->read(destination);
  if (!linear) std::clog << LogLevel::Warning << "Image is not linear" << std::endl;
  const VkImageSubresource sub{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
  VkSubresourceLayout layout{};
  vkGetImageSubresourceLayout(d->dev, d->img, &sub, &layout);
  void* mapped = nullptr;
  const VkResult r = vkMapMemory(d->dev, d->mem, 0, VK_WHOLE_SIZE, 0, &mapped);
  if (r != VK_SUCCESS) {
    logFailure("vkMapMemory(d->dev, d->mem, 0, (~0ULL), 0, &mapped)", r, 450,
               "bool Vk::Texture::copyToHost(unsigned char*, unsigned int, VkImageLayout)");
    return false;
  }
  const auto* src = static_cast<const unsigned char*>(mapped) + layout.offset;
  const size_t count = static_cast<size_t>(blockRows(height, format));
  // A destination stride shorter than a packed row cuts each row off instead of running into the
  // next one.
  const size_t bytes = std::min<size_t>(static_cast<size_t>(rowBytes(width, format)), destinationStride);
  if (destinationStride == layout.rowPitch) {
    // Equal pitches allow one copy, padding included. The limit to layout.size matters because the
    // last row may lack its padding.
    std::memcpy(destination, src, std::min<size_t>(static_cast<size_t>(layout.size), count * layout.rowPitch));
  } else {
    for (size_t y = 0; y < count; ++y)
      std::memcpy(destination + y * destinationStride, src + y * layout.rowPitch, bytes);
  }
  vkUnmapMemory(d->dev, d->mem);
  return true;
}

}  // namespace Vk
