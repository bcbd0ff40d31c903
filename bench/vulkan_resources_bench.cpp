// Vulkan resources and shader code, in one run on the software driver:
//  - a usable shader pair for one id: unpacking the built-in blobs, against shaderc through SHADERC_LIB (when
//    set: the Linux build's tests/shaderc/libshaderc_shared.so.1) and against two glslangValidator runs;
//  - a 1080p yuv420p upload through Vk::Texture (upload, copyFromStage, submit, wait) against raw Vulkan
//    calls doing the same on images and buffers of the bench's own (goal <= 1.1x).
// Prints the figures, asserts nothing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/median.h"
#include "render/shader/shader_generator.h"
#include "tests/render/shader_cases.h"
#include "tests/vulkan/spirv_tools.h"
#include "tests/vulkan/vulkan_test_support.h"
#include "vulkan/shader_blob_table.h"
#include "vulkan/shader_blobs.h"
#include "vulkan/spirv_build.h"
#include "vulkan/vk_formats.h"
#include "vulkan/vk_helpers.h"
#include "vulkan/vk_texture.h"

namespace {

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Compares three ways to get a usable vertex and fragment pair, each as milliseconds per pair,
// with the blob unpack as the base of the ratios. It needs no Vulkan device.
void shaderPair() {
  const Vk::StoredShaderBlob& frag = Vk::kFragmentShaderBlobs[0];
  const int rounds = 200;
  auto start = Clock::now();
  // Summing the sizes uses every unpacked result; divided by the rounds, it prints the size of one
  // pair.
  size_t bytes = 0;
  for (int i = 0; i < rounds; ++i)
    bytes += Vk::loadShaderBlob(Vk::kVertexShaderBlob.data, Vk::kVertexShaderBlob.size).size() +
             Vk::loadShaderBlob(frag.data, frag.size).size();
  const double unpack = msSince(start) / rounds;
  std::printf("shader pair, blob unpack: %.3f ms (%zu bytes)\n", unpack, bytes / rounds);
  zel::ShaderGenerator g;
  zel::test::FrameSetup s{zel::abi::nv12, zel::test::sdr709()};
  s.language = zel::ShaderLanguage::VulkanGLSL;
  zel::test::setUp(g, s);
  // The generated source carries no version line for this use, so it is put in front; the same
  // text then serves both compilers below.
  const std::string text = "#version 440\n" + g.source();
  if (std::getenv("SHADERC_LIB")) {
    start = Clock::now();
    // The first build is timed alone because it also pays for loading the library; the average
    // below comes from later builds only.
    const bool ok = Vk::buildSpirv(1, text, 0x10000, 0x400000);
    const double first = msSince(start);
    start = Clock::now();
    // Each round passes an id not used before, 2 to 6 after the 1 above, so no call repeats an
    // earlier one.
    for (int i = 0; i < 5; ++i) Vk::buildSpirv(2 + i, text, 0x10000, 0x400000);
    const double shaderc = msSince(start) / 5;
    std::printf("shader pair, shaderc: %s %.2f ms (first, with the load %.2f ms), ratio to unpack %.0fx\n",
                ok ? "ok" : "FAILED", shaderc, first, shaderc / unpack);
  } else {
    std::printf("shader pair, shaderc: SHADERC_LIB not set, skipped\n");
  }
  if (zel::test::glslangAvailable()) {
    std::vector<uint32_t> w;
    start = Clock::now();
    // One round compiles the text twice, once per stage, so dividing by 3 gives the time of a
    // whole pair.
    for (int i = 0; i < 3; ++i) zel::test::compileWithGlslang(text, true, &w), zel::test::compileWithGlslang(text, false, &w);
    const double tool = msSince(start) / 3;
    std::printf("shader pair, glslangValidator: %.2f ms, ratio to unpack %.0fx\n", tool, tool / unpack);
  }
}

// Staging buffer and image for one plane, each with its own memory. The device is borrowed and
// there is no destructor: upload1080p releases the four objects. makeRaw fills the first two
// members by position, so dev must stay ahead of phy.
struct Raw {
  VkDevice dev;
  VkPhysicalDevice phy;
  VkBuffer buf = VK_NULL_HANDLE;
  VkDeviceMemory bufMem = VK_NULL_HANDLE;
  VkImage img = VK_NULL_HANDLE;
  VkDeviceMemory imgMem = VK_NULL_HANDLE;
  uint32_t width, height;
};

// Uses the size from the requirements, which can exceed the size asked for, and a memory type that
// the resource allows and that has the flags in f.
VkDeviceMemory allocate(VkDevice dev, VkPhysicalDevice phy, const VkMemoryRequirements& req, VkMemoryPropertyFlags f) {
  VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, req.size,
                          static_cast<uint32_t>(Vk::find_memory_type(phy, req.memoryTypeBits, f))};
  VkDeviceMemory mem = VK_NULL_HANDLE;
  vkAllocateMemory(dev, &ai, nullptr, &mem);
  return mem;
}

