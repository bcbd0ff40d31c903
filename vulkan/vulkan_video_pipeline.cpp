// VulkanVideo's middle of a draw: the generator's colour pipeline as shader modules, the descriptor set,
// pipeline layout and graphics pipeline (with a pipeline cache kept per shader id), and the shader resources:
// transform, uniform block, plane textures and the quad's vertices.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "render/shader/uniform_node.h"
#include "vulkan/spirv_build.h"
#include "vulkan/vk_check.h"
#include "vulkan/vulkan_video_private.h"
#include "zel/log.h"

namespace zel::abi {

using Vk::logFailure;

namespace {

using Clock = std::chrono::steady_clock;

// Prepares what a draw needs before it is recorded: ensureShader turns the generator's output into
// two modules, ensurePipeline builds the layout, descriptor set and pipeline, and the remaining
// functions fill the buffers and descriptors the shaders read. The order matters, because
// rebuilding the shader or the layout goes through resetPipeline, which drops the descriptor set
// with the transform and uniform buffers, and these must then be filled again. shaderDirty,
// geometryDirty and descriptorsWritten record what is still up to date, so that unchanged state is
// not rebuilt.
unsigned long long microsecondsSince(Clock::time_point start) {
  return static_cast<unsigned long long>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
}

// format must hold exactly one conversion, for an unsigned long long. Text beyond 127 characters
// is cut off.
void logElapsed(const char* format, unsigned long long us, LogLevel level = LogLevel::Debug) {
  char line[128];
  std::snprintf(line, sizeof line, format, us);
  std::clog << level << line << std::endl;
}

// Makes a host-visible buffer, so that callers can fill it with write() and need no staging copy.
// Null when creation fails; the sizes are in bytes.
std::unique_ptr<Vk::Buffer> makeBuffer(VkPhysicalDevice phy, VkDevice dev, int32_t size, int32_t usage) {
  auto b = std::make_unique<Vk::Buffer>(phy, dev);
  b->size = size;
  b->usage = usage;
  b->memoryKind = Vk::Buffer::kHostVisible;
  if (!b->create()) return nullptr;
  return b;
}

// Points one uniform binding of the set at the whole buffer. Vulkan reads the structures during
// the update call, so they can live on the stack.
void writeBufferDescriptor(VkDevice dev, VkDescriptorSet set, uint32_t binding, VkBuffer buffer) {
  VkDescriptorBufferInfo info{buffer, 0, VK_WHOLE_SIZE};
  VkWriteDescriptorSet w{};
  w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  w.dstSet = set;
  w.dstBinding = binding;
  w.descriptorCount = 1;
  w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
  w.pBufferInfo = &info;
  vkUpdateDescriptorSets(dev, 1, &w, 0, nullptr);
}

}  // namespace

void VulkanVideo::setOutputColor(const ColorSpace& space, const HDRMetadata& hdr) {
  ShaderColor out;
  out.space = space;
  out.hdr = hdr;
  d->generator.setOutputColor(out);
  // The output colour shapes the generated shader, so it takes a rebuild, unlike the effects
  // below.
  d->shaderDirty = true;
}

// Leaves shaderDirty alone: the values reach the GPU through refreshUniforms without a new shader.
// values must hold three floats for ColorScale and ColorOffset, one for the other handled effects.
void VulkanVideo::setEffect(VideoEffect effect, const float* values) {
  if (!values) return;
  ShaderGenerator& g = d->generator;
  switch (effect) {
    case Brightness: g.setBrightness(values[0]); break;
    case Contrast: g.setContrast(values[0]); break;
    case Hue: g.setHue(values[0]); break;
    case Saturation: g.setSaturation(values[0]); break;
    case ColorScale: g.setColorScale(values[0], values[1], values[2]); break;
    case ColorOffset: g.setColorOffset(values[0], values[1], values[2]); break;
    default: break;
  }
}

// Makes both shader modules match the generator's state. They are kept while nothing is dirty;
// otherwise the SPIR-V comes from the generator's precompiled code, then from the store kept by
// shader id, and last from a fresh build. On false, shaderDirty or a missing module makes the next
// call try again.
bool VulkanVideo::Private::ensureShader() {
  bool rawChanged = false;
  generator.setRawMetadata(frame.rawMetadata(), &rawChanged);
  if (rawChanged) shaderDirty = true;
  const ShaderColor frameColor{color.cs, color.hdr, nullptr};
  // Passed on even when the modules are kept, so the generator knows the current frame's colour
  // for its uniforms.
  generator.setFrameColor(frameColor);
  if (!shaderDirty && vertexModule && fragmentModule) return true;
  // -1 means that no sampled format is known, as after a change of device; there is nothing to
  // generate a shader for.
  if (sampledFormat == -1) return false;
  {
    std::string text = "channel map: ";
    for (float v : channelMap) text += std::to_string(v) + " ";
    std::clog << LogLevel::Debug << text << std::endl;
    std::clog << LogLevel::Debug << "frame format: " << VideoFormat(static_cast<PixelFormat>(sampledFormat))
              << std::endl;
  }
  generator.setLanguage(ShaderLanguage::VulkanGLSL).setFormat(VideoFormat(static_cast<PixelFormat>(sampledFormat)));
  generator.setFrameColor(frameColor).setSignalPeak(signalPeak).setChannelMap(channelMap);
  generator.build();
  if (fragmentBuffer) fragmentBuffer->destroy();
  fragmentBuffer.reset();
  // ensurePipeline keeps an existing pipeline, so the one made from the old modules has to go or
  // it would still be drawn with. The wait inside also lets the GPU finish with it.
  resetPipeline();
  if (vertexModule) vkDestroyShaderModule(dev, vertexModule, nullptr);
  if (fragmentModule) vkDestroyShaderModule(dev, fragmentModule, nullptr);
  vertexModule = fragmentModule = VK_NULL_HANDLE;
  std::vector<uint32_t> builtinVertex, builtinFragment;
  std::string vertex, fragment;
  // The precompiled code comes as 32-bit words, while the strings hold raw bytes: 5 words become
  // 20 bytes.
  if (generator.precompiledSpirv(0, &builtinVertex) && generator.precompiledSpirv(1, &builtinFragment)) {
    vertex.assign(reinterpret_cast<const char*>(builtinVertex.data()), builtinVertex.size() * 4);
    fragment.assign(reinterpret_cast<const char*>(builtinFragment.data()), builtinFragment.size() * 4);
  } else if (!Vk::findSpirv(generator.id(), &vertex, &fragment)) {
    if (!Vk::buildSpirv(generator.id(), "#version 440\n" + generator.source(), 0x10000, 0x400000)) return false;
    // The build leaves its result in the store under the same id. Should nothing be found, the
    // strings stay empty and createShader returns null, which ends in false below.
    Vk::findSpirv(generator.id(), &vertex, &fragment);
  }
  const auto start = Clock::now();
  vertexModule = createShader(reinterpret_cast<const unsigned char*>(vertex.data()), vertex.size());
  fragmentModule = createShader(reinterpret_cast<const unsigned char*>(fragment.data()), fragment.size());
  logElapsed("spv to shader module elapsed: %lluus", microsecondsSince(start), LogLevel::All);
  // If just one module was made it stays in its member; the next call sees the other missing,
  // destroys the leftover and builds both again.
  if (!vertexModule || !fragmentModule) return false;
  shaderDirty = false;
  return true;
}

// SPIR-V is a stream of 32-bit words, and Vulkan requires a size that is a multiple of 4: 20 bytes
// pass, while 10 or 0 give a null module without calling the driver.
VkShaderModule VulkanVideo::Private::createShader(const unsigned char* code, size_t bytes) {
  if (!code || bytes < 4 || bytes % 4) return VK_NULL_HANDLE;
  VkShaderModuleCreateInfo smi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0, bytes,
                               reinterpret_cast<const uint32_t*>(code)};
  VkShaderModule sm = VK_NULL_HANDLE;
  if (const VkResult r = vkCreateShaderModule(dev, &smi, nullptr, &sm); r != VK_SUCCESS) {
    logFailure("vkCreateShaderModule(dev, &smi, nullptr, &sm)", r, 400,
               "VkShaderModule zel::abi::VulkanVideo::Private::createShader(const unsigned char*, size_t)");
    return VK_NULL_HANDLE;
  }
  return sm;
}

