// Vk::RenderContext against the same raw Vulkan calls, in one run on the software driver:
//  - frames: 1,000 x (beginNextFrame + clear + endNextFrame + end) on a window, against acquire, fence wait,
//    command buffer, clear, submit and present written out on a swap chain of the bench's own (goal <= 1.1x);
//  - creation: a context without a window against vkCreateInstance + vkCreateDevice (goal <= 1.2x).
// Needs a window system (Xvfb, or Wine's); prints the figures, asserts nothing.
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/median.h"
#include "render/surface/platform_surface.h"
#include "tests/vulkan/vulkan_test_support.h"
#include "vulkan/render_context.h"

namespace {

using Clock = std::chrono::steady_clock;

// Gives fractional milliseconds, since the duration counts in double, so intervals well below one
// millisecond are not rounded to zero.
double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Draws the frames through the context's own begin/end cycle and returns the mean cost in
// microseconds per frame, or -1 as soon as a frame yields no command buffer. The context must
// already have a swap chain, because the extent is read once up front and used for every clear.
double contextFrames(Vk::RenderContext& c, int frames) {
  int w = 0, h = 0;
  c.swapChainExtent(&w, &h);
  const auto start = Clock::now();
  for (int i = 0; i < frames; ++i) {
    void* fb = nullptr;
    c.beginNextFrame(nullptr, &fb, nullptr);
    auto cmd = static_cast<VkCommandBuffer>(c.currentCommandBuffer());
    // beginNextFrame's own result is not looked at here; a null current command buffer is what
    // marks a frame that did not start.
    if (!cmd) return -1;
    zel::test::recordClear(cmd, static_cast<VkRenderPass>(c.renderPass()), static_cast<VkFramebuffer>(fb),
                static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    c.endNextFrame(nullptr);
    int out = 0;
    c.end(&out);
  }
  // Milliseconds for the whole run become microseconds per frame: 250 ms over 1,000 frames gives
  // 250 * 1000 / 1000 = 250 us.
  return msSince(start) * 1000.0 / frames;
}

// The same frame written out with raw calls, on a swap chain made here for the surface of a context that
// has none (its instance, device and queue are borrowed).
double rawFrames(Vk::RenderContext& host, int frames) {
  auto inst = static_cast<VkInstance>(host.instance());
  auto phy = static_cast<VkPhysicalDevice>(host.physicalDevice());
  auto dev = static_cast<VkDevice>(host.device());
  auto queue = static_cast<VkQueue>(host.graphicsQueue());
  const VkSurfaceKHR surface = host.surface();
  // The surface and swap chain calls are extension functions, so their pointers are fetched by
  // name from the borrowed instance.
  const auto lookup = [inst](const char* name) { return vkGetInstanceProcAddr(inst, name); };
  const auto caps = reinterpret_cast<PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR>(
      lookup("vkGetPhysicalDeviceSurfaceCapabilitiesKHR"));
  const auto create = reinterpret_cast<PFN_vkCreateSwapchainKHR>(lookup("vkCreateSwapchainKHR"));
  const auto destroy = reinterpret_cast<PFN_vkDestroySwapchainKHR>(lookup("vkDestroySwapchainKHR"));
  const auto images = reinterpret_cast<PFN_vkGetSwapchainImagesKHR>(lookup("vkGetSwapchainImagesKHR"));
  const auto acquire = reinterpret_cast<PFN_vkAcquireNextImageKHR>(lookup("vkAcquireNextImageKHR"));
  const auto present = reinterpret_cast<PFN_vkQueuePresentKHR>(lookup("vkQueuePresentKHR"));
  VkSurfaceCapabilitiesKHR sc{};
  caps(phy, surface, &sc);
  const VkFormat format = host.currentSurfaceFormat().format;
  VkSwapchainCreateInfoKHR si{};
  si.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
  si.surface = surface;
  // Asks for one image more than the minimum unless that passes the maximum, where 0 means no
  // limit. With minimum 2, a maximum of 0 or 8 gives 3 images, while a maximum of 2 gives 2.
  si.minImageCount = sc.maxImageCount && sc.maxImageCount < sc.minImageCount + 1 ? sc.maxImageCount
                                                                                  : sc.minImageCount + 1;
  si.imageFormat = format;
  si.imageColorSpace = host.currentSurfaceFormat().colorSpace;
  si.imageExtent = sc.currentExtent;
  si.imageArrayLayers = 1;
  si.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  si.preTransform = sc.currentTransform;
  si.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  si.presentMode = VK_PRESENT_MODE_FIFO_KHR;
  si.clipped = VK_TRUE;
  VkSwapchainKHR chain = VK_NULL_HANDLE;
  if (create(dev, &si, nullptr, &chain) != VK_SUCCESS) return -1;
  uint32_t n = 0;
  // The driver may create more images than were asked for, so the first call reads the real count,
  // and everything kept per image below is sized by n.
  images(dev, chain, &n, nullptr);
  std::vector<VkImage> img(n);
  images(dev, chain, &n, img.data());
  // The host's render pass is reused, so the image views take the host's surface format to fit it.
  const auto rp = static_cast<VkRenderPass>(host.renderPass());
  std::vector<VkImageView> views(n);
  std::vector<VkFramebuffer> fbs(n);
  std::vector<VkFence> fences(n);
  std::vector<VkCommandBuffer> cmds(n, VK_NULL_HANDLE);
  for (uint32_t i = 0; i < n; ++i) {
    VkImageViewCreateInfo vi{};
    vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vi.image = img[i];
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = format;
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCreateImageView(dev, &vi, nullptr, &views[i]);
    VkFramebufferCreateInfo fi{};
    fi.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fi.renderPass = rp;
    fi.attachmentCount = 1;
    fi.pAttachments = &views[i];
    fi.width = sc.currentExtent.width;
    fi.height = sc.currentExtent.height;
    fi.layers = 1;
    vkCreateFramebuffer(dev, &fi, nullptr, &fbs[i]);
    // The fences start signaled. The loop waits on an image's fence before its first use, and an
    // unsignaled one would block there forever, as nothing has been submitted with it yet.
    VkFenceCreateInfo fe{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, VK_FENCE_CREATE_SIGNALED_BIT};
    vkCreateFence(dev, &fe, nullptr, &fences[i]);
  }
  VkSemaphoreCreateInfo se{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, nullptr, 0};
  // Semaphores go by frame and fences by image: the image index is not known until acquire
  // returns, yet acquire already needs a semaphore to signal. Frames alternate between the two
  // pairs.
  VkSemaphore acquired[2], drawn[2];
  for (int i = 0; i < 2; ++i) {
    vkCreateSemaphore(dev, &se, nullptr, &acquired[i]);
    vkCreateSemaphore(dev, &se, nullptr, &drawn[i]);
  }
  // The pool must belong to the family of the queue that runs its buffers. It has no reset flag,
  // so the loop frees and reallocates a command buffer instead of recording over it.
  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0,
                             static_cast<uint32_t>(host.graphicsFamily())};
  VkCommandPool pool = VK_NULL_HANDLE;
  vkCreateCommandPool(dev, &pi, nullptr, &pool);

  const auto start = Clock::now();
  for (int f = 0; f < frames; ++f) {
    const int slot = f % 2;
    uint32_t index = 0;
    acquire(dev, chain, UINT64_MAX, acquired[slot], VK_NULL_HANDLE, &index);
    // Waits for the last submit that drew to this image. Until then its command buffer may still
    // be running and must not be freed; on the first use of an image there is none, hence the null
    // check below.
    vkWaitForFences(dev, 1, &fences[index], VK_TRUE, UINT64_MAX);
    vkResetFences(dev, 1, &fences[index]);
    if (cmds[index]) vkFreeCommandBuffers(dev, pool, 1, &cmds[index]);
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
                                   VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    vkAllocateCommandBuffers(dev, &ai, &cmds[index]);
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
    vkBeginCommandBuffer(cmds[index], &bi);
    zel::test::recordClear(cmds[index], rp, fbs[index], sc.currentExtent.width, sc.currentExtent.height);
    vkEndCommandBuffer(cmds[index]);
    // The submit waits for the acquire semaphore only at colour output, the stage in which the
    // clear writes the image, so earlier stages need not wait.
    const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 1, &acquired[slot], &stage, 1, &cmds[index], 1,
                        &drawn[slot]};
    vkQueueSubmit(queue, 1, &submit, fences[index]);
    // Present waits for drawn[slot], which the submit signals, so the image is not shown before
    // its clear is done.
    VkPresentInfoKHR pr{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR, nullptr, 1, &drawn[slot], 1, &chain, &index, nullptr};
    present(queue, &pr);
  }
  // The time is taken before the idle wait and the teardown, so neither counts, nor does the setup
  // above the loop.
  const double us = msSince(start) * 1000.0 / frames;

