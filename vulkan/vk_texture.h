// Vk::Texture: one image with its memory, views and sampler, used as a sampled video plane (with a host
// stage buffer the plane is uploaded through), as an off-screen render target, or as a linear host-visible
// copy that a rendered picture is read back from.
//
// Threads: the render thread only; no locks. Ownership: the device and physical device belong to the render
// context. The texture owns its image, memory, views, sampler and stage buffer; the destructor releases the
// stage buffer and the private record, destroy() the Vulkan objects. copyForHostRead returns a new texture
// the caller owns (destroy, then delete).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vulkan/vk_api.h"

namespace Vk {

class Texture {
 public:
  Texture(VkPhysicalDevice phy, VkDevice dev);
  ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  bool linear = false;  // linear tiling; optimal otherwise
  // height <= 0: a 1D image; else depth <= 0: 2D; else 3D.
  int32_t width = 0, height = 0, depth = 0;
  int32_t stride = 0;  // bytes per row of the stage buffer (per row of blocks for block formats)
  int32_t rows = 0;    // rows of the stage buffer; 0 or less: the height
  VkFormat format = VK_FORMAT_UNDEFINED;
  VkFilter magFilter = VK_FILTER_LINEAR, minFilter = VK_FILTER_LINEAR;

  // Sampled plane with a stage buffer of max(rows, height) x stride / block height bytes.
  bool initShaderResource();
  bool initRenderTarget();
  // Host-visible image that a picture is copied into (linear tiling is the caller's choice).
  bool initTransferDst();
  bool createImageBindMem();
  bool createViews();
  bool createSampler();
  void destroy();

  VkImage image() const;
  VkImageView view() const;
  VkSampler sampler() const;
  // The stage buffer's byte count; 0 without one.
  int32_t stageSize() const;
  // Stage buffers: a sampled texture has one; selectStage(i) makes stages up to i (each of the first one's
  // size) and has upload and copyFromStage use stage i, so a stage whose copy may still be pending for an
  // earlier frame is not rewritten. Refused (logged) outside 0 ... kMaxStages - 1 or before initShaderResource.
  static constexpr int kMaxStages = 16;
  bool selectStage(int index);
  int stageCount() const;

  // Writes the whole stage buffer from source, which holds sourceBytes bytes; false (logged) without a
  // stage buffer or when the source is shorter than the stage buffer.
  bool upload(const void* source, size_t sourceBytes);
  // Records the stage-to-image copy with the layout barriers around it (ends SHADER_READ_ONLY_OPTIMAL).
  bool copyFromStage(VkCommandBuffer cmd);
  // Records the copy of this render target (COLOR_ATTACHMENT_OPTIMAL) into a new linear host-visible texture,
  // blitting to R8G8B8A8_UNORM where the formats allow; null on failure.
  Texture* copyForHostRead(VkCommandBuffer cmd, int bytesPerRow = 0);
  // Copies at most the texture's rows, each of its width's bytes, into destination rows destinationStride
  // apart. A texture without host-visible memory reads its stage buffer instead.
  bool copyToHost(unsigned char* destination, unsigned int destinationStride,
                  VkImageLayout layout = VK_IMAGE_LAYOUT_GENERAL);

 private:
  class Private;
  std::unique_ptr<Private> d;
};

}  // namespace Vk
