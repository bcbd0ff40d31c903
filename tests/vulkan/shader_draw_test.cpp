// Drawing with the shaders the library gets. Every built-in shader draws what the same generated text compiled
// at run time draws: each stored id's pair (built-in vertex and fragment) and the run-time pair (shaderc
// through the shim) draw one quad over the same planes with the same uniform block on the device this machine
// has (lavapipe here); the pictures must agree within rounding. And the SPIR-V an application's builder
// returns (glslangValidator's, made by the build) is kept as given and draws the expected picture, on both
// builds. The shaderc module and the builder option are fixed per process, so each case runs in a child.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/vulkan_driver_pin.h"
#include "tests/vulkan/blob_cases.h"
#include "tests/vulkan/vulkan_test_support.h"
#include "vulkan/builtin_shaders.h"
#include "vulkan/spirv_build.h"
#include "vulkan/vk_buffer.h"
#include "vulkan/vk_formats.h"
#include "vulkan/vk_helpers.h"
#include "vulkan/vk_texture.h"
#include "zel/global_option.h"

namespace zel {
namespace {

constexpr uint32_t kSize = 24;         // the picture's width and height
constexpr uint32_t kPlaneSize = 16;    // every plane's width and height: sampling is by normalised coordinates
constexpr int kTextureBindings = 4;    // u_Texture0..3 at bindings 2..5
constexpr int kFragmentBlockBytes = 4096;

// One device and the objects every draw shares: a render target with its host copy, the render pass and
// framebuffer, the descriptor set layout, the pipeline layout and the vertex and uniform buffers.
// Threads: the test's own thread. Ownership: all of it, destroyed with the object.
class QuadDrawer {
 public:
  bool init() {
    raw_ = test::makeRawDevice();
    if (!raw_.device) return false;
    dev_ = raw_.device;
    phy_ = raw_.physicalDevice;
    vkGetDeviceQueue(dev_, 0, 0, &queue_);
    VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr,
                               VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT, 0};
    if (vkCreateCommandPool(dev_, &pi, nullptr, &pool_) != VK_SUCCESS) return false;
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool_,
                                   VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    if (vkAllocateCommandBuffers(dev_, &ai, &cmd_) != VK_SUCCESS) return false;
    target_ = std::make_unique<Vk::Texture>(phy_, dev_);
    target_->format = VK_FORMAT_R8G8B8A8_UNORM;
    target_->width = target_->height = kSize;
    target_->stride = kSize * 4;
    if (!target_->initRenderTarget()) return false;
    pass_ = Vk::create_default_renderpass(dev_, target_->format, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                          VK_ATTACHMENT_LOAD_OP_CLEAR);
    if (!pass_) return false;
    VkImageView view = target_->view();
    VkFramebufferCreateInfo fi{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO, nullptr, 0, pass_, 1, &view, kSize, kSize, 1};
    if (vkCreateFramebuffer(dev_, &fi, nullptr, &framebuffer_) != VK_SUCCESS) return false;
    VkDescriptorSetLayoutBinding bindings[2 + kTextureBindings] = {};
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
    VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2},
                                    {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kTextureBindings}};
    VkDescriptorPoolCreateInfo dpi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr, 0, 1, 2, sizes};
    if (vkCreateDescriptorPool(dev_, &dpi, nullptr, &descriptorPool_) != VK_SUCCESS) return false;
    VkDescriptorSetAllocateInfo si{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, descriptorPool_, 1,
                                   &setLayout_};
    if (vkAllocateDescriptorSets(dev_, &si, &set_) != VK_SUCCESS) return false;
    // A quad over the whole target: position (x, y, 0, 1) and texture coordinate, drawn as a strip.
    const float quad[] = {-1, -1, 0, 1, 0, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0, 1, 0, 1, 1, 1, 0, 1, 1, 1};
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    return makeBuffer(vertices_, Vk::Buffer::Vertex, quad, sizeof quad) &&
           makeBuffer(vertexBlock_, Vk::Buffer::Uniform, identity, sizeof identity) &&
           makeBuffer(fragmentBlock_, Vk::Buffer::Uniform, nullptr, kFragmentBlockBytes);
  }

  ~QuadDrawer() {
    if (!dev_) {
      destroyInstance();
      return;
    }
    vkDeviceWaitIdle(dev_);
    for (auto& t : planes_) t->destroy();
    for (Vk::Buffer* b : {vertices_.get(), vertexBlock_.get(), fragmentBlock_.get()})
      if (b) b->destroy();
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
    vkDeviceWaitIdle(dev_);
    for (auto& t : planes_) t->destroy();
    planes_.clear();
    VkFormat formats[4] = {};
    float channelMap[16];
    const int count = Vk::plane_formats(phy_, format, formats, channelMap);
    if (count <= 0) return false;
    if (!begin()) return false;
    for (int p = 0; p < count; ++p) {
      auto t = std::make_unique<Vk::Texture>(phy_, dev_);
      t->format = formats[p];
      t->width = t->height = kPlaneSize;
      t->stride = static_cast<int32_t>(kPlaneSize) * Vk::bytes_per_texel(formats[p]);
      if (!t->initShaderResource()) return false;
      std::vector<uint8_t> bytes(static_cast<size_t>(t->stageSize()));
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + p * 91 + (i / 7) * 5);
      if (!t->upload(bytes.data(), bytes.size()) || !t->copyFromStage(cmd_)) return false;
      planes_.push_back(std::move(t));
    }
    if (!submitAndWait()) return false;
    VkDescriptorBufferInfo blocks[2] = {{vertexBlock_->handle(), 0, VK_WHOLE_SIZE},
                                        {fragmentBlock_->handle(), 0, VK_WHOLE_SIZE}};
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
      images[i - 2] = {t.sampler(), t.view(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
      writes[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      writes[i].pImageInfo = &images[i - 2];
    }
    vkUpdateDescriptorSets(dev_, 2 + kTextureBindings, writes, 0, nullptr);
    return true;
  }

  bool setFragmentBlock(const std::vector<uint8_t>& bytes) {
    if (bytes.size() > static_cast<size_t>(kFragmentBlockBytes)) return false;
    std::vector<uint8_t> block(kFragmentBlockBytes, 0);
    std::copy(bytes.begin(), bytes.end(), block.begin());
    return fragmentBlock_->write(block.data());
  }

  // Draws the quad with one shader pair; the RGBA bytes of the picture, empty on failure.
  std::vector<uint8_t> draw(const std::string& vertexSpirv, const std::string& fragmentSpirv) {
    VkShaderModule vs = module(vertexSpirv), fs = module(fragmentSpirv);
    VkPipeline pipeline = vs && fs ? makePipeline(vs, fs) : VK_NULL_HANDLE;
    std::vector<uint8_t> pixels;
    if (pipeline && begin()) {
      VkClearValue clear{};
      VkRenderPassBeginInfo rb{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, pass_, framebuffer_,
                               {{0, 0}, {kSize, kSize}}, 1, &clear};
      vkCmdBeginRenderPass(cmd_, &rb, VK_SUBPASS_CONTENTS_INLINE);
      vkCmdBindPipeline(cmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
      vkCmdBindDescriptorSets(cmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelineLayout_, 0, 1, &set_, 0, nullptr);
      VkBuffer vb = vertices_->handle();
      VkDeviceSize offset = 0;
      vkCmdBindVertexBuffers(cmd_, 0, 1, &vb, &offset);
      vkCmdDraw(cmd_, 4, 1, 0, 0);
      vkCmdEndRenderPass(cmd_);
      std::unique_ptr<Vk::Texture> host(target_->copyForHostRead(cmd_));
      if (host && submitAndWait()) {
        pixels.resize(kSize * kSize * 4);
        if (!host->copyToHost(pixels.data(), kSize * 4)) pixels.clear();
      }
      if (host) host->destroy();
    }
    if (pipeline) vkDestroyPipeline(dev_, pipeline, nullptr);
    if (vs) vkDestroyShaderModule(dev_, vs, nullptr);
    if (fs) vkDestroyShaderModule(dev_, fs, nullptr);
    return pixels;
  }

 private:
  void destroyInstance() {
    if (raw_.instance) vkDestroyInstance(raw_.instance, nullptr);
  }

  bool makeBuffer(std::unique_ptr<Vk::Buffer>& buffer, int32_t usage, const void* data, size_t size) {
    buffer = std::make_unique<Vk::Buffer>(phy_, dev_);
    buffer->size = static_cast<int32_t>(size);
    buffer->usage = usage;
    return buffer->create() && (!data || buffer->write(data));
  }

  bool begin() { return test::beginOneTimeCommands(cmd_); }
  bool submitAndWait() { return test::submitAndWait(queue_, cmd_); }

  VkShaderModule module(const std::string& spirv) {
    if (spirv.empty() || spirv.size() % 4) return VK_NULL_HANDLE;
    VkShaderModuleCreateInfo mi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0, spirv.size(),
                                reinterpret_cast<const uint32_t*>(spirv.data())};
    VkShaderModule m = VK_NULL_HANDLE;
    return vkCreateShaderModule(dev_, &mi, nullptr, &m) == VK_SUCCESS ? m : VK_NULL_HANDLE;
  }

  VkPipeline makePipeline(VkShaderModule vs, VkShaderModule fs) {
    VkPipelineShaderStageCreateInfo stages[2] = {};
    for (int i = 0; i < 2; ++i) {
      stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
      stages[i].stage = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
      stages[i].module = i == 0 ? vs : fs;
      stages[i].pName = "main";
    }
    VkVertexInputBindingDescription binding{0, 6 * sizeof(float), VK_VERTEX_INPUT_RATE_VERTEX};
    VkVertexInputAttributeDescription attributes[2] = {{0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
                                                       {1, 0, VK_FORMAT_R32G32_SFLOAT, 4 * sizeof(float)}};
    VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO, nullptr, 0, 1,
                                            &binding, 2, attributes};
    VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO, nullptr, 0,
                                              VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, VK_FALSE};
    VkViewport viewport{0, 0, float(kSize), float(kSize), 0, 1};
    VkRect2D scissor{{0, 0}, {kSize, kSize}};
    VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO, nullptr, 0, 1,
                                         &viewport, 1, &scissor};
    VkPipelineRasterizationStateCreateInfo rs{};
    rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.lineWidth = 1;
    VkPipelineMultisampleStateCreateInfo ms{};
    ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState blend{};
    blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                           VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo cb{};
    cb.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    cb.attachmentCount = 1;
    cb.pAttachments = &blend;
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

  test::RawDevice raw_;
  VkPhysicalDevice phy_ = VK_NULL_HANDLE;
  VkDevice dev_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer cmd_ = VK_NULL_HANDLE;
  std::unique_ptr<Vk::Texture> target_;
  VkRenderPass pass_ = VK_NULL_HANDLE;
  VkFramebuffer framebuffer_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout setLayout_ = VK_NULL_HANDLE;
  VkPipelineLayout pipelineLayout_ = VK_NULL_HANDLE;
  VkDescriptorPool descriptorPool_ = VK_NULL_HANDLE;
  VkDescriptorSet set_ = VK_NULL_HANDLE;
  std::unique_ptr<Vk::Buffer> vertices_, vertexBlock_, fragmentBlock_;
  std::vector<std::unique_ptr<Vk::Texture>> planes_;
};

