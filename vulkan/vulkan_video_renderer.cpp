// VulkanVideoRenderer: the VulkanRenderAPI record wired into the video and overlay nodes, and the base's
// operations passed on to them.
#include "vulkan/vulkan_video_renderer.h"

#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "vulkan/vulkan_timer.h"
#include "vulkan/vulkan_video.h"
#include "zel/log.h"
#include "zel/render_api.h"

namespace zel::abi {

// Two nodes share one device and target: video draws the frame, then overlay draws images over it
// in the same framebuffer. The renderer's set wires both to the API record and keeps the handles
// that timers need. Effects and output colour wait here under pendingMutex until draw passes them
// to the nodes, so the setters do not touch a node themselves.
class VulkanVideoRenderer::Private {
 public:
  std::function<VkCommandBuffer()> commandBuffer;  // for timers
  VkPhysicalDevice phy = VK_NULL_HANDLE;
  VkDevice dev = VK_NULL_HANDLE;
  VkQueue gfxQueue = VK_NULL_HANDLE;
  unsigned gfxFamily = 0;
  VulkanVideo video;
  VulkanVideo overlay;

  // Effects and output colour set from any thread, applied by the next draw.
  std::mutex pendingMutex;
  // Keyed by effect, so of several changes between two draws the last one counts.
  std::map<VideoEffect, std::vector<float>> pendingEffects;
  bool colorPending = false;
  ColorSpace outputColor;
  HDRMetadata outputHDR;

  // Run by set before new handles are stored, so that a record without a device leaves no old ones
  // for newTimer.
  void clearTimerData() {
    commandBuffer = {};
    phy = VK_NULL_HANDLE;
    dev = VK_NULL_HANDLE;
    gfxQueue = VK_NULL_HANDLE;
    gfxFamily = 0;
  }