// Lays out one descriptor set: binding 0 is the vertex stage's transform, binding 1 the fragment
// stage's uniform block, and the textures follow from 2, so three textures take bindings 2 to 4.
// The pipeline layout is made last, so a null pipelineLayout tells ensurePipeline that an attempt
// stopped early; resetPipeline then frees the parts.
bool VulkanVideo::Private::createPipelieLayout(unsigned) {
  static const char* const kSig = "bool zel::abi::VulkanVideo::Private::createPipelieLayout(unsigned int)";
  const uint32_t count = static_cast<uint32_t>(textureCount);
  std::vector<VkDescriptorSetLayoutBinding> bindings(2 + count);
  for (uint32_t i = 0; i < bindings.size(); ++i) {
    bindings[i].binding = i;
    bindings[i].descriptorCount = 1;
    bindings[i].descriptorType = i < 2 ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    bindings[i].stageFlags = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
  }
  VkDescriptorSetLayoutCreateInfo dsLayoutInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0,
                                               static_cast<uint32_t>(bindings.size()), bindings.data()};
  if (const VkResult r = vkCreateDescriptorSetLayout(dev, &dsLayoutInfo, nullptr, &setLayout); r != VK_SUCCESS) {
    setLayout = VK_NULL_HANDLE;
    logFailure("vkCreateDescriptorSetLayout(dev, &dsLayoutInfo, nullptr, &desc_set_layout)", r, 561, kSig);
    return false;
  }
  // The two uniform entries add up to the two buffers of the set. A pool size of zero is not
  // allowed, hence at least one sampler even without textures.
  const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
                                        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
                                        {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, count ? count : 1}};
  VkDescriptorPoolCreateInfo descPoolInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr, 0, 1, 3, sizes};
  if (const VkResult r = vkCreateDescriptorPool(dev, &descPoolInfo, nullptr, &descriptorPool); r != VK_SUCCESS) {
    descriptorPool = VK_NULL_HANDLE;
    logFailure("vkCreateDescriptorPool(dev, &descPoolInfo, nullptr, &desc_pool)", r, 574, kSig);
    return false;
  }
  // A single set serves the draws; it is freed together with its pool.
  descriptorSets.assign(1, VK_NULL_HANDLE);
  VkDescriptorSetAllocateInfo setAllocInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, descriptorPool, 1,
                                           &setLayout};
  if (const VkResult r = vkAllocateDescriptorSets(dev, &setAllocInfo, &descriptorSets[0]); r != VK_SUCCESS) {
    descriptorSets.clear();
    logFailure("vkAllocateDescriptorSets(dev, &setAllocInfo, &desc_set[0])", r, 584, kSig);
    return false;
  }
  VkPipelineLayoutCreateInfo plinfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1, &setLayout, 0, nullptr};
  if (const VkResult r = vkCreatePipelineLayout(dev, &plinfo, nullptr, &pipelineLayout); r != VK_SUCCESS) {
    pipelineLayout = VK_NULL_HANDLE;
    logFailure("vkCreatePipelineLayout(dev, &plinfo, nullptr, &pipeline_layout)", r, 599, kSig);
    return false;
  }
  // Kept so that ensurePipeline notices when the number of textures no longer fits the layout.
  layoutTextureCount = textureCount;
  return true;
}