  // The last frames may still be running on the device, and nothing they use may be destroyed
  // before they finish.
  vkDeviceWaitIdle(dev);
  for (uint32_t i = 0; i < n; ++i) {
    if (cmds[i]) vkFreeCommandBuffers(dev, pool, 1, &cmds[i]);
    vkDestroyFence(dev, fences[i], nullptr);
    vkDestroyFramebuffer(dev, fbs[i], nullptr);
    vkDestroyImageView(dev, views[i], nullptr);
  }
  for (int i = 0; i < 2; ++i) {
    vkDestroySemaphore(dev, acquired[i], nullptr);
    vkDestroySemaphore(dev, drawn[i], nullptr);
  }
  vkDestroyCommandPool(dev, pool, nullptr);
  // The chain has to go before the next round: main calls this function again with the same
  // surface, which can carry only one live swap chain at a time.
  destroy(dev, chain, nullptr);
  return us;
}

// Times instance and device creation only; the clock stops before the teardown, which destroys the
// device before its instance. A missing device gives -1, even if the instance was made.
double rawCreation() {
  const auto start = Clock::now();
  const zel::test::RawDevice raw = zel::test::makeRawDevice();
  const double ms = msSince(start);
  if (raw.device) vkDestroyDevice(raw.device, nullptr);
  if (raw.instance) vkDestroyInstance(raw.instance, nullptr);
  return raw.device ? ms : -1;
}

