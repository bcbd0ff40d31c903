// Vk::RenderContext on the software driver: construction without a window (supplied objects, failing
// steps), and on a window of the display the tests run on: swap chain, frames cleared and presented,
// resizes, hints and the frame-order faults. A window case skips when there is no window system.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "support/log_capture.h"
#include "support/vulkan_driver_pin.h"
#include "support/wait_until.h"
#include "tests/vulkan/vulkan_test_support.h"
#include "vulkan/render_context.h"
#include "zel/video_presenter.h"
#include "zel/video_renderer.h"

namespace zel {
namespace {

using abi::ColorSpace;
using abi::LogLevel;

// Instance commands as the context sees them: presents are counted, and swap-chain creation and image
// acquisition fail on request.
struct Interposed {
  PFN_vkGetInstanceProcAddr realLookup = nullptr;
  PFN_vkQueuePresentKHR realPresent = nullptr;
  PFN_vkCreateSwapchainKHR realCreateSwapchain = nullptr;
  PFN_vkAcquireNextImageKHR realAcquire = nullptr;
  std::atomic<int> presents{0};
  std::atomic<bool> failSwapchain{false};
  std::atomic<VkResult> acquireResult{VK_SUCCESS};
};
Interposed g_i;

VkResult countingPresent(VkQueue q, const VkPresentInfoKHR* info) {
  ++g_i.presents;
  return g_i.realPresent(q, info);
}
VkResult maybeFailingCreateSwapchain(VkDevice d, const VkSwapchainCreateInfoKHR* info, const VkAllocationCallbacks* a,
                                     VkSwapchainKHR* sc) {
  if (g_i.failSwapchain) return VK_ERROR_INITIALIZATION_FAILED;
  return g_i.realCreateSwapchain(d, info, a, sc);
}
VkResult maybeFailingAcquire(VkDevice d, VkSwapchainKHR sc, uint64_t timeout, VkSemaphore s, VkFence f,
                             uint32_t* index) {
  if (g_i.acquireResult != VK_SUCCESS) return g_i.acquireResult;
  return g_i.realAcquire(d, sc, timeout, s, f, index);
}
PFN_vkVoidFunction interposingLookup(VkInstance inst, const char* name) {
  const PFN_vkVoidFunction real = g_i.realLookup(inst, name);
  if (!real || !name) return real;
  if (std::strcmp(name, "vkQueuePresentKHR") == 0) {
    g_i.realPresent = reinterpret_cast<PFN_vkQueuePresentKHR>(real);
    return reinterpret_cast<PFN_vkVoidFunction>(countingPresent);
  }
  if (std::strcmp(name, "vkCreateSwapchainKHR") == 0) {
    g_i.realCreateSwapchain = reinterpret_cast<PFN_vkCreateSwapchainKHR>(real);
    return reinterpret_cast<PFN_vkVoidFunction>(maybeFailingCreateSwapchain);
  }
  if (std::strcmp(name, "vkAcquireNextImageKHR") == 0) {
    g_i.realAcquire = reinterpret_cast<PFN_vkAcquireNextImageKHR>(real);
    return reinterpret_cast<PFN_vkVoidFunction>(maybeFailingAcquire);
  }
  return real;
}

class VkRenderContext : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::pinVulkanDriver(); }
  void SetUp() override {
    g_i.presents = 0;
    g_i.failSwapchain = false;
    g_i.acquireResult = VK_SUCCESS;
    g_i.realLookup = lookup_.original();
  }
  test::EntrySwap<PFN_vkGetInstanceProcAddr> lookup_{vulkanEntries().vkGetInstanceProcAddr, interposingLookup};
};

// One frame: acquire, clear the image through the default render pass, submit.
bool clearFrame(Vk::RenderContext& c, float red) {
  void* view = nullptr;
  void* fb = nullptr;
  void* sem = nullptr;
  c.beginNextFrame(&view, &fb, &sem);
  auto cmd = static_cast<VkCommandBuffer>(c.currentCommandBuffer());
  if (!cmd || !view || !fb || !sem) return false;
  int w = 0, h = 0;
  c.swapChainExtent(&w, &h);
  test::recordClear(cmd, static_cast<VkRenderPass>(c.renderPass()), static_cast<VkFramebuffer>(fb),
                    static_cast<uint32_t>(w), static_cast<uint32_t>(h), red);
  return c.endNextFrame(nullptr);
}