// Builds the pipeline from the current modules, render pass and blending, and keeps it while the
// texture count stays the same. Call it after ensureShader and before updateTransform and
// ensureUniformBuffer: those write into the descriptor set made here, and a reset in here would
// drop their buffers.
bool VulkanVideo::Private::ensurePipeline(unsigned) {
  static const char* const kSig = "bool zel::abi::VulkanVideo::Private::ensurePipeline(unsigned int)";
  // A texture more or fewer (the alpha layer came or went) needs a layout of that many samplers.
  if (pipeline && layoutTextureCount == textureCount) return true;
  // A layout left by an earlier failed attempt is made again whole.
  if (!pipelineLayout || pipeline) {
    resetPipeline();
    if (!createPipelieLayout(0)) return false;
  }
  const uint64_t key = generator.id();
  // Held to the end of the function, because the bytes are read as initial data here and may be
  // refilled after the pipeline is made.
  const std::lock_guard lock(cacheMutexes[key]);
  std::vector<uint8_t>& cache = cacheData[key];
  // Zero means that no bytes were kept for this shader id yet, which decides below whether the
  // driver's cache is read back.
  const size_t initialSize = cache.size();
  VkPipelineCacheCreateInfo pcinfo{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO, nullptr, 0, cache.size(),
                                   cache.empty() ? nullptr : cache.data()};
  if (const VkResult r = vkCreatePipelineCache(dev, &pcinfo, nullptr, &pipelineCache); r != VK_SUCCESS) {
    pipelineCache = VK_NULL_HANDLE;
    logFailure("vkCreatePipelineCache(dev, &pcinfo, nullptr, &pipeline_cache)", r, 772, kSig);
    return false;
  }
  VkPipelineShaderStageCreateInfo stages[2] = {};
  for (int i = 0; i < 2; ++i) {
    stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[i].stage = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[i].module = i == 0 ? vertexModule : fragmentModule;
    stages[i].pName = "main";
  }
  // A vertex is four floats, 16 bytes: the position at offset 0 and the texture coordinate at
  // offset 8. updateVertices writes its array in this layout.
  const VkVertexInputBindingDescription binding{0, 16, VK_VERTEX_INPUT_RATE_VERTEX};
  const VkVertexInputAttributeDescription attributes[2] = {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
                                                           {1, 0, VK_FORMAT_R32G32_SFLOAT, 8}};
  VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO, nullptr, 0, 1,
                                          &binding, 2, attributes};
  // A strip of four vertices gives the two triangles of the quad, which fixes the corner order in
  // updateVertices.
  VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO, nullptr, 0,
                                            VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, VK_FALSE};
  // The viewport and scissor pointers are null because both are dynamic states; they have to be
  // set in the command buffer before the draw.
  VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO, nullptr, 0, 1, nullptr, 1,
                                       nullptr};
  VkPipelineRasterizationStateCreateInfo rs{};
  rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  rs.polygonMode = VK_POLYGON_MODE_FILL;
  // A point map with swapped edges mirrors the quad and turns its winding round; without culling
  // it is still drawn.
  rs.cullMode = VK_CULL_MODE_NONE;
  rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  rs.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo ms{};
  ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState blend{};
  blend.colorWriteMask =
      VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  // Blends colour that is not premultiplied: a source of 1.0 with alpha 0.25 over 0.2 gives 0.25 +
  // 0.15 = 0.4. The alpha factors gather coverage instead: source 0.5 over target 0.5 gives 0.5 *
  // 0.5 + 0.5 = 0.75.
  if (alphaBlending) {
    blend.blendEnable = VK_TRUE;
    blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
    blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    blend.colorBlendOp = VK_BLEND_OP_ADD;
    blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    blend.alphaBlendOp = VK_BLEND_OP_ADD;
  }
  VkPipelineColorBlendStateCreateInfo cb{};
  cb.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  cb.attachmentCount = 1;
  cb.pAttachments = &blend;
  const VkDynamicState dynamicStates[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO, nullptr, 0, 2,
                                      dynamicStates};
  VkGraphicsPipelineCreateInfo pinfo{};
  pinfo.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  pinfo.stageCount = 2;
  pinfo.pStages = stages;
  pinfo.pVertexInputState = &vi;
  pinfo.pInputAssemblyState = &ia;
  pinfo.pViewportState = &vp;
  pinfo.pRasterizationState = &rs;
  pinfo.pMultisampleState = &ms;
  pinfo.pColorBlendState = &cb;
  pinfo.pDynamicState = &ds;
  pinfo.layout = pipelineLayout;
  // Vulkan lets the pipeline be used only in render passes compatible with this one.
  pinfo.renderPass = renderPass;
  pinfo.subpass = 0;
  pinfo.basePipelineIndex = -1;
  const auto start = Clock::now();
  if (const VkResult r = vkCreateGraphicsPipelines(dev, pipelineCache, 1, &pinfo, nullptr, &pipeline);
      r != VK_SUCCESS) {
    pipeline = VK_NULL_HANDLE;
    logFailure("vkCreateGraphicsPipelines(dev, pipeline_cache, 1, &pinfo, nullptr, &pipeline)", r, 882, kSig);
    return false;
  }
  {
    char line[160];
    std::snprintf(line, sizeof line, "create pipeline elapsed: %lluus, cache %#llX size: %lu", microsecondsSince(start),
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pipelineCache)),
                  static_cast<unsigned long>(initialSize));
    std::clog << LogLevel::Debug << line << std::endl;
  }
  // The pipeline was made with kept bytes, so there is no need to fetch them again; the read-back
  // below runs for the first pipeline of a shader id.
  if (initialSize) return true;
  const auto readStart = Clock::now();
  size_t cache_size = 0;
  // The first call asks for the size alone, the second fetches the data.
  if (const VkResult r = vkGetPipelineCacheData(dev, pipelineCache, &cache_size, nullptr); r != VK_SUCCESS) {
    logFailure("vkGetPipelineCacheData(dev, pipeline_cache, &cache_size, nullptr)", r, 889, kSig);
    return false;
  }
  cache.resize(cache_size);
  if (const VkResult r = vkGetPipelineCacheData(dev, pipelineCache, &cache_size, cache.data()); r != VK_SUCCESS) {
    // Without this the zero-filled bytes would serve as initial data for the next pipeline of this
    // shader.
    cache.clear();
    logFailure("vkGetPipelineCacheData(dev, pipeline_cache, &cache_size, &cache[0])", r, 891, kSig);
    return false;
  }
  // The second call may write fewer bytes than announced, so the vector is trimmed to what was
  // written.
  cache.resize(cache_size);
  logElapsed("get pipeline cache elapsed: %lluus", microsecondsSince(readStart));
  return true;
}