std::string bytesOf(const uint8_t* data, size_t size) { return std::string(reinterpret_cast<const char*>(data), size); }

// Draws every stored case with its built-in pair and, unless ZEL_TEST_BUILTIN_ONLY is set, with its
// run-time pair; prints how many drew, the ids that differ, the largest difference and how many built-in
// pictures were one flat colour.
TEST(ShaderDrawChild, DISABLED_BuiltinAgainstRuntime) {
  test::pinVulkanDriver();
  const bool compare = !std::getenv("ZEL_TEST_BUILTIN_ONLY");
  QuadDrawer drawer;
  if (!drawer.init()) {
    test::printChildValue("drawn", "no device");
    return;
  }
  const uint8_t* data = nullptr;
  const std::string builtinVertex = bytesOf(data, Vk::precompiledVertexShader(&data));
  int drawn = 0, flat = 0, largest = 0;
  std::string differing;
  for (const test::FrameSetup& c : test::blobCases()) {
    ShaderGenerator g;
    test::setUp(g, c);
    char id[24];
    std::snprintf(id, sizeof id, "%llx", static_cast<unsigned long long>(g.id()));
    if (!drawer.setPlanes(c.format) || !drawer.setFragmentBlock(g.uniformData(UniformLayout::Std140))) {
      differing += std::string(id) + "(no planes) ";
      continue;
    }
    std::vector<uint8_t> runtime;
    if (compare) {
      std::string vertex, fragment;
      if (!Vk::buildSpirv(g.id(), "#version 440\n" + g.source(), 0x10000, 0x400000) ||
          !Vk::findSpirv(g.id(), &vertex, &fragment)) {
        differing += std::string(id) + "(no run-time pair) ";
        continue;
      }
      runtime = drawer.draw(vertex, fragment);
    }
    data = nullptr;
    const std::string builtinFragment = bytesOf(data, Vk::precompiledFragmentShader(g.id(), &data));
    const std::vector<uint8_t> builtin = drawer.draw(builtinVertex, builtinFragment);
    if (builtin.empty() || (compare && runtime.size() != builtin.size())) {
      differing += std::string(id) + "(not drawn) ";
      continue;
    }
    ++drawn;
    int diff = 0;
    for (size_t i = 0; i < runtime.size(); ++i) diff = std::max(diff, std::abs(runtime[i] - builtin[i]));
    largest = std::max(largest, diff);
    if (diff > 2) differing += std::string(id) + " ";
    bool same = true;
    for (size_t i = 4; i < builtin.size() && same; ++i) same = builtin[i] == builtin[i % 4];
    flat += same;
  }
  test::printChildValue("drawn", std::to_string(drawn));
  test::printChildValue("differing", differing);
  test::printChildValue("largest", std::to_string(largest));
  test::printChildValue("flat", std::to_string(flat));
}

