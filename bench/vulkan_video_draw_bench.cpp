// The Vulkan video node's draw, in one run on the software driver: per 1080p yuv420p, nv12 and p010 frame,
// VulkanVideo::render with a new frame each time (upload, draw into a 1080p R8G8B8A8 target, submit, fence
// wait) against plain Vulkan calls doing the same (one staging buffer, a copy per plane, one pipeline with the
// same built-in shader pair, one submit, the same wait); and the time to the first frame with the built-in
// shaders against shaderc (BUILD_SPV=1 through SHADERC_LIB, when set). Prints the figures, asserts nothing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/median.h"
#include "core/config.h"
#include "tests/vulkan/quad_drawer.h"
#include "vulkan/spirv_build.h"
#include "vulkan/vk_formats.h"
#include "vulkan/vulkan_video_private.h"

namespace {

using Clock = std::chrono::steady_clock;
using zel::abi::VideoFormat;
using zel::abi::VideoFrame;

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

constexpr int kWidth = 1920, kHeight = 1080, kRounds = 15;
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

VideoFrame patternFrame(zel::abi::PixelFormat format, uint8_t seed) {
  int strides[4] = {};
  VideoFrame frame(kWidth, kHeight, VideoFormat(format), strides);
  for (int p = 0; p < frame.format().planeCount(); ++p) {
    const auto plane = frame.buffer(p);
    std::memset(plane->data(), 60 + seed + p * 40, plane->size());
  }
  frame.setColorSpace({zel::abi::ColorSpace::Primary::BT709, zel::abi::ColorSpace::Transfer::BT709,
                       zel::abi::ColorSpace::Matrix::BT709, zel::abi::ColorSpace::Range::Limited});
  return frame;
}

// The node on a device of the bench's own, drawing into a target image through its callbacks.
struct NodeRun {
  zel::test::RawDevice raw = zel::test::makeRawDevice();
  VkQueue queue = VK_NULL_HANDLE;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  std::unique_ptr<Vk::Texture> target;
  std::unique_ptr<zel::abi::VulkanVideo> node;

  bool init() {
    if (!raw.device) return false;
    vkGetDeviceQueue(raw.device, 0, 0, &queue);
    VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr,
                               VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT, 0};
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, VK_NULL_HANDLE,
                                   VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
    if (vkCreateCommandPool(raw.device, &pi, nullptr, &pool) != VK_SUCCESS) return false;
    ai.commandPool = pool;
    if (vkAllocateCommandBuffers(raw.device, &ai, &cmd) != VK_SUCCESS) return false;
    if (vkCreateFence(raw.device, &fi, nullptr, &fence) != VK_SUCCESS) return false;
    target = std::make_unique<Vk::Texture>(raw.physicalDevice, raw.device);
    target->format = VK_FORMAT_R8G8B8A8_UNORM;
    target->width = kWidth, target->height = kHeight, target->stride = kWidth * 4;
    if (!target->initRenderTarget()) return false;
    node = std::make_unique<zel::abi::VulkanVideo>();
    node->setDevice(raw.instance, raw.device, raw.physicalDevice);
    node->setGraphicsFamilyAndQueue(0, queue);
    node->setTransferFamilyAndQueue(0, queue);
    node->setRenderTarget(target->image(), [](int* w, int* h, VkFormat* f, VkImageLayout* l) {
      *w = kWidth, *h = kHeight, *f = VK_FORMAT_R8G8B8A8_UNORM, *l = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      return 1;
    });
    node->setFrameCallbacks({}, {}, [this] { return cmd; });
    node->setViewport(0, 0, kWidth, kHeight);
    zel::abi::ColorSpace display;
    display.primaries = zel::abi::ColorSpace::Primary::BT709;
    display.transfer = zel::abi::ColorSpace::Transfer::BT709;
    display.matrix = zel::abi::ColorSpace::Matrix::RGB;
    display.range = zel::abi::ColorSpace::Range::Full;
    node->setOutputColor(display, {});
    return true;
  }