// The null handles ask for a context without a window. Its destructor runs on return, after the
// time was taken, so teardown is left out as it is in rawCreation.
double contextCreation() {
  const auto start = Clock::now();
  Vk::RenderContext c(nullptr, nullptr, nullptr);
  const double ms = msSince(start);
  return c.ready() ? ms : -1;
}

}  // namespace

int main() {
  std::vector<double> raw, ctx;
  // Raw and context creation alternate, so a change in machine load falls on both, and the median
  // drops single outliers such as a slow first driver load.
  for (int i = 0; i < 7; ++i) {
    raw.push_back(rawCreation());
    ctx.push_back(contextCreation());
  }
  const double rawMs = zel::bench::median(raw), ctxMs = zel::bench::median(ctx);
  std::printf("creation: context %.2f ms, raw instance + device %.2f ms, ratio %.2f (goal <= 1.2)\n", ctxMs, rawMs,
              rawMs > 0 ? ctxMs / rawMs : 0.0);

  // Each side gets a window of its own, because the context's swap chain and the raw one cannot
  // share a surface.
  auto a = XRS::createPlatformSurface(nullptr, 0);
  auto b = XRS::createPlatformSurface(nullptr, 0);
  // No window system counts as a skip and exits with 0, after the creation figures are printed; a
  // window without a usable context exits with 1 below.
  if (!a || !a->nativeHandle() || !b || !b->nativeHandle()) {
    std::printf("frames: no window system here\n");
    return 0;
  }
  a->resize(320, 240);
  b->resize(320, 240);
  Vk::RenderContext c(a->nativeHandle(), a->extraResource(), nullptr);
  Vk::RenderContext host(b->nativeHandle(), b->extraResource(), nullptr);
  // Only c gets a swap chain. The host is deliberately left without one, so that its surface is
  // free for the chain rawFrames creates.
  if (!c.ready() || !host.ready() || !c.resizeSwapchain(0, 0)) {
    std::printf("frames: no Vulkan window context\n");
    return 1;
  }
  constexpr int kFrames = 1000;
  std::vector<double> rawUs, ctxUs;
  for (int round = 0; round < 3; ++round) {
    ctxUs.push_back(contextFrames(c, kFrames));
    rawUs.push_back(rawFrames(host, kFrames));
  }
  // A failed run enters as -1, which sorts below every real time: -1, 200 and 210 still give 200.
  // If the raw median itself is negative, the ratio is printed as 0.
  const double r = zel::bench::median(rawUs), k = zel::bench::median(ctxUs);
  std::printf("frames: context %.1f us/frame, raw calls %.1f us/frame, ratio %.2f (goal <= 1.1), %d frames x 3\n", k,
              r, r > 0 ? k / r : 0.0, kFrames);
  return 0;
}