// Drops the pipeline with everything tied to its descriptor set. The device is idled first, since
// submitted command buffers may still use these objects. The shader modules, textures and vertex
// buffer are kept.
void VulkanVideo::Private::resetPipeline() {
  if (!dev) return;
  if (const VkResult r = vkDeviceWaitIdle(dev); r != VK_SUCCESS)
    logFailure("vkDeviceWaitIdle(dev)", r, 124, "void zel::abi::VulkanVideo::Private::resetPipeline()");
  if (pipeline) vkDestroyPipeline(dev, pipeline, nullptr);
  if (pipelineLayout) vkDestroyPipelineLayout(dev, pipelineLayout, nullptr);
  if (pipelineCache) vkDestroyPipelineCache(dev, pipelineCache, nullptr);
  if (setLayout) vkDestroyDescriptorSetLayout(dev, setLayout, nullptr);
  if (descriptorPool) vkDestroyDescriptorPool(dev, descriptorPool, nullptr);
  pipeline = VK_NULL_HANDLE;
  pipelineLayout = VK_NULL_HANDLE;
  pipelineCache = VK_NULL_HANDLE;
  setLayout = VK_NULL_HANDLE;
  descriptorPool = VK_NULL_HANDLE;
  // The sets themselves went with the pool; these are just their handles.
  descriptorSets.clear();
  // With the buffers gone, updateTransform and ensureUniformBuffer make them again and bind them
  // to the new set, even when their contents have not changed.
  for (auto* b : {&transformBuffer, &fragmentBuffer}) {
    if (*b) (*b)->destroy();
    b->reset();
  }
  // Lets updateTextureDescriptors write the textures into the next set.
  descriptorsWritten = 0;
}