void expectEveryIdDrawn(const test::ChildResult& r) {
  EXPECT_EQ(test::childValue(r.output, "drawn"), std::to_string(test::kStoredIds)) << r.output;
  EXPECT_EQ(test::childValue(r.output, "differing"), "");
  EXPECT_EQ(test::childValue(r.output, "flat"), "0") << "a picture of one colour shows nothing of the planes";
}

// Where there is no shaderc (the Windows build), every built-in pair still makes a pipeline and draws the
// planes: the blobs' own decoders give the device valid modules.
TEST(ShaderDraw, EveryBuiltinShaderDrawsWithoutShaderc) {
#ifdef ZEL_TEST_SHADERC_SHIM
  GTEST_SKIP() << "this build compares the built-in shaders with shaderc's (the next test)";
#else
  if (!vulkanLoaded()) GTEST_SKIP() << "no Vulkan loader";
  const test::ChildResult r =
      test::runTestInChild("ShaderDrawChild.DISABLED_BuiltinAgainstRuntime", {{"ZEL_TEST_BUILTIN_ONLY", "1"}});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  if (test::childValue(r.output, "drawn") == "no device") GTEST_SKIP() << "no Vulkan device here";
  expectEveryIdDrawn(r);
#endif
}

TEST(ShaderDraw, EveryBuiltinShaderDrawsLikeItsRuntimeCompilation) {
#ifndef ZEL_TEST_SHADERC_SHIM
  GTEST_SKIP() << "no shaderc in this build (the Linux build makes a shim)";
#else
  if (!vulkanLoaded()) GTEST_SKIP() << "no Vulkan loader";
  const test::ChildResult r = test::runTestInChild("ShaderDrawChild.DISABLED_BuiltinAgainstRuntime",
                                                   {{"SHADERC_LIB", ZEL_TEST_SHADERC_SHIM}});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  if (test::childValue(r.output, "drawn") == "no device") GTEST_SKIP() << "no Vulkan device here";
  expectEveryIdDrawn(r);
  std::printf("largest difference: %s\n", test::childValue(r.output, "largest").c_str());
#endif
}