  // One frame: begin, render, end, submit with the fence, wait.
  bool frame(const VideoFrame& f) {
    node->setFrame(f, VK_FILTER_LINEAR);
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
    if (vkBeginCommandBuffer(cmd, &bi) != VK_SUCCESS) return false;
    node->render(kIdentity);
    vkEndCommandBuffer(cmd);
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cmd;
    if (vkQueueSubmit(queue, 1, &si, fence) != VK_SUCCESS) return false;
    vkWaitForFences(raw.device, 1, &fence, VK_TRUE, UINT64_MAX);
    vkResetFences(raw.device, 1, &fence);
    return true;
  }

  ~NodeRun() {
    if (raw.device) vkDeviceWaitIdle(raw.device);
    node.reset();
    if (target) target->destroy();
    if (fence) vkDestroyFence(raw.device, fence, nullptr);
    if (pool) vkDestroyCommandPool(raw.device, pool, nullptr);
    if (raw.device) vkDestroyDevice(raw.device, nullptr);
    if (raw.instance) vkDestroyInstance(raw.instance, nullptr);
  }
};

void drawFormat(zel::abi::PixelFormat format) {
  const char* name = VideoFormat(format).name();
  NodeRun node;
  if (!node.init()) {
    std::printf("%s: no device\n", name);
    return;
  }
  const VideoFrame first = patternFrame(format, 0);
  auto start = Clock::now();
  if (!node.frame(first)) {
    std::printf("%s: the node's first frame failed\n", name);
    return;
  }
  const double firstFrame = msSince(start);
  // The plain path draws with the pair the node used, on planes of the same formats and sizes.
  zel::ShaderGenerator& g = node.node->privateRecord().generator;
  std::vector<uint32_t> vertexWords, fragmentWords;
  std::string vertex, fragment;
  if (g.precompiledSpirv(0, &vertexWords) && g.precompiledSpirv(1, &fragmentWords)) {
    vertex.assign(reinterpret_cast<const char*>(vertexWords.data()), vertexWords.size() * 4);
    fragment.assign(reinterpret_cast<const char*>(fragmentWords.data()), fragmentWords.size() * 4);
  } else {
    Vk::findSpirv(g.id(), &vertex, &fragment);  // what the run-time build gave the node
  }
  zel::test::QuadDrawer plain(kWidth, kHeight, kWidth, kHeight);
  if (vertex.empty() || !plain.init() || !plain.setPlanes(VideoFormat(format)) ||
      !plain.setFragmentBlock(g.uniformData(zel::UniformLayout::Std140)) || !plain.prepare(vertex, fragment)) {
    std::printf("%s: node first frame %.2f ms; the plain path could not be made\n", name, firstFrame);
    return;
  }
  std::vector<double> nodeMs, plainMs;
  for (int r = 0; r < kRounds; ++r) {
    // A new frame each round, so the node uploads every time; the two paths alternate which goes first.
    const VideoFrame f = patternFrame(format, static_cast<uint8_t>(r + 1));
    std::vector<const uint8_t*> planes;
    for (int p = 0; p < f.format().planeCount(); ++p) planes.push_back(f.buffer(p)->constData());
    for (int k = 0; k < 2; ++k) {
      const bool nodeTurn = (r + k) % 2 == 0;
      start = Clock::now();
      const bool ok = nodeTurn ? node.frame(f) : plain.frame(planes);
      (nodeTurn ? nodeMs : plainMs).push_back(ok ? msSince(start) : 1e9);
    }
  }
  const double n = zel::bench::median(nodeMs), p = zel::bench::median(plainMs);
  std::printf("1080p %s frame: VulkanVideo %.2f ms, plain calls %.2f ms, ratio %.2fx (goal <= 1.1x); first frame %.2f ms\n",
              name, n, p, n / p, firstFrame);
}

}  // namespace

int main() {
  if (!zel::vulkanLoaded()) {
    std::printf("no Vulkan loader\n");
    return 0;
  }
  std::printf("shaders: %s\n", zel::globalConfig().precompiledSpirv ? "built-in blobs (BUILD_SPV=1 for shaderc)"
                                                                     : "run-time SPIR-V (BUILD_SPV=1)");
  for (zel::abi::PixelFormat f : {zel::abi::yuv420p, zel::abi::nv12, zel::abi::p010le}) drawFormat(f);
  return 0;
}