TEST_F(VkRenderContext, WindowFramesResizesAndHints) {
  auto surface = test::makeWindowSurface(160, 120);
  if (!surface) GTEST_SKIP() << "no window system here";
  for (const uint8_t debug : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(debug));
    g_i.presents = 0;
    test::LogCapture log(LogLevel::All);
    Vk::Options options;
    options.debug = debug;
    Vk::RenderContext c(surface->nativeHandle(), surface->extraResource(), &options);
    ASSERT_TRUE(c.ready());
    // With the flag: the validation layer, or where there is none (Wine) the instance all the same.
    EXPECT_EQ(log.containing("Enable debug layer: ").size() + log.containing("No debug layer!").size(),
              debug ? 1u : 0u);
    EXPECT_NE(c.surface(), VK_NULL_HANDLE);
    EXPECT_GE(c.presentFamily(), 0);
    EXPECT_EQ(c.imageCount(), 0);  // no swap chain before the first resize
    int out = -1;
    EXPECT_TRUE(c.end(&out));  // nothing to present yet
    EXPECT_EQ(out, 0);

    ASSERT_TRUE(c.resizeSwapchain(160, 120));
    EXPECT_GE(c.imageCount(), 3);
    EXPECT_EQ(c.surfaceFormat(), VK_FORMAT_B8G8R8A8_UNORM);
    int w = 0, h = 0;
    int sw = 0, sh = 0;
    ASSERT_TRUE(surface->size(&sw, &sh));
    c.swapChainExtent(&w, &h);
    EXPECT_EQ(w, sw);  // the window's drawable size, which the surface fixes
    EXPECT_EQ(h, sh);
    EXPECT_TRUE(c.end(&out));
    EXPECT_EQ(g_i.presents, 0);  // end before any frame presents nothing

    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(clearFrame(c, static_cast<float>(i % 10) / 10.0f)) << i;
      ASSERT_TRUE(c.end(&out));
      EXPECT_EQ(out, 0);
    }
    EXPECT_EQ(g_i.presents, 100);
    EXPECT_TRUE(c.end(&out));  // a second end without a new frame
    EXPECT_EQ(g_i.presents, 100);

    // The window down and back, the swap chain following at the surface's size; frames go on after each.
    for (const auto& size : {std::pair{80, 60}, std::pair{160, 120}}) {
      const int before = sw;
      surface->resize(size.first, size.second);
      ASSERT_TRUE(test::waitUntil([&] { return surface->size(&sw, &sh) && sw != before; }));
      ASSERT_TRUE(c.resizeSwapchain(0, 0));
      c.swapChainExtent(&w, &h);
      EXPECT_EQ(w, sw);
      EXPECT_EQ(h, sh);
      ASSERT_TRUE(clearFrame(c, 1.0f));
      ASSERT_TRUE(c.end(&out));
    }
    EXPECT_EQ(g_i.presents, 102);

    // HDR10 without vkSetHdrMetadataEXT: refused; the output colour space is the one the surface gives.
    ColorSpace chosen;
    const ColorSpace hdr10{ColorSpace::Primary::BT2100, ColorSpace::Transfer::PQ, ColorSpace::Matrix::RGB,
                           ColorSpace::Range::Full};
    EXPECT_EQ(test::validationErrors(log), 0u);
    log.clear();
    EXPECT_FALSE(c.hintOutput(hdr10, {}, &chosen));
    EXPECT_EQ(log.containing("no vkSetHdrMetadataEXT, required by HDR10").size(), 1u);
    EXPECT_EQ(chosen.primaries, ColorSpace::Primary::BT709);
    EXPECT_TRUE(c.end(&out));
    EXPECT_EQ(out, 0);  // the same format as before: nothing to re-create
    const ColorSpace sdr{ColorSpace::Primary::BT709, ColorSpace::Transfer::sRGB, ColorSpace::Matrix::RGB,
                         ColorSpace::Range::Full};
    EXPECT_TRUE(c.hintOutput(sdr, {}, &chosen));
    EXPECT_EQ(test::validationErrors(log), 0u);
  }
}