// The application's builder of the builder case: hands out the build's SPIR-V of the quad text per stage and
// notes whether it was called with that text and the stage's macros.
std::string gBuilderText;
std::string gBuilderStages[2];
bool gBuilderCalledRight = true;

const void* fileBuilder(const char* source, const char* const* macros, int stage, int32_t* byteCount, int32_t) {
  const bool vertexMacros = macros && macros[0] && std::strcmp(macros[0], "GLSL_STAGE_VERTEX") == 0;
  gBuilderCalledRight = gBuilderCalledRight && source && gBuilderText == source &&
                        (stage == 0 ? vertexMacros : stage == 1 && !macros);
  if (stage != 0 && stage != 1) return nullptr;
  *byteCount = static_cast<int32_t>(gBuilderStages[stage].size());
  return gBuilderStages[stage].data();
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds the quad text through the builder and draws it; prints what was built, whether the cached bytes are
// the builder's, and the largest difference from the expected picture (or that there is no device).
TEST(ShaderDrawChild, DISABLED_BuilderPair) {
#if defined(ZEL_TEST_BUILDER_TEXT) && defined(ZEL_TEST_BUILDER_SPIRV_DIR)
  gBuilderText = fileBytes(ZEL_TEST_BUILDER_TEXT);
  gBuilderStages[0] = fileBytes(std::string(ZEL_TEST_BUILDER_SPIRV_DIR) + "/vertex.spv");
  gBuilderStages[1] = fileBytes(std::string(ZEL_TEST_BUILDER_SPIRV_DIR) + "/fragment.spv");
#endif
  if (gBuilderText.empty() || gBuilderStages[0].empty() || gBuilderStages[1].empty()) {
    test::printChildValue("built", "no files");
    return;
  }
  abi::SetGlobalOption("shader.builder", reinterpret_cast<void*>(&fileBuilder));
  const uint64_t id = 0x5151;
  test::printChildValue("built", Vk::buildSpirv(id, gBuilderText, 0x10000, 0x400000) ? "1" : "0");
  std::string vertex, fragment;
  const bool found = Vk::findSpirv(id, &vertex, &fragment);
  test::printChildValue("bytes", found && vertex == gBuilderStages[0] && fragment == gBuilderStages[1] ? "1" : "0");
  test::printChildValue("called", gBuilderCalledRight ? "1" : "0");
  test::pinVulkanDriver();
  QuadDrawer drawer;
  if (!drawer.init()) {
    test::printChildValue("drawn", "no device");
    return;
  }
  // The colour matrix swaps red and green: the picture shows the block was read.
  const float swap[16] = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::vector<uint8_t> block(sizeof swap);
  std::memcpy(block.data(), swap, sizeof swap);
  if (!drawer.setPlanes(abi::rgba) || !drawer.setFragmentBlock(block)) {
    test::printChildValue("drawn", "no planes");
    return;
  }
  const std::vector<uint8_t> pixels = drawer.draw(vertex, fragment);
  if (pixels.empty()) {
    test::printChildValue("drawn", "0");
    return;
  }
  int largest = 0;
  for (uint32_t y = 0; y < kSize; ++y)
    for (uint32_t x = 0; x < kSize; ++x) {
      const int expected[4] = {int((y + 0.5) / kSize * 255 + 0.5), int((x + 0.5) / kSize * 255 + 0.5), 64, 255};
      for (int c = 0; c < 4; ++c) largest = std::max(largest, std::abs(pixels[(y * kSize + x) * 4 + c] - expected[c]));
    }
  test::printChildValue("drawn", "1");
  test::printChildValue("largest", std::to_string(largest));
}

// The builder path is the one way a generated shader gets SPIR-V where there is no shaderc (Windows): what it
// returns is cached as it stands and draws; without a Vulkan device only the building is checked.
TEST(ShaderDraw, TheBuildersSpirvIsKeptAndDraws) {
  const std::string noShaderc = test::testProgramDirectory() + "no-such-shaderc.so";
  const test::ChildResult r = test::runTestInChild("ShaderDrawChild.DISABLED_BuilderPair", {{"SHADERC_LIB", noShaderc}});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  if (test::childValue(r.output, "built") == "no files") GTEST_SKIP() << "no glslangValidator when this was built";
  EXPECT_EQ(test::childValue(r.output, "built"), "1") << r.output;
  EXPECT_EQ(test::childValue(r.output, "bytes"), "1");
  EXPECT_EQ(test::childValue(r.output, "called"), "1");
  const std::string drawn = test::childValue(r.output, "drawn");
  if (drawn == "no device") {
    std::printf("no Vulkan device here: the builder's SPIR-V was built and cached, not drawn\n");
    return;
  }
  ASSERT_EQ(drawn, "1") << r.output;
  EXPECT_LE(std::stoi(test::childValue(r.output, "largest")), 1);
}

}  // namespace
}  // namespace zel