// Brings the transform buffer up to date and binds it at binding 0; a null matrix stands for the
// identity. The matrix is 16 floats, which is the 64 bytes used below.
bool VulkanVideo::Private::updateTransform(const float* matrix) {
  static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  if (!matrix) matrix = kIdentity;
  // The matrix's values decide, not its address: a renderer keeps one block whose content changes.
  if (transformBuffer && std::memcmp(matrix, transform, sizeof transform) == 0) return true;
  if (!transformBuffer) {
    transformBuffer = makeBuffer(phy, dev, 64, Vk::Buffer::Uniform);
    if (!transformBuffer) return false;
  }
  if (!transformBuffer->write(matrix, 0, 64)) return false;
  // Remembered after the write has succeeded, so a failed write is not mistaken for a matrix
  // already in the buffer.
  std::memcpy(transform, matrix, sizeof transform);
  for (VkDescriptorSet set : descriptorSets) writeBufferDescriptor(dev, set, 0, transformBuffer->handle());
  return true;
}

// Makes the fragment stage's uniform block once per descriptor set. uniformHost stays behind as
// the host copy that refreshUniforms edits. An empty block counts as failure.
bool VulkanVideo::Private::ensureUniformBuffer() {
  if (fragmentBuffer) return true;
  uniformHost = generator.uniformData(UniformLayout::Std140);
  if (uniformHost.empty()) return false;
  fragmentBuffer = makeBuffer(phy, dev, static_cast<int32_t>(uniformHost.size()), Vk::Buffer::Uniform);
  if (!fragmentBuffer) return false;
  if (!fragmentBuffer->write(uniformHost.data())) return false;
  for (VkDescriptorSet set : descriptorSets) writeBufferDescriptor(dev, set, 1, fragmentBuffer->handle());
  // The new set needs its textures as well; the call does nothing if they were already written.
  updateTextureDescriptors();
  return true;
}