// Faults of the frame order: a failed acquisition leaves no frame to end, and a failed swap-chain creation
// keeps the old swap chain with its size.
TEST_F(VkRenderContext, FailedAcquireAndFailedSwapchain) {
  auto surface = test::makeWindowSurface(160, 120);
  if (!surface) GTEST_SKIP() << "no window system here";
  test::LogCapture log(LogLevel::Warning);
  Vk::RenderContext c(surface->nativeHandle(), surface->extraResource(), nullptr);
  ASSERT_TRUE(c.ready());
  ASSERT_TRUE(c.resizeSwapchain(160, 120));
  int w0 = 0, h0 = 0;
  c.swapChainExtent(&w0, &h0);
  ASSERT_TRUE(clearFrame(c, 0.0f));
  int out = 0;
  ASSERT_TRUE(c.end(&out));
  EXPECT_EQ(g_i.presents, 1);

  struct Case {
    VkResult result;
    bool failedLine;
  };
  for (const Case& k : {Case{VK_ERROR_OUT_OF_DATE_KHR, false}, Case{VK_ERROR_DEVICE_LOST, true}}) {
    SCOPED_TRACE(static_cast<int>(k.result));
    log.clear();
    g_i.acquireResult = k.result;
    void* view = &out;
    c.beginNextFrame(&view, nullptr, nullptr);
    EXPECT_EQ(view, &out);  // left unwritten
    EXPECT_EQ(c.currentCommandBuffer(), nullptr);
    EXPECT_EQ(log.containing("ret = vkx.AcquireNextImageKHR(dev, sc, timeout, f.imgSem, nullptr, &current_img) "
                             "ERROR: " + std::to_string(static_cast<int>(k.result)) + " @869")
                  .size(),
              1u);
    EXPECT_EQ(log.containing("Failed to acquire next image").size(), k.failedLine ? 1u : 0u);
    EXPECT_FALSE(c.endNextFrame(nullptr));  // the previous frame is not submitted again
    EXPECT_TRUE(c.end(&out));
    EXPECT_EQ(g_i.presents, 1);
  }
  g_i.acquireResult = VK_SUCCESS;

  // The window shrinks, and the swap chain for its new size cannot be made.
  surface->resize(120, 90);  // above the smallest window Windows makes
  ASSERT_TRUE(test::waitUntil([&] {
    int sw = 0, sh = 0;
    return surface->size(&sw, &sh) && (sw != w0 || sh != h0);
  }));
  g_i.failSwapchain = true;
  log.clear();
  EXPECT_FALSE(c.resizeSwapchain(0, 0));
  EXPECT_EQ(log.containing("vkx.CreateSwapchainKHR(dev, &info, nullptr, &sc) ERROR: -3 @728").size(), 1u);
  int w = 0, h = 0;
  c.swapChainExtent(&w, &h);
  EXPECT_EQ(w, w0);
  EXPECT_EQ(h, h0);
  g_i.failSwapchain = false;
  ASSERT_TRUE(clearFrame(c, 0.5f));  // the old swap chain still draws
  ASSERT_TRUE(c.end(&out));
  EXPECT_EQ(g_i.presents, 2);
}

TEST_F(VkRenderContext, SuppliedInstanceAndDeviceOutliveTheContext) {
  const test::RawDevice raw = test::makeRawDevice();
  ASSERT_NE(raw.device, VK_NULL_HANDLE);
  VkInstance inst = raw.instance;
  VkPhysicalDevice phy = raw.physicalDevice;
  VkDevice dev = raw.device;
  {
    Vk::Options options;
    options.instance = inst;
    options.physicalDevice = phy;  // its families are scanned
    options.device = dev;
    Vk::RenderContext c(nullptr, nullptr, &options);
    ASSERT_TRUE(c.ready());
    EXPECT_EQ(c.instance(), inst);
    EXPECT_EQ(c.device(), dev);
    EXPECT_EQ(c.graphicsFamily(), 0);
    EXPECT_NE(c.graphicsQueue(), nullptr);
    EXPECT_NE(c.renderPass(), nullptr);
  }
  EXPECT_EQ(vkDeviceWaitIdle(dev), VK_SUCCESS);  // still alive
  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0, 0};
  VkCommandPool pool = VK_NULL_HANDLE;
  EXPECT_EQ(vkCreateCommandPool(dev, &pi, nullptr, &pool), VK_SUCCESS);
  vkDestroyCommandPool(dev, pool, nullptr);
  vkDestroyDevice(dev, nullptr);
  vkDestroyInstance(inst, nullptr);
}

