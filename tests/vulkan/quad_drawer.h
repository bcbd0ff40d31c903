// A quad drawn with a given shader pair over planes of a pixel format, on a device of its own: the drawing
// comparison of the built-in shaders and the benchmark's plain-call path use it. The pipeline follows the
// generated shaders' interface: binding 0 the vertex block, 1 the fragment block, 2..5 the planes.
//
// Threads: the caller's own thread. Ownership: the drawer owns its device and everything made on it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/vulkan/vulkan_test_support.h"
#include "vulkan/vk_buffer.h"
#include "vulkan/vk_formats.h"
#include "vulkan/vk_helpers.h"
#include "vulkan/vk_texture.h"
#include "zel/video_format.h"

namespace zel::test {

constexpr int kTextureBindings = 4;    // u_Texture0..3 at bindings 2..5
// The fragment block's fixed size: setFragmentBlock pads shorter data to it and refuses longer
// data.
constexpr int kFragmentBlockBytes = 4096;

// One device and the objects every draw shares: a render target with its host copy, the render pass and
// framebuffer, the descriptor set layout, the pipeline layout and the vertex and uniform buffers.
// Threads: the test's own thread. Ownership: all of it, destroyed with the object.
class QuadDrawer {
 public:
  static constexpr uint32_t kDefaultSize = 24;
  // The picture's size, and the picture size the planes are made for (each plane at the format's size of it).
  explicit QuadDrawer(uint32_t width = kDefaultSize, uint32_t height = kDefaultSize, uint32_t planeWidth = 16,
                      uint32_t planeHeight = 16)
      : width_(width), height_(height), planeWidth_(planeWidth), planeHeight_(planeHeight) {}

