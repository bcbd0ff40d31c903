// The record behind VulkanVideo: device and queues, the frame, and the plane textures the upload fills.
// Same threads and ownership as VulkanVideo.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "render/shader/shader_generator.h"
#include "vulkan/vk_buffer.h"
#include "vulkan/vk_texture.h"
#include "vulkan/vulkan_video.h"

namespace zel::abi {

struct VulkanVideo::Private {
  VkInstance inst = VK_NULL_HANDLE;
  VkDevice dev = VK_NULL_HANDLE;
  VkPhysicalDevice phy = VK_NULL_HANDLE;
  VkQueue gfxQueue = VK_NULL_HANDLE;
  VkCommandPool gfxCmdPool = VK_NULL_HANDLE;
  VkQueue transQueue = VK_NULL_HANDLE;
  VkCommandPool transCmdPool = VK_NULL_HANDLE;
  VkFence transFence = VK_NULL_HANDLE;

  zel::ShaderGenerator generator;
  VideoFrame frame;
  double timestamp = -1.0;
  int width = 0, height = 0;
  bool frameChanged = true;
  bool alphaBlending = false;
  bool geometryDirty = true;
  bool shaderDirty = true;
  std::atomic<int32_t> descriptorsWritten{0};  // 0: the plane textures must be written to the set again

  int sourceFormat = -1;   // PixelFormat of the last frame uploaded
  int sampledFormat = -1;  // PixelFormat the textures hold
  float channelMap[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::vector<std::unique_ptr<Vk::Texture>> textures;  // the sampled format's planes, then the alpha layer
  int textureCount = 0;
  // The target image the frame is drawn into: each index has its own stage buffers, so a stage is rewritten
  // only when its image is, which the image's owner has waited for.
  int stageIndex = 0;
  int divisor = 1;  // 2 when a packed 4:2:2 frame is sampled as RGBA texels of two pixels each
  VkFilter filter = VK_FILTER_LINEAR;
  float texScaleX = 1.0f, texScaleY = 1.0f;

  // The generator's colour record of the frame, its dynamic metadata and the signal peak.
  struct ColorBlock {
    ColorSpace cs;
    HDRMetadata hdr;
  } color;
  float signalPeak = 0;

  // Shaders, pipeline and shader resources.
  VkShaderModule vertexModule = VK_NULL_HANDLE, fragmentModule = VK_NULL_HANDLE;
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
  std::vector<VkDescriptorSet> descriptorSets;
  VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
  int layoutTextureCount = 0;  // the samplers the set layout was made for
  VkPipelineCache pipelineCache = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  std::map<uint64_t, std::vector<uint8_t>> cacheData;  // per shader id, for the node's life
  std::map<uint64_t, std::mutex> cacheMutexes;
  std::unique_ptr<Vk::Buffer> transformBuffer;  // 64 bytes, binding 0
  float transform[16] = {};                     // the matrix last written to it
  std::unique_ptr<Vk::Buffer> fragmentBuffer;   // the generator's block, binding 1
  std::vector<uint8_t> uniformHost;
  std::unique_ptr<Vk::Buffer> vertexBuffer;     // four vertices of x, y, u, v
  const float* pointMap = nullptr;

  // Render target and drawing.
  VkRenderPass renderPass = VK_NULL_HANDLE;
  bool renderPassMadeHere = false;
  VkImage targetImage = VK_NULL_HANDLE;
  VkFormat targetFormat = VK_FORMAT_UNDEFINED;
  std::vector<VkImageView> targetViews;   // per target image index
  std::vector<VkFramebuffer> framebuffers;  // per target image index
  VkFramebuffer currentFramebuffer = VK_NULL_HANDLE;
  TargetInfo targetInfo;
  BeginFrame beginFrame;
  CommandBuffer commandBuffer;
  EndFrame endFrame;
  std::function<void(double)> rendered;
  float clearColor[4] = {0, 0, 0, 0};
  bool clear = true;
  float viewport[4] = {0, 0, 0, 0};  // x, y, width, height in pixels
  float minDepth = 0, maxDepth = 0;

  // One primary command buffer of the pool, begun for one submit; null (logged) on failure.
  VkCommandBuffer beginCmd(VkCommandPool pool);
  // With a separate transfer queue: ends, submits and waits for cmd, then frees it; else nothing.
  void endTransferCmd(VkCommandBuffer cmd);
  // Gets the frame into the textures, recording copies into cmd (or a transfer command buffer of its own);
  // true when there is something to draw.
  bool uploadFrame(VkCommandBuffer cmd);
  // A host mapping of the frame's GPU buffer becomes the frame's planes; false, also then (the planes go
  // the normal way).
  bool mapNativeFrame();
  // Makes the plane textures for the sampled format and fills them.
  bool createTextures(VkCommandBuffer cmd);
  // The frame's alpha layer into the texture after the planes; true without one.
  bool uploadAlpha(VkCommandBuffer cmd);

  bool ensureShader();
  VkShaderModule createShader(const unsigned char* code, size_t bytes);
  bool createPipelieLayout(unsigned);
  bool ensurePipeline(unsigned);
  // Waits for the device; drops the pipeline objects and both uniform buffers (modules, vertices and
  // textures stay).
  void resetPipeline();
  bool updateTransform(const float* matrix);
  bool ensureUniformBuffer();
  // Writes the changed uniform values into the block and the block into its buffer.
  void refreshUniforms();
  void updateTextureDescriptors();
  bool updateVertices();
  void destroyTargetViews();
  void destroyFramebuffers();
  void destroyRenderPass();

  bool separateTransfer() const { return transQueue && transQueue != gfxQueue; }
  void destroyTextures();
  // Waits for the device and releases everything made on it.
  void releaseDeviceObjects();
};

}  // namespace zel::abi