Raw makeRaw(VkPhysicalDevice phy, VkDevice dev, uint32_t w, uint32_t h) {
  Raw r{dev, phy};
  r.width = w, r.height = h;
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  // One byte per pixel, as the image is R8: 1920 * 1080 = 2,073,600 bytes for luma and 960 * 540 =
  // 518,400 for each chroma plane.
  bi.size = w * h;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  vkCreateBuffer(dev, &bi, nullptr, &r.buf);
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(dev, r.buf, &req);
  // Host-visible memory can be mapped for the memcpy, and being coherent it needs no explicit
  // flush before the device reads it.
  r.bufMem = allocate(dev, phy, req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  vkBindBufferMemory(dev, r.buf, r.bufMem, 0);
  VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = VK_FORMAT_R8_UNORM;
  ii.extent = {w, h, 1};
  ii.mipLevels = ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  vkCreateImage(dev, &ii, nullptr, &r.img);
  // req still holds the buffer's requirements and must be read again for the image before its
  // memory is allocated.
  vkGetImageMemoryRequirements(dev, r.img, &req);
  r.imgMem = allocate(dev, phy, req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  vkBindImageMemory(dev, r.img, r.imgMem, 0);
  return r;
}

// The bytes are copied into the staging buffer at once, while the image copy is only recorded into
// cmd, which must be between begin and submit. The buffer may not be written again until that
// submit has finished, which the caller's queue wait ensures.
void rawUpload(Raw& r, const uint8_t* data, VkCommandBuffer cmd) {
  void* mapped = nullptr;
  vkMapMemory(r.dev, r.bufMem, 0, VK_WHOLE_SIZE, 0, &mapped);
  std::memcpy(mapped, data, r.width * r.height);
  vkUnmapMemory(r.dev, r.bufMem);
  // Starting from UNDEFINED drops the old contents, which is fine as the copy replaces the whole
  // image. It also lets the same call serve the first frame and later ones, when the image was
  // left in the shader-read layout.
  Vk::transition_image_layout(cmd, r.img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkBufferImageCopy region{};
  region.bufferRowLength = r.width;
  region.bufferImageHeight = r.height;
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {r.width, r.height, 1};
  vkCmdCopyBufferToImage(cmd, r.buf, r.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  Vk::transition_image_layout(cmd, r.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

// Uploads the same three planes through Vk::Texture and through rawUpload, on one device, queue
// and command buffer, so that the two paths differ only in the upload code. Without a device it
// prints a line and returns.
void upload1080p() {
  const zel::test::RawDevice raw = zel::test::makeRawDevice();
  if (!raw.device) {
    std::printf("upload: no Vulkan device\n");
    return;
  }
  VkQueue queue;
  vkGetDeviceQueue(raw.device, 0, 0, &queue);
  VkCommandPool pool;
  // The reset flag allows the single command buffer to be recorded anew each frame, as beginning
  // it again resets it implicitly. The family, 0, is the one the queue was taken from.
  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr,
                             VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT, 0};
  vkCreateCommandPool(raw.device, &pi, nullptr, &pool);
  VkCommandBuffer cmd;
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
                                 VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
  vkAllocateCommandBuffers(raw.device, &ai, &cmd);
  // In 4:2:0 the two chroma planes have half the luma width and height, so a frame is 2,073,600 +
  // 2 * 518,400 = 3,110,400 bytes.
  const uint32_t sizes[3][2] = {{1920, 1080}, {960, 540}, {960, 540}};
  std::vector<std::vector<uint8_t>> planes;
  std::vector<std::unique_ptr<Vk::Texture>> textures;
  std::vector<Raw> raws;
  for (auto& s : sizes) {
    planes.emplace_back(s[0] * s[1], 77);
    auto t = std::make_unique<Vk::Texture>(raw.physicalDevice, raw.device);
    t->format = VK_FORMAT_R8_UNORM;
    // The stride is in bytes and equals the width, as R8 has one byte per pixel. These fields are
    // set before initShaderResource, which takes no size or format arguments.
    t->width = static_cast<int>(s[0]), t->height = static_cast<int>(s[1]), t->stride = static_cast<int>(s[0]);
    if (!t->initShaderResource()) return;
    textures.push_back(std::move(t));
    raws.push_back(makeRaw(raw.physicalDevice, raw.device, s[0], s[1]));
  }
  // Waiting for the queue to go idle puts the device's copy inside the measured time and frees the
  // command buffer and staging memory for the next frame. Both paths pay for the same wait.
  auto submit = [&] {
    vkEndCommandBuffer(cmd);
    VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cmd;
    vkQueueSubmit(queue, 1, &si, VK_NULL_HANDLE);
    vkQueueWaitIdle(queue);
  };
  auto begin = [&] {
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT};
    vkBeginCommandBuffer(cmd, &bi);
  };
  const int frames = 200;
  std::vector<double> lib, plain;
  auto libraryFrames = [&] {
    const auto start = Clock::now();
    for (int f = 0; f < frames; ++f) {
      begin();
      // upload hands over the plane's bytes and copyFromStage then records the copy into cmd,
      // matching the two halves of rawUpload.
      for (size_t p = 0; p < 3; ++p) textures[p]->upload(planes[p].data(), planes[p].size()), textures[p]->copyFromStage(cmd);
      submit();
    }
    lib.push_back(msSince(start) / frames);
  };
  auto rawFrames = [&] {
    const auto start = Clock::now();
    for (int f = 0; f < frames; ++f) {
      begin();
      for (size_t p = 0; p < 3; ++p) rawUpload(raws[p], planes[p].data(), cmd);
      submit();
    }
    plain.push_back(msSince(start) / frames);
  };
  // Over nine rounds the library goes first in five and the raw calls in four; each round adds one
  // per-frame mean to either list.
  for (int round = 0; round < 9; ++round) {  // alternating which goes first, against warm-up bias
    if (round % 2) {
      rawFrames();
      libraryFrames();
    } else {
      libraryFrames();
      rawFrames();
    }
  }
  const double a = zel::bench::median(lib), b = zel::bench::median(plain);
  std::printf("1080p yuv420p upload: Vk::Texture %.3f ms, raw calls %.3f ms, ratio %.2fx (goal <= 1.1x)\n", a, b, a / b);
  // The textures' unique_ptrs outlive the device, as they go at the end of the function, so their
  // Vulkan objects are released explicitly here.
  for (auto& t : textures) t->destroy();
  for (auto& r : raws) {
    vkDestroyBuffer(raw.device, r.buf, nullptr);
    vkFreeMemory(raw.device, r.bufMem, nullptr);
    vkDestroyImage(raw.device, r.img, nullptr);
    vkFreeMemory(raw.device, r.imgMem, nullptr);
  }
  // Destroying the pool also frees cmd. The device goes after everything made from it, and the
  // instance last.
  vkDestroyCommandPool(raw.device, pool, nullptr);
  vkDestroyDevice(raw.device, nullptr);
  vkDestroyInstance(raw.instance, nullptr);
}

}  // namespace

// The two parts share no state, and the exit code is 0 even when one of them is skipped.
int main() {
  shaderPair();
  upload1080p();
  return 0;
}