  // Has to succeed before any other call. Each object is built from earlier ones, so the order is
  // fixed; on failure the members made so far stay set and the destructor releases them, which is
  // why every handle starts as null.
  bool init() {
    raw_ = makeRawDevice();
    if (!raw_.device) return false;
    dev_ = raw_.device;
    phy_ = raw_.physicalDevice;
    vkGetDeviceQueue(dev_, 0, 0, &queue_);
    // The reset flag lets the one command buffer be recorded again for each upload and draw.
    VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr,
                               VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT, 0};
    if (vkCreateCommandPool(dev_, &pi, nullptr, &pool_) != VK_SUCCESS) return false;
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool_,
                                   VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    if (vkAllocateCommandBuffers(dev_, &ai, &cmd_) != VK_SUCCESS) return false;
    target_ = std::make_unique<Vk::Texture>(phy_, dev_);
    target_->format = VK_FORMAT_R8G8B8A8_UNORM;
    target_->width = static_cast<int32_t>(width_);
    target_->height = static_cast<int32_t>(height_);
    target_->stride = static_cast<int32_t>(width_ * 4);
    if (!target_->initRenderTarget()) return false;
    // The attachment is cleared at the start of each pass, so no draw sees the picture of the one
    // before.
    pass_ = Vk::create_default_renderpass(dev_, target_->format, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                          VK_ATTACHMENT_LOAD_OP_CLEAR);
    if (!pass_) return false;
    VkImageView view = target_->view();
    VkFramebufferCreateInfo fi{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO, nullptr, 0, pass_, 1, &view, width_, height_, 1};
    if (vkCreateFramebuffer(dev_, &fi, nullptr, &framebuffer_) != VK_SUCCESS) return false;
    VkDescriptorSetLayoutBinding bindings[2 + kTextureBindings] = {};
    // One layout serves every shader pair: bindings 0 and 1 are uniform buffers, 2 to 5 are
    // sampled images. Only binding 0 is visible to the vertex stage.
    for (uint32_t i = 0; i < 2 + kTextureBindings; ++i) {
      bindings[i].binding = i;
      bindings[i].descriptorCount = 1;
      bindings[i].descriptorType =
          i < 2 ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      bindings[i].stageFlags = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
    }
    VkDescriptorSetLayoutCreateInfo li{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0,
                                       2 + kTextureBindings, bindings};
    if (vkCreateDescriptorSetLayout(dev_, &li, nullptr, &setLayout_) != VK_SUCCESS) return false;
    VkPipelineLayoutCreateInfo pli{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1, &setLayout_, 0,
                                   nullptr};
    if (vkCreatePipelineLayout(dev_, &pli, nullptr, &pipelineLayout_) != VK_SUCCESS) return false;
    // Holds exactly the one set that is allocated: two uniform buffers and four sampled images. A
    // second set would need a larger pool.
    VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2},
                                    {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kTextureBindings}};
    VkDescriptorPoolCreateInfo dpi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr, 0, 1, 2, sizes};
    if (vkCreateDescriptorPool(dev_, &dpi, nullptr, &descriptorPool_) != VK_SUCCESS) return false;
    VkDescriptorSetAllocateInfo si{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, descriptorPool_, 1,
                                   &setLayout_};
    if (vkAllocateDescriptorSets(dev_, &si, &set_) != VK_SUCCESS) return false;
    // A quad over the whole target: position (x, y, 0, 1) and texture coordinate, drawn as a strip.
    const float quad[] = {-1, -1, 0, 1, 0, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0, 1, 0, 1, 1, 1, 0, 1, 1, 1};
    // The vertex block is a 4x4 identity matrix, which reads the same by rows or by columns.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The fragment block is created but not filled here, so setFragmentBlock has to run before a
    // draw whose shader reads it.
    return makeBuffer(vertices_, Vk::Buffer::Vertex, quad, sizeof quad) &&
           makeBuffer(vertexBlock_, Vk::Buffer::Uniform, identity, sizeof identity) &&
           makeBuffer(fragmentBlock_, Vk::Buffer::Uniform, nullptr, kFragmentBlockBytes);
  }

  ~QuadDrawer() {
    // Without a device nothing else was made, but the instance may still exist.
    if (!dev_) {
      destroyInstance();
      return;
    }
    // Vulkan forbids destroying objects that submitted work still uses. After this wait the rest
    // goes roughly in reverse order of creation, with the device after everything made on it and
    // the instance last.
    vkDeviceWaitIdle(dev_);
    unprepare();
    for (auto& t : planes_) t->destroy();
    for (Vk::Buffer* b : {vertices_.get(), vertexBlock_.get(), fragmentBlock_.get(), staging_.get()})
      if (b) b->destroy();
    // Destroying the pool frees set_ with it, just as destroying the command pool below frees
    // cmd_.
    if (descriptorPool_) vkDestroyDescriptorPool(dev_, descriptorPool_, nullptr);
    if (pipelineLayout_) vkDestroyPipelineLayout(dev_, pipelineLayout_, nullptr);
    if (setLayout_) vkDestroyDescriptorSetLayout(dev_, setLayout_, nullptr);
    if (framebuffer_) vkDestroyFramebuffer(dev_, framebuffer_, nullptr);
    if (pass_) vkDestroyRenderPass(dev_, pass_, nullptr);
    if (target_) target_->destroy();
    if (pool_) vkDestroyCommandPool(dev_, pool_, nullptr);
    vkDestroyDevice(dev_, nullptr);
    destroyInstance();
  }

  // The planes of one format, filled with a pattern that differs per plane; false when it has none here.
  bool setPlanes(abi::VideoFormat format) {
    // The old textures are about to be destroyed and the descriptor set rewritten; neither may
    // happen while the device still uses them.
    vkDeviceWaitIdle(dev_);
    for (auto& t : planes_) t->destroy();
    planes_.clear();
    VkFormat formats[4] = {};
    float channelMap[16];
    // From here on a false return leaves planes_ empty or partly filled and the descriptor set not
    // updated, so setPlanes has to succeed before the next draw.
    const int count = Vk::plane_formats(phy_, format, formats, channelMap);
    if (count <= 0) return false;
    if (!begin()) return false;
    for (int p = 0; p < count; ++p) {
      auto t = std::make_unique<Vk::Texture>(phy_, dev_);
      t->format = formats[p];
      // A packed 4:2:2 format sampled as RGBA texels holds two pixels in each.
      const int divisor = count == 1 && format.channels() > 2 && !format.isRGB() && formats[0] == VK_FORMAT_R8G8B8A8_UNORM ? 2 : 1;
      t->width = format.width(static_cast<int>(planeWidth_), p) / divisor;
      t->height = format.height(static_cast<int>(planeHeight_), p);
      t->stride = t->width * Vk::bytes_per_texel(formats[p]);
      if (!t->initShaderResource()) return false;
      std::vector<uint8_t> bytes(static_cast<size_t>(t->stageSize()));
      // The cast wraps the sum modulo 256. Byte 7 of plane 1 is 7 * 37 + 91 + 5 = 355, stored as
      // 99. The plane term keeps a shader that samples the wrong plane from giving the same
      // picture.
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + p * 91 + (i / 7) * 5);
      // The copy is only recorded here; all planes go to the device in the one submit after the
      // loop.
      if (!t->upload(bytes.data(), bytes.size()) || !t->copyFromStage(cmd_)) return false;
      // The recorded copy refers to this texture, so it has to stay alive until that submit has
      // finished.
      planes_.push_back(std::move(t));
    }
    if (!submitAndWait()) return false;
    VkDescriptorBufferInfo blocks[2] = {{vertexBlock_->handle(), 0, VK_WHOLE_SIZE},
                                        {fragmentBlock_->handle(), 0, VK_WHOLE_SIZE}};
    // The writes below point into blocks and images, so both arrays have to outlive the
    // vkUpdateDescriptorSets call.
    VkDescriptorImageInfo images[kTextureBindings];
    VkWriteDescriptorSet writes[2 + kTextureBindings] = {};
    for (uint32_t i = 0; i < 2 + kTextureBindings; ++i) {
      writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
      writes[i].dstSet = set_;
      writes[i].dstBinding = i;
      writes[i].descriptorCount = 1;
      if (i < 2) {
        writes[i].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        writes[i].pBufferInfo = &blocks[i];
        continue;
      }
      // Bindings past the format's planes repeat its last one: declared, so they must hold an image.
      const Vk::Texture& t = *planes_[std::min<size_t>(i - 2, planes_.size() - 1)];
      // With two planes, bindings 2 and 3 get planes 0 and 1, and bindings 4 and 5 both get plane
      // 1. The layout named here is the one each plane must be in whenever the quad is drawn.
      images[i - 2] = {t.sampler(), t.view(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
      writes[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      writes[i].pImageInfo = &images[i - 2];
    }
    vkUpdateDescriptorSets(dev_, 2 + kTextureBindings, writes, 0, nullptr);
    return true;
  }

  // Replaces the whole block: 100 bytes of input are followed by 3996 zeros, so nothing of an
  // earlier, longer block remains. Returns false without writing when the input exceeds the block.
  bool setFragmentBlock(const std::vector<uint8_t>& bytes) {
    if (bytes.size() > static_cast<size_t>(kFragmentBlockBytes)) return false;
    std::vector<uint8_t> block(kFragmentBlockBytes, 0);
    std::copy(bytes.begin(), bytes.end(), block.begin());
    return fragmentBlock_->write(block.data());
  }

  // Draws the quad with one shader pair; the RGBA bytes of the picture, empty on failure.
  std::vector<uint8_t> draw(const std::string& vertexSpirv, const std::string& fragmentSpirv) {
    std::vector<uint8_t> pixels;
    // Recording starts only once the pipeline exists, so a bad shader pair leaves the command
    // buffer untouched.
    if (prepare(vertexSpirv, fragmentSpirv) && begin()) {
      recordQuad();
      // Recorded after the render pass in the same command buffer, so the copy takes the finished
      // quad.
      std::unique_ptr<Vk::Texture> host(target_->copyForHostRead(cmd_));
      // The host copy holds the picture only after the wait; reading it earlier would give
      // unfinished data.
      if (host && submitAndWait()) {
        // Four bytes per pixel without row padding: the default 24 x 24 target gives 2304 bytes.
        pixels.resize(static_cast<size_t>(width_) * height_ * 4);
        if (!host->copyToHost(pixels.data(), width_ * 4)) pixels.clear();
      }
      if (host) host->destroy();
    }
    // Runs on failure too. It also drops a pipeline kept by an earlier prepare, so frame() returns
    // false after a draw until prepare is called again.
    unprepare();
    return pixels;
  }

  // The pipeline of one shader pair, kept for frame() until the next prepare.
  bool prepare(const std::string& vertexSpirv, const std::string& fragmentSpirv) {
    // Destroys the previous pair without waiting for the device, which works because draw and
    // frame wait for their own submits before they return.
    unprepare();
    vs_ = module(vertexSpirv);
    fs_ = module(fragmentSpirv);
    // If only one module could be made, it stays in its member until the next unprepare destroys
    // it.
    pipeline_ = vs_ && fs_ ? makePipeline(vs_, fs_) : VK_NULL_HANDLE;
    return pipeline_ != VK_NULL_HANDLE;
  }

  // One frame with plain calls: the planes' bytes (tightly packed, in plane order) into one staging buffer,
  // a copy per plane, the quad, one submit and its wait.
  bool frame(const std::vector<const uint8_t*>& planes) {
    // Needs a prepared pipeline and one pointer per plane set by setPlanes. Each pointer must give
    // at least that plane's stageSize() bytes, as no lengths are passed.
    if (!pipeline_ || planes.size() != planes_.size()) return false;
    std::vector<VkDeviceSize> offsets;
    VkDeviceSize total = 0;
    for (const auto& t : planes_) {
      // Each plane starts where the one before ends: stage sizes of 256, 64 and 64 give offsets 0,
      // 256 and 320 and a total of 384.
      offsets.push_back(total);
      total += static_cast<VkDeviceSize>(t->stageSize());
    }
    // The buffer is kept from frame to frame and replaced only when the planes need more room, so
    // repeated frames of one format pay for its creation once.
    if (!staging_ || staging_->size < static_cast<int32_t>(total)) {
      if (staging_) staging_->destroy();
      staging_ = std::make_unique<Vk::Buffer>(phy_, dev_);
      staging_->size = static_cast<int32_t>(total);
      staging_->usage = Vk::Buffer::TransferSrc;
      if (!staging_->create()) return false;
    }
    for (size_t p = 0; p < planes.size(); ++p)
      if (!staging_->write(planes[p], static_cast<int>(offsets[p]), planes_[p]->stageSize())) return false;
    if (!begin()) return false;
    for (size_t p = 0; p < planes_.size(); ++p) {
      const Vk::Texture& t = *planes_[p];
      // The planes arrive in the layout that the previous upload or frame left them in. A copy
      // needs the transfer layout, and the barrier also puts it after earlier reads.
      Vk::transition_image_layout(cmd_, t.image(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                  VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      // Row length and image height stay zero, which tells Vulkan that the rows are tightly packed
      // to the image extent.
      VkBufferImageCopy region{};
      region.bufferOffset = offsets[p];
      region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      region.imageExtent = {static_cast<uint32_t>(t.width), static_cast<uint32_t>(t.height), 1};
      vkCmdCopyBufferToImage(cmd_, staging_->handle(), t.image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
      // Back to the layout the descriptor set names, before the quad samples the plane.
      Vk::transition_image_layout(cmd_, t.image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                  VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    }
    recordQuad();
    // The wait lets the next call overwrite the staging buffer and record the same command buffer
    // again.
    return submitAndWait();
  }

 private:
  // Shared by draw and frame. The command buffer must be recording, pipeline_ set and the
  // descriptor set filled by setPlanes; nothing here checks that.
  void recordQuad() {
    // All zero, so pixels the quad does not cover would come out as transparent black.
    VkClearValue clear{};
    VkRenderPassBeginInfo rb{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, pass_, framebuffer_,
                             {{0, 0}, {width_, height_}}, 1, &clear};
    vkCmdBeginRenderPass(cmd_, &rb, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdBindPipeline(cmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_);
    vkCmdBindDescriptorSets(cmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelineLayout_, 0, 1, &set_, 0, nullptr);
    VkBuffer vb = vertices_->handle();
    VkDeviceSize offset = 0;
    vkCmdBindVertexBuffers(cmd_, 0, 1, &vb, &offset);
    // Four vertices as a strip make two triangles that share the diagonal.
    vkCmdDraw(cmd_, 4, 1, 0, 0);
    vkCmdEndRenderPass(cmd_);
  }

  // Can be called at any time after the device exists, also twice in a row, because the handles
  // are set back to null. The device must be done with the pipeline.
  void unprepare() {
    if (pipeline_) vkDestroyPipeline(dev_, pipeline_, nullptr);
    if (vs_) vkDestroyShaderModule(dev_, vs_, nullptr);
    if (fs_) vkDestroyShaderModule(dev_, fs_, nullptr);
    pipeline_ = VK_NULL_HANDLE;
    vs_ = fs_ = VK_NULL_HANDLE;
  }

  // Called only once the device is gone or was never made, since an instance must outlive its
  // devices.
  void destroyInstance() {
    if (raw_.instance) vkDestroyInstance(raw_.instance, nullptr);
  }

  // Creates the buffer and fills it when data is given; with null data the contents are left for a
  // later write. On failure the object stays in buffer for the destructor to destroy.
  bool makeBuffer(std::unique_ptr<Vk::Buffer>& buffer, int32_t usage, const void* data, size_t size) {
    buffer = std::make_unique<Vk::Buffer>(phy_, dev_);
    buffer->size = static_cast<int32_t>(size);
    buffer->usage = usage;
    return buffer->create() && (!data || buffer->write(data));
  }

  bool begin() { return zel::test::beginOneTimeCommands(cmd_); }
  bool submitAndWait() { return zel::test::submitAndWait(queue_, cmd_); }

  // SPIR-V is a stream of 32-bit words, so an empty string or a length that is not a multiple of
  // four gives a null handle without calling Vulkan. The caller destroys the module.
  VkShaderModule module(const std::string& spirv) {
    if (spirv.empty() || spirv.size() % 4) return VK_NULL_HANDLE;
    VkShaderModuleCreateInfo mi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0, spirv.size(),
                                reinterpret_cast<const uint32_t*>(spirv.data())};
    VkShaderModule m = VK_NULL_HANDLE;
    return vkCreateShaderModule(dev_, &mi, nullptr, &m) == VK_SUCCESS ? m : VK_NULL_HANDLE;
  }

  // Builds the pipeline against the target's size, pass_ and pipelineLayout_, so init has to come
  // first. Returns a null handle on failure; the modules stay with the caller.
  VkPipeline makePipeline(VkShaderModule vs, VkShaderModule fs) {
    VkPipelineShaderStageCreateInfo stages[2] = {};
    for (int i = 0; i < 2; ++i) {
      stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
      stages[i].stage = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
      stages[i].module = i == 0 ? vs : fs;
      stages[i].pName = "main";
    }
    // Must match the quad array in init: six floats or 24 bytes per vertex, the position at offset
    // 0 and the texture coordinate at offset 16.
    VkVertexInputBindingDescription binding{0, 6 * sizeof(float), VK_VERTEX_INPUT_RATE_VERTEX};
    VkVertexInputAttributeDescription attributes[2] = {{0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
                                                       {1, 0, VK_FORMAT_R32G32_SFLOAT, 4 * sizeof(float)}};
    VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO, nullptr, 0, 1,
                                            &binding, 2, attributes};
    VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO, nullptr, 0,
                                              VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, VK_FALSE};
    // Viewport and scissor are fixed in the pipeline, as no dynamic state is declared; recordQuad
    // therefore never sets them.
    VkViewport viewport{0, 0, float(width_), float(height_), 0, 1};
    VkRect2D scissor{{0, 0}, {width_, height_}};
    VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO, nullptr, 0, 1,
                                         &viewport, 1, &scissor};
    VkPipelineRasterizationStateCreateInfo rs{};
    rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    // Without culling the winding of the strip's triangles does not matter.
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.lineWidth = 1;
    VkPipelineMultisampleStateCreateInfo ms{};
    ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    // Blending stays off, so the target receives the shader's output as it is, alpha included. The
    // write mask has to be set because a zero mask would store no channel.
    VkPipelineColorBlendAttachmentState blend{};
    blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                           VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo cb{};
    cb.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    cb.attachmentCount = 1;
    cb.pAttachments = &blend;
    // Fields left at zero select subpass 0 and no depth or dynamic state.
    VkGraphicsPipelineCreateInfo pi{};
    pi.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    pi.stageCount = 2;
    pi.pStages = stages;
    pi.pVertexInputState = &vi;
    pi.pInputAssemblyState = &ia;
    pi.pViewportState = &vp;
    pi.pRasterizationState = &rs;
    pi.pMultisampleState = &ms;
    pi.pColorBlendState = &cb;
    pi.layout = pipelineLayout_;
    pi.renderPass = pass_;
    VkPipeline pipeline = VK_NULL_HANDLE;
    return vkCreateGraphicsPipelines(dev_, VK_NULL_HANDLE, 1, &pi, nullptr, &pipeline) == VK_SUCCESS
               ? pipeline
               : VK_NULL_HANDLE;
  }

  // The first two are the target's size, the last two the picture size that setPlanes divides into
  // planes; they need not be equal.
  const uint32_t width_, height_, planeWidth_, planeHeight_;
  // Holds the instance and device to destroy; phy_ and dev_ are copies of its handles.
  RawDevice raw_;
  VkPhysicalDevice phy_ = VK_NULL_HANDLE;
  VkDevice dev_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  // The only command buffer, recorded anew by setPlanes, draw and frame. Each of them submits and
  // waits, so two recordings never overlap.
  VkCommandBuffer cmd_ = VK_NULL_HANDLE;
  std::unique_ptr<Vk::Texture> target_;
  VkRenderPass pass_ = VK_NULL_HANDLE;
  VkFramebuffer framebuffer_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout setLayout_ = VK_NULL_HANDLE;
  VkPipelineLayout pipelineLayout_ = VK_NULL_HANDLE;
  VkDescriptorPool descriptorPool_ = VK_NULL_HANDLE;
  VkDescriptorSet set_ = VK_NULL_HANDLE;
  std::unique_ptr<Vk::Buffer> vertices_, vertexBlock_, fragmentBlock_;
  // In the format's plane order, which is also the order frame expects its pointers in.
  std::vector<std::unique_ptr<Vk::Texture>> planes_;
  // Null until the first frame call; setPlanes and draw do not use it.
  std::unique_ptr<Vk::Buffer> staging_;
  // The modules and pipeline_ belong together: prepare sets all three and unprepare clears them.
  VkShaderModule vs_ = VK_NULL_HANDLE, fs_ = VK_NULL_HANDLE;
  VkPipeline pipeline_ = VK_NULL_HANDLE;
};

}  // namespace zel::test