  // Called by draw ahead of rendering. Effects go to the video node alone, the output colour to
  // both nodes. The lock is held throughout, so a setter on another thread waits until the nodes
  // are updated.
  void applyPending() {
    const std::lock_guard lock(pendingMutex);
    for (const auto& [effect, values] : pendingEffects) video.setEffect(effect, values.data());
    pendingEffects.clear();
    if (colorPending) {
      video.setOutputColor(outputColor, outputHDR);
      overlay.setOutputColor(outputColor, outputHDR);
      colorPending = false;
    }
  }
};

namespace {

// The record's C callbacks as the nodes' function objects, the opaque pointer passed first; a null pointer
// gives an empty callback.
VulkanVideo::TargetInfo targetInfoOf(const VulkanRenderAPI& api) {
  if (!api.renderTargetInfo) return {};
  // The function and opaque pointers are captured by value, so the closure does not refer to the
  // record; what opaque points to must stay valid.
  return [f = api.renderTargetInfo, opaque = api.opaque](int* w, int* h, VkFormat* format, VkImageLayout* layout) {
    // The callback works on plain ints that start with the caller's values, so what it leaves
    // alone comes back unchanged.
    int fmt = static_cast<int>(*format), lay = static_cast<int>(*layout);
    const int n = f(opaque, w, h, &fmt, &lay);
    *format = static_cast<VkFormat>(fmt);
    *layout = static_cast<VkImageLayout>(lay);
    return n;
  };
}

VulkanVideo::BeginFrame beginFrameOf(const VulkanRenderAPI& api) {
  if (!api.beginFrame) return {};
  return [f = api.beginFrame, opaque = api.opaque](VkImageView* view, VkFramebuffer* fb, VkSemaphore* semaphore) {
    return f(opaque, reinterpret_cast<void**>(view), reinterpret_cast<void**>(fb),
             reinterpret_cast<void**>(semaphore));
  };
}

VulkanVideo::EndFrame endFrameOf(const VulkanRenderAPI& api) {
  if (!api.endFrame) return {};
  return [f = api.endFrame, opaque = api.opaque](VkSemaphore* signal) { return f(opaque, signal); };
}

VulkanVideo::CommandBuffer commandBufferOf(const VulkanRenderAPI& api) {
  if (!api.currentCommandBuffer) return {};
  return [f = api.currentCommandBuffer, opaque = api.opaque] { return static_cast<VkCommandBuffer>(f(opaque)); };
}

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

}  // namespace

VulkanVideoRenderer::VulkanVideoRenderer() : d_(new Private) {
  d_->video.onRendered([this](double timestamp) { rendered(timestamp); });
}

VulkanVideoRenderer::~VulkanVideoRenderer() {
  // The overlay node first, then the video node: each waits for its device and releases what it made.
  d_->overlay.setDevice(VK_NULL_HANDLE, VK_NULL_HANDLE, VK_NULL_HANDLE);
  d_->video.setDevice(VK_NULL_HANDLE, VK_NULL_HANDLE, VK_NULL_HANDLE);
  delete d_;
}

// A null api detaches both nodes, while a record of another type is refused before anything
// changes. Timers are reset first in both accepted cases, since they were made from the handles
// that are cleared next.
void VulkanVideoRenderer::set(RenderAPI* api) {
  Private& d = *d_;
  if (!api) {
    resetGPUTimers();
    d.clearTimerData();
    d.video.setDevice(VK_NULL_HANDLE, VK_NULL_HANDLE, VK_NULL_HANDLE);
    d.overlay.setDevice(VK_NULL_HANDLE, VK_NULL_HANDLE, VK_NULL_HANDLE);
    return;
  }
  if (api->type() != RenderAPI::Vulkan) {
    std::clog << LogLevel::Error << "INTERNAL ERROR: wrong render api type, Vulkan is expected" << std::endl;
    return;
  }
  const auto& vk = static_cast<const VulkanRenderAPI&>(*api);
  resetGPUTimers();
  d.clearTimerData();
  const auto instance = static_cast<VkInstance>(vk.instance);
  const auto device = static_cast<VkDevice>(vk.device);
  const auto physical = static_cast<VkPhysicalDevice>(vk.physicalDevice);
  d.video.setDevice(instance, device, physical);
  d.overlay.setDevice(instance, device, physical);
  if (!device) return;
  const unsigned gfxFamily = vk.graphicsFamily < 0 ? 0u : static_cast<unsigned>(vk.graphicsFamily);
  // A negative family counts as not given. With graphicsFamily -1 the graphics family is 0, and
  // transferFamily -1 then gives 0 as well, while 2 is kept.
  const unsigned transFamily = vk.transferFamily < 0 ? gfxFamily : static_cast<unsigned>(vk.transferFamily);
  VkQueue gfxQueue = static_cast<VkQueue>(vk.graphicsQueue);
  if (!gfxQueue) vkGetDeviceQueue(device, gfxFamily, vk.graphicsQueueIndex, &gfxQueue);
  // Without both a transfer family and an index the graphics queue serves for transfers too, and
  // separateTransfer() is then false.
  VkQueue transQueue = gfxQueue;
  if (vk.transferFamily >= 0 && vk.transferQueueIndex >= 0)
    vkGetDeviceQueue(device, transFamily, static_cast<uint32_t>(vk.transferQueueIndex), &transQueue);
  const auto image = static_cast<VkImage>(vk.renderTargetImage);
  d.video.setGraphicsFamilyAndQueue(gfxFamily, gfxQueue);
  d.video.setTransferFamilyAndQueue(transFamily, transQueue);
  d.video.setRenderPass(static_cast<VkRenderPass>(vk.renderPass));
  d.video.setRenderTarget(image, targetInfoOf(vk));
  d.video.setFrameCallbacks(beginFrameOf(vk), endFrameOf(vk), commandBufferOf(vk));
  d.commandBuffer = commandBufferOf(vk);
  d.phy = physical;
  d.dev = device;
  d.gfxQueue = gfxQueue;
  d.gfxFamily = gfxFamily;
  d.overlay.setGraphicsFamilyAndQueue(gfxFamily, gfxQueue);
  d.overlay.setTransferFamilyAndQueue(transFamily, transQueue);
  // No render pass: the overlay node makes its own, loading what the video node drew.
  d.overlay.setRenderTarget(image, targetInfoOf(vk));
  // No begin or end callback: the overlay borrows the video node's framebuffer in drawOverlays, so
  // beginFrame is not asked twice for one picture.
  d.overlay.setFrameCallbacks({}, {}, commandBufferOf(vk));
}

VideoFrame VulkanVideoRenderer::draw(const VideoFrame& frame) {
  Private& d = *d_;
  if (!d.dev) return {};  // no device: nothing drawn
  d.applyPending();
  float r = 0, g = 0, b = 0, a = 0;
  backgroundColor(&r, &g, &b, &a);
  d.video.setClearColor(r, g, b, a);
  // The rectangle is a fraction of the surface: x() of 0.25 on a surface 1920 wide starts at pixel
  // 480.
  d.video.setViewport(x() * surfaceWidth(), y() * surfaceHeight(), width() * surfaceWidth(),
                      height() * surfaceHeight());
  d.video.setFrame(frame, VK_FILTER_LINEAR);
  bool changed = false;
  const float* points = getPointMap(&changed);
  // Passed on only when changed, because setPointMap marks the geometry dirty even for the same
  // pointer.
  if (changed) d.video.setPointMap(points);
  // A picture not recorded (the render context not ready, no pass, an upload that failed) is not drawn.
  return d.video.render(transform2d()) ? frame : VideoFrame();
}

void* VulkanVideoRenderer::ensureOffscreenSurface(float, float) { return nullptr; }

// The caller owns the timer it gets. One that is not valid is deleted here and null returned.
HWTimer* VulkanVideoRenderer::newTimer() {
  const Private& d = *d_;
  auto timer = std::make_unique<VulkanTimer>(d.phy, d.dev, d.gfxQueue, d.gfxFamily, d.commandBuffer);
  return timer->valid() ? timer.release() : nullptr;
}

void VulkanVideoRenderer::drawOverlays(const VideoFrame& image, const float* const points, const float* transform,
                                       int) {
  Private& d = *d_;
  // Negative values turn clearing off. This has to precede render, which picks the load operation
  // when it creates the overlay's pass.
  d.overlay.setClearColor(-1, -1, -1, -1);
  d.overlay.setViewport(x() * surfaceWidth(), y() * surfaceHeight(), width() * surfaceWidth(),
                        height() * surfaceHeight());
  d.overlay.setFrame(image, VK_FILTER_LINEAR);
  d.overlay.setPointMap(points);
  // Needs a draw before it, since this is the framebuffer the video node last rendered into.
  d.overlay.setFramebuffer(d.video.framebuffer());
  d.overlay.render(transform);
}

void VulkanVideoRenderer::beforeNewFrameRendering(const VideoFrame&) {}

bool VulkanVideoRenderer::grabFromOffscreenSurface(VideoFrame* out, bool viewport) {
  // Null makes grab repeat the last matrix with the point map; the identity draws the picture
  // without either.
  return d_->video.grab(out, viewport ? nullptr : kIdentity);
}

// Scale and offset carry three values, the other effects one. They are copied, so the caller's
// array may go after the call.
void VulkanVideoRenderer::changed(VideoEffect effect, const float* values, int) {
  if (!values) return;
  const int count = effect == ColorScale || effect == ColorOffset ? 3 : 1;
  const std::lock_guard lock(d_->pendingMutex);
  d_->pendingEffects[effect].assign(values, values + count);
}

void VulkanVideoRenderer::setColorSpace(const ColorSpace& output, const HDRMetadata& metadata) {
  const std::lock_guard lock(d_->pendingMutex);
  d_->outputColor = output;
  d_->outputHDR = metadata;
  d_->colorPending = true;
}

void registerVulkanRenderer() {
  VulkanRenderAPI api;
  VideoRenderer::registerOnce(api, [] { return static_cast<VideoRenderer*>(new VulkanVideoRenderer()); });
}

}  // namespace zel::abi