// Carries changed uniform values to the GPU: the generator hands over runs of nodes, each node
// writes itself into uniformHost, and the whole block is then copied once. Before
// ensureUniformBuffer has made the buffer there is nothing to do.
void VulkanVideo::Private::refreshUniforms() {
  if (!fragmentBuffer) return;
  const bool changed = generator.updateUniforms([this](const UniformNode* first, int count) {
    for (int i = 0; i < count; ++i) first[i].write(uniformHost.data());
    return true;
  });
  if (changed) fragmentBuffer->write(uniformHost.data());
}

void VulkanVideo::Private::updateTextureDescriptors() {
  // Tested before the flag is taken; otherwise a call made too early would use it up and the later
  // set would stay without textures.
  if (descriptorSets.empty()) return;
  // The exchange lets one call through after each reset to 0, so an unchanged set is not written
  // again for each draw.
  if (descriptorsWritten.exchange(1) != 0) return;
  std::vector<VkDescriptorImageInfo> images;
  // The layout named here has to be the one the image is in when it is sampled; copyFromStage
  // leaves its image in it.
  for (const auto& t : textures) images.push_back({t->sampler(), t->view(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL});
  // The layout was made for textureCount samplers; never write past it.
  images.resize(std::min(images.size(), static_cast<size_t>(textureCount)));
  for (VkDescriptorSet set : descriptorSets) {
    std::vector<VkWriteDescriptorSet> writes(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
      writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
      writes[i].dstSet = set;
      // Bindings 0 and 1 are the uniform buffers, so texture 0 goes to binding 2.
      writes[i].dstBinding = static_cast<uint32_t>(2 + i);
      writes[i].descriptorCount = 1;
      writes[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      // Points into images, which must not be resized from here until the update call.
      writes[i].pImageInfo = &images[i];
    }
    if (!writes.empty()) vkUpdateDescriptorSets(dev, static_cast<uint32_t>(writes.size()), writes.data(), 0, nullptr);
  }
}

// Writes four vertices of x, y, u, v, and is skipped while geometryDirty is false and the buffer
// exists. The texture coordinates are scaled by texScaleX and texScaleY.
bool VulkanVideo::Private::updateVertices() {
  if (!geometryDirty && vertexBuffer) return true;
  const float sx = texScaleX, sy = texScaleY;
  float v[16];
  if (!pointMap) {
    // The same result as a point map that covers the whole video and the whole view: left bottom,
    // left top, right bottom, right top.
    const float quad[16] = {-1, 1, 0, sy, -1, -1, 0, 0, 1, 1, sx, sy, 1, -1, sx, 0};
    std::memcpy(v, quad, sizeof v);
  } else {
    const float* p = pointMap;
    // Corners: view (left, bottom), (left, top), (right, bottom), (right, top) with the same video corners.
    const float view[4][2] = {{p[2], p[7]}, {p[2], p[3]}, {p[6], p[7]}, {p[6], p[3]}};
    const float video[4][2] = {{p[0], p[5]}, {p[0], p[1]}, {p[4], p[5]}, {p[4], p[1]}};
    for (int i = 0; i < 4; ++i) {
      // Maps 0..1 to the clip range -1..1: a view from 0.25 to 0.75 spans x from -0.5 to 0.5.
      // Vulkan's y points down, so the view's top, 0, becomes -1.
      v[i * 4 + 0] = 2 * view[i][0] - 1;
      v[i * 4 + 1] = 2 * view[i][1] - 1;
      v[i * 4 + 2] = video[i][0] * sx;
      v[i * 4 + 3] = video[i][1] * sy;
    }
  }
  if (!vertexBuffer) {
    // Four vertices of 16 bytes. resetPipeline leaves this buffer alone, as no descriptor refers
    // to it.
    vertexBuffer = makeBuffer(phy, dev, 64, Vk::Buffer::Vertex);
    if (!vertexBuffer) return false;
  }
  if (!vertexBuffer->write(v, 0, 64)) return false;
  // Cleared after a successful write, so a failed one is repeated at the next draw.
  geometryDirty = false;
  return true;
}

}  // namespace zel::abi