// Steps that fail stop construction with their line; the context then refuses every operation.
VkResult failInstance(const VkInstanceCreateInfo*, const VkAllocationCallbacks*, VkInstance*) {
  return VK_ERROR_INITIALIZATION_FAILED;
}
VkResult failDevice(VkPhysicalDevice, const VkDeviceCreateInfo*, const VkAllocationCallbacks*, VkDevice*) {
  return VK_ERROR_FEATURE_NOT_PRESENT;
}
VkResult failPool(VkDevice, const VkCommandPoolCreateInfo*, const VkAllocationCallbacks*, VkCommandPool*) {
  return VK_ERROR_OUT_OF_HOST_MEMORY;
}
VkResult failEnumerate(VkInstance, uint32_t*, VkPhysicalDevice*) { return VK_ERROR_INITIALIZATION_FAILED; }

TEST_F(VkRenderContext, FailedStepsStopConstruction) {
  struct Case {
    const char* line;
    const char* step;
    std::function<std::shared_ptr<void>()> swap;
  };
  VulkanLoader& e = vulkanEntries();
  const auto hold = [](auto& slot, auto fn) {
    using F = std::remove_reference_t<decltype(slot)>;
    return std::static_pointer_cast<void>(std::make_shared<test::EntrySwap<F>>(slot, fn));
  };
  const Case cases[] = {
      {"vkCreateInstance(&info, nullptr, &inst) ERROR: -3 @340 bool Vk::RenderContext::Private::createInstance(",
       "the instance", [&] { return hold(e.vkCreateInstance, failInstance); }},
      {"vkEnumeratePhysicalDevices(inst, &nb_devs, nullptr) ERROR: -3 @453", "the physical device",
       [&] { return hold(e.vkEnumeratePhysicalDevices, failEnumerate); }},
      {"vkCreateDevice(phy_dev, &devinfo, nullptr, &dev) ERROR: -8 @607", "the device",
       [&] { return hold(e.vkCreateDevice, failDevice); }},
      {"vkCreateCommandPool(dev, &poolInfo, nullptr, &cmdPool) ERROR: -1 @88 "
       "Vk::RenderContext::RenderContext(void*, const Vk::Options*)",
       "the command pools", [&] { return hold(e.vkCreateCommandPool, failPool); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    test::LogCapture log(LogLevel::Warning);
    {
      const auto swapped = c.swap();
      Vk::RenderContext context(nullptr, nullptr, nullptr);
      EXPECT_FALSE(context.ready());
      EXPECT_EQ(log.containing(c.line).size(), 1u);
      EXPECT_EQ(log.containing(std::string("construction stopped at ") + c.step).size(), 1u);
      int out = 0;
      EXPECT_FALSE(context.resizeSwapchain(64, 64));
      EXPECT_FALSE(context.end(&out));
      EXPECT_FALSE(context.endNextFrame(nullptr));
      context.beginNextFrame(nullptr, nullptr, nullptr);
      EXPECT_EQ(context.currentCommandBuffer(), nullptr);
      ColorSpace cs;
      EXPECT_FALSE(context.hintColorSpace(&cs, nullptr));
      EXPECT_EQ(log.containing("refused: the context was not fully made").size(), 5u);
    }
  }
}

TEST_F(VkRenderContext, DeviceIndexBeyondTheListSelectsNothing) {
  test::LogCapture log(LogLevel::Warning);
  Vk::Options options;
  options.deviceIndex = 5;
  Vk::RenderContext c(nullptr, nullptr, &options);
  EXPECT_FALSE(c.ready());
  EXPECT_EQ(log.containing("construction stopped at the physical device").size(), 1u);
  options.deviceIndex = -1;  // ranked: the one device there is
  Vk::RenderContext ranked(nullptr, nullptr, &options);
  EXPECT_TRUE(ranked.ready());
  options.deviceIndex = 0;
  options.graphicsQueueIndex = 7;  // more queues than the family has
  Vk::RenderContext tooMany(nullptr, nullptr, &options);
  EXPECT_FALSE(tooMany.ready());
  EXPECT_EQ(log.containing("Vk::RenderContext: graphics queue 7 of family 0").size(), 1u);
}

// A renderer of the test's own: each draw clears the frame through the callbacks of its Vulkan record.
class ClearingRenderer : public abi::VideoRenderer {
 public:
  using abi::VideoRenderer::draw;
  using abi::VideoRenderer::set;

  void set(abi::RenderAPI* api) override {
    api_ = api && api->type() == abi::RenderAPI::Vulkan ? static_cast<abi::VulkanRenderAPI*>(api) : nullptr;
    abi::VideoRenderer::set(api);
  }
  abi::VideoFrame draw(const abi::VideoFrame& frame) override {
    abi::VulkanRenderAPI* api = api_;
    if (!api || !api->beginFrame || !api->instance || !api->device || !api->renderPass) return frame;
    int w = 0, h = 0, format = 0, layout = 0;
    if (api->renderTargetInfo(api->opaque, &w, &h, &format, &layout) <= 0) return frame;
    void* view = nullptr;
    void* fb = nullptr;
    void* sem = nullptr;
    api->beginFrame(api->opaque, &view, &fb, &sem);
    auto cmd = static_cast<VkCommandBuffer>(api->currentCommandBuffer(api->opaque));
    if (!cmd) return frame;
    test::recordClear(cmd, static_cast<VkRenderPass>(api->renderPass), static_cast<VkFramebuffer>(fb),
                      static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    if (api->endFrame(api->opaque, nullptr)) ++frames;
    layoutSeen = layout;
    return frame;
  }
  std::atomic<int> frames{0};
  std::atomic<int> layoutSeen{0};

 private:
  std::atomic<abi::VulkanRenderAPI*> api_{nullptr};
};

TEST_F(VkRenderContext, PresenterSurfaceDrawsThroughTheRecord) {
#ifdef _WIN32
  // updateNativeSurface with a window of this thread does not return under Wine (render/surface's watch of
  // an application window); the context's own cases run there directly.
  GTEST_SKIP() << "the presenter's surface over an application window does not come up under Wine";
#endif
  // The application's window, which the presenter's surface then watches.
  auto window = test::makeWindowSurface(160, 120);
  if (!window) GTEST_SKIP() << "no window system here";
  void* const handle = window->nativeHandle();
  std::atomic<ClearingRenderer*> made{nullptr};
  abi::VideoRenderer::registerOnce(abi::VulkanRenderAPI(), [&made] {
    auto* r = new ClearingRenderer();
    made = r;
    return r;
  });
  test::LogCapture log(LogLevel::All);
  const auto logText = [&log] {
    std::string text;
    for (const auto& m : log.messages()) text += m.second;
    return text;
  };
  {
    abi::VideoPresenter p;
    abi::VulkanRenderAPI vk;
    p.setRenderAPI(&vk, handle);
    p.updateNativeSurface(handle, 160, 120);
    ASSERT_TRUE(test::waitUntil([&] {
      window->processEvents();  // the window's messages are this thread's to pump
      p.update();
      return made.load() && made.load()->frames >= 100 && g_i.presents >= 100;
    })) << (made.load() ? made.load()->frames.load() : -1) << " frames, " << g_i.presents << " presents; " << logText();
    const auto* record = static_cast<const abi::VulkanRenderAPI*>(p.renderAPI(handle));
    EXPECT_NE(record->instance, nullptr);
    EXPECT_NE(record->device, nullptr);
    EXPECT_NE(record->graphicsQueue, nullptr);
    EXPECT_NE(record->renderPass, nullptr);
    EXPECT_GE(record->graphicsFamily, 0);
    EXPECT_GE(record->presentFamily, 0);
    EXPECT_EQ(made.load()->layoutSeen, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    p.resizeSurface(-1, -1);
  }
  abi::VideoRenderer::registerOnce(abi::VulkanRenderAPI(), {});
  EXPECT_EQ(test::validationErrors(log), 0u);
  EXPECT_TRUE(log.containing("refused").empty());
}

}  // namespace
}  // namespace zel
