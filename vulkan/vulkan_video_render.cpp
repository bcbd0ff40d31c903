// VulkanVideo's draw: the render target (render pass, target image and callbacks, with the views and
// framebuffers made for it per image index), the recording of one frame, and the read-back through an RGBA
// image of the node's own.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "vulkan/vk_check.h"
#include "vulkan/vk_formats.h"
#include "vulkan/vk_helpers.h"
#include "vulkan/vulkan_video_private.h"
#include "zel/log.h"

namespace zel::abi {

using Vk::logFailure;

void VulkanVideo::Private::destroyTargetViews() {
  for (VkImageView v : targetViews)
    if (v) vkDestroyImageView(dev, v, nullptr);
  targetViews.clear();
}

// Forgets currentFramebuffer as well, since it may be one of the handles just destroyed. One
// supplied through setFramebuffer is forgotten here but not destroyed, as it is not in the list.
void VulkanVideo::Private::destroyFramebuffers() {
  for (VkFramebuffer fb : framebuffers)
    if (fb) vkDestroyFramebuffer(dev, fb, nullptr);
  framebuffers.clear();
  currentFramebuffer = VK_NULL_HANDLE;
}

// A supplied pass stays with its owner. renderPass keeps its old value here, and setRenderPass
// overwrites it right after the call.
void VulkanVideo::Private::destroyRenderPass() {
  if (renderPassMadeHere && renderPass && dev) vkDestroyRenderPass(dev, renderPass, nullptr);
  renderPassMadeHere = false;
}

// The order matters: the old pass goes while renderPassMadeHere still describes it, and the
// framebuffers go because they were made for that pass. Afterwards the flag is false, so the new
// pass belongs to the caller; a null one lets render make its own.
void VulkanVideo::setRenderPass(VkRenderPass pass) {
  if (d->dev) vkDeviceWaitIdle(d->dev);  // the old pass and framebuffers may be in use by a pending frame
  d->destroyRenderPass();
  d->renderPass = pass;
  d->destroyFramebuffers();
}

// Cached views refer to the old image and are dropped. Framebuffers built on them are left alone
// here; grab calls setRenderPass first, so they go before their views.
void VulkanVideo::setRenderTarget(VkImage image, TargetInfo info) {
  d->targetImage = image;
  d->targetInfo = std::move(info);
  d->destroyTargetViews();
}

void VulkanVideo::setFrameCallbacks(BeginFrame begin, EndFrame end, CommandBuffer command) {
  d->beginFrame = std::move(begin);
  d->endFrame = std::move(end);
  d->commandBuffer = std::move(command);
}

// A component outside 0 to 1 turns clearing off and keeps the last valid colour: with (-1, -1, -1,
// -1), a pass that render then creates loads the target's contents. The flag is read when a pass
// is created, the colour when a pass begins.
void VulkanVideo::setClearColor(float r, float g, float b, float a) {
  const float c[4] = {r, g, b, a};
  d->clear = std::all_of(c, c + 4, [](float v) { return v >= 0 && v <= 1; });
  if (d->clear) std::copy(c, c + 4, d->clearColor);
}

void VulkanVideo::setViewport(float x, float y, float width, float height) {
  d->viewport[0] = x;
  d->viewport[1] = y;
  d->viewport[2] = width;
  d->viewport[3] = height;
  d->minDepth = 0;
  d->maxDepth = 1;
}

// The pointer is stored, not the points, so the array must stay valid while it is set. Returning
// the previous one lets grab draw without the map and put it back.
const float* VulkanVideo::setPointMap(const float* points) {
  const float* previous = d->pointMap;
  d->pointMap = points;
  d->geometryDirty = true;
  return previous;
}

VkFramebuffer VulkanVideo::framebuffer() const { return d->currentFramebuffer; }

void VulkanVideo::setFramebuffer(VkFramebuffer framebuffer) { d->currentFramebuffer = framebuffer; }

void VulkanVideo::onRendered(std::function<void(double)> callback) { d->rendered = std::move(callback); }

// Records one frame into the command buffer the callback supplies; submitting it is left to the
// caller's side, as grab does for its own. The target is settled first (index, format, pass,
// framebuffer), then come the uploads, then the pass. True means the quad was recorded; false can
// still leave a pass without a draw in the buffer.
bool VulkanVideo::render(const float* transform) {
  static const char* const kSig = "void zel::abi::VulkanVideo::render(const float*)";
  Private& p = *d;
  if (!p.dev) return false;
  VkFramebuffer framebuffer = p.currentFramebuffer;
  VkImageView view = VK_NULL_HANDLE;
  int index = 0;
  // With a fixed target image beginFrame is not asked and the index stays 0. Otherwise the
  // callback may replace the view and the framebuffer, and a negative index counts as 0.
  if (!p.targetImage && p.beginFrame) index = std::max(0, p.beginFrame(&view, &framebuffer, nullptr));
  int width = 0, height = 0;
  VkFormat format = p.targetFormat;
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
  const int images = p.targetInfo ? p.targetInfo(&width, &height, &format, &layout) : 0;
  if (images <= 0) {
    std::clog << LogLevel::Warning << "VkRenderContext is not ready!!!" << std::endl;
    return false;
  }
  // The first draw comes through here too, going from VK_FORMAT_UNDEFINED to the real format. A
  // pipeline fits only passes of a compatible format, so it has to be made again.
  if (format != p.targetFormat) {
    char line[160];
    std::snprintf(line, sizeof line, "render target format changed: %s => %s", Vk::format_name(p.targetFormat),
                  Vk::format_name(format));
    std::clog << LogLevel::Info << line << std::endl;
    p.targetFormat = format;
    p.resetPipeline();
    // A render pass made here, and the views and framebuffers made for it, were made for the old format.
    if (p.renderPassMadeHere) {
      // Compared before setRenderPass, which destroys the cached framebuffers and nulls
      // currentFramebuffer. One newly supplied by the callback differs and is kept.
      const bool ours = framebuffer == p.currentFramebuffer;
      setRenderPass(VK_NULL_HANDLE);
      p.destroyTargetViews();
      if (ours) framebuffer = VK_NULL_HANDLE;
    }
  }
  if (!p.renderPass && (view || framebuffer || p.targetImage)) {
    std::clog << LogLevel::Debug << " No render pass, create for rt/fb" << std::endl;
    p.renderPass = Vk::create_default_renderpass(p.dev, format, layout,
                                                 p.clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD);
    p.renderPassMadeHere = p.renderPass != VK_NULL_HANDLE;
  }
  if (!p.renderPass) {
    std::clog << LogLevel::Warning << "No render pass, skip" << std::endl;
    return false;
  }
  if (!framebuffer && (view || p.targetImage)) {
    if (!view) {
      // The list grows to the image count, and its new slots are null until first used. An index
      // past the end falls back to 0: with 3 images, index 3 uses slot 0.
      if (p.targetViews.size() < static_cast<size_t>(images)) p.targetViews.resize(static_cast<size_t>(images));
      if (static_cast<size_t>(index) >= p.targetViews.size()) index = 0;
      if (!p.targetViews[index]) {
        VkImageViewCreateInfo vi{};
        vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        vi.image = p.targetImage;
        vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vi.format = format;
        vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        if (const VkResult r = vkCreateImageView(p.dev, &vi, nullptr, &p.targetViews[index]); r != VK_SUCCESS) {
          p.targetViews[index] = VK_NULL_HANDLE;
          logFailure("vkCreateImageView(d->dev, &vi, nullptr, &d->rtv[index])", r, 1089, kSig);
          return false;
        }
      }
      view = p.targetViews[index];
    }
    if (p.framebuffers.size() < static_cast<size_t>(images)) p.framebuffers.resize(static_cast<size_t>(images));
    if (static_cast<size_t>(index) >= p.framebuffers.size()) index = 0;
    // Made on the first use of an index, then kept with the size, view and pass it was made for
    // until destroyFramebuffers.
    if (!p.framebuffers[index]) {
      std::clog << LogLevel::Debug << "No framebuffer for current frame " << index << " rtv, create one" << std::endl;
      VkFramebufferCreateInfo fbInfo{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO, nullptr, 0, p.renderPass, 1, &view,
                                     static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1};
      if (const VkResult r = vkCreateFramebuffer(p.dev, &fbInfo, nullptr, &p.framebuffers[index]); r != VK_SUCCESS) {
        p.framebuffers[index] = VK_NULL_HANDLE;
        logFailure("vkCreateFramebuffer(d->dev, &fbInfo, nullptr, &d->fb[index])", r, 1108, kSig);
        return false;
      }
    }
    framebuffer = p.framebuffers[index];
  }
  p.currentFramebuffer = framebuffer;
  p.stageIndex = std::min(index, Vk::Texture::kMaxStages - 1);
  VkCommandBuffer cmd = p.commandBuffer ? p.commandBuffer() : VK_NULL_HANDLE;
  if (!cmd) {
    std::clog << LogLevel::Warning << "NULL cmdBuf!!!!" << std::endl;
    return false;
  }
  // Uploads are recorded before the pass begins, because Vulkan forbids copies into images inside
  // a render pass.
  bool draw = p.uploadFrame(cmd);
  // The first step that fails stops the chain and the quad is left out, while the pass below still
  // runs. The pipeline needs the shader modules, so ensureShader comes first.
  draw = draw && p.uploadAlpha(cmd) && p.ensureShader() && p.ensurePipeline(0) && p.updateTransform(transform) &&
         p.ensureUniformBuffer();
  p.refreshUniforms();
  // Done before the set is bound below: updating an ordinary descriptor set after binding it would
  // invalidate the command buffer.
  p.updateTextureDescriptors();
  p.updateVertices();
  bool recorded = false;
  // The pass is begun even when there is nothing to draw, so a clearing pass still clears the
  // target.
  if (framebuffer) {
    // Colour, then depth: the second value serves a supplied pass with a depth attachment, and
    // Vulkan ignores values beyond the pass's attachments.
    VkClearValue clears[2] = {};
    std::copy(p.clearColor, p.clearColor + 4, clears[0].color.float32);
    clears[1].depthStencil = {1.0f, 0};
    VkRenderPassBeginInfo rb{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, p.renderPass, framebuffer,
                             {{0, 0}, {static_cast<uint32_t>(width), static_cast<uint32_t>(height)}}, 2, clears};
    vkCmdBeginRenderPass(cmd, &rb, VK_SUBPASS_CONTENTS_INLINE);
    if (draw && !p.descriptorSets.empty() && p.vertexBuffer) {
      vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p.pipeline);
      vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p.pipelineLayout, 0, 1, p.descriptorSets.data(), 0,
                              nullptr);
      const VkBuffer vb = p.vertexBuffer->handle();
      const VkDeviceSize offset = 0;
      vkCmdBindVertexBuffers(cmd, 0, 1, &vb, &offset);
      const VkViewport vp{p.viewport[0], p.viewport[1], p.viewport[2], p.viewport[3], p.minDepth, p.maxDepth};
      vkCmdSetViewport(cmd, 0, 1, &vp);
      // The viewport's own rectangle, clamped to the target: a scissor at (0, 0) would crop a viewport with
      // an offset.
      const int x0 = std::clamp(static_cast<int>(p.viewport[0]), 0, width);
      const int y0 = std::clamp(static_cast<int>(p.viewport[1]), 0, height);
      // The lower bound x0 keeps the extent from going negative, which would wrap as unsigned. On
      // a target 1920 wide, x = -100 and width 500 give x0 = 0 and x1 = 400; x = 2000 gives x0 =
      // x1 = 1920, an empty scissor.
      const int x1 = std::clamp(static_cast<int>(p.viewport[0] + p.viewport[2]), x0, width);
      const int y1 = std::clamp(static_cast<int>(p.viewport[1] + p.viewport[3]), y0, height);
      const VkRect2D scissor{{x0, y0}, {static_cast<uint32_t>(x1 - x0), static_cast<uint32_t>(y1 - y0)}};
      vkCmdSetScissor(cmd, 0, 1, &scissor);
      vkCmdDraw(cmd, 4, 1, 0, 0);
      recorded = true;
    }
    vkCmdEndRenderPass(cmd);
  }
  // A pass made here ends in the target's layout already; after a supplied one the image is moved there.
  if (layout != VK_IMAGE_LAYOUT_UNDEFINED && p.targetImage && !p.renderPassMadeHere)
    Vk::transition_image_layout(cmd, p.targetImage, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, layout);
  // Both callbacks run also when no quad was recorded. endFrame comes last, once the commands of
  // this draw are in the buffer.
  if (p.rendered) p.rendered(p.timestamp);
  if (p.endFrame) p.endFrame(nullptr);
  return recorded;
}

// Draws the current frame again into a temporary texture, copies that to host memory and blocks on
// a fence until the GPU is done. The node's target is swapped out for this one render, and no
// return may be added between the saving and the restoring. With a transform the point map is left
// out; without one the last matrix and the current map are used.
bool VulkanVideo::grab(VideoFrame* out, const float* transform) {
  Private& p = *d;
  if (!out || !p.dev || !p.gfxCmdPool || !p.gfxQueue) {
    std::clog << LogLevel::Warning << "VulkanVideo::grab: no device or no frame to grab into" << std::endl;
    return false;
  }
  // Each dimension falls back on its own: an out of 1280x0 with a 1920x1080 picture gives
  // 1280x1080.
  const int width = out->width() > 0 ? out->width() : p.width;
  const int height = out->height() > 0 ? out->height() : p.height;
  if (width < 1 || height < 1) {
    std::clog << LogLevel::Warning << "VulkanVideo::grab: nothing drawn yet (size " << width << "x" << height << ")"
              << std::endl;
    return false;
  }
  // The out frame's plane is kept only when it can hold the picture.
  const auto plane = out->buffer(0);
  const PixelFormat outFormat = out->format().format();
  const bool usable = plane && plane->data() && (outFormat == rgba || outFormat == bgra) &&
                      plane->stride() >= static_cast<size_t>(width) * 4 &&
                      plane->size() >= plane->stride() * static_cast<size_t>(height) && out->width() == width &&
                      out->height() == height;
  if (!usable) {
    int strides[4] = {width * 4, 0, 0, 0};
    *out = VideoFrame(width, height, VideoFormat(rgba), strides);
    if (!out->buffer(0)) return false;
  }
  const int stride = static_cast<int>(out->buffer(0)->stride());
  auto texture = std::make_unique<Vk::Texture>(p.phy, p.dev);
  texture->width = width;
  texture->height = height;
  texture->depth = 0;
  texture->stride = width * 4;
  texture->rows = 0;
  texture->format = VK_FORMAT_R8G8B8A8_UNORM;
  // BGRA is tried when the RGBA target cannot be made; the relabelling near the end then gives the
  // frame the matching format.
  if (!texture->initRenderTarget()) {
    texture->destroy();
    texture->format = VK_FORMAT_B8G8R8A8_UNORM;
    if (!texture->initRenderTarget()) {
      texture->destroy();
      return false;
    }
  }
  // Save the node's target, switch to the texture, render once and switch back.
  float savedViewport[4];
  std::copy(p.viewport, p.viewport + 4, savedViewport);
  const VkRenderPass savedPass = p.renderPass;
  const bool savedMadeHere = p.renderPassMadeHere;
  const VkImage savedImage = p.targetImage;
  const VkFormat savedFormat = p.targetFormat;
  TargetInfo savedInfo = std::move(p.targetInfo);
  BeginFrame savedBegin = std::move(p.beginFrame);
  EndFrame savedEnd = std::move(p.endFrame);
  CommandBuffer savedCommand = std::move(p.commandBuffer);
  const ShaderColor savedOutput = p.generator.outputColor();
  // Moved out so that setRenderPass and setRenderTarget at the end destroy the temporary objects
  // and not these.
  std::vector<VkImageView> savedViews = std::move(p.targetViews);
  std::vector<VkFramebuffer> savedFramebuffers = std::move(p.framebuffers);
  p.targetViews.clear();
  p.framebuffers.clear();
  const VkFramebuffer savedCurrent = p.currentFramebuffer;

  setViewport(0, 0, static_cast<float>(width), static_cast<float>(height));
  // Left in place, it would make render draw the grab into the node's own target.
  p.currentFramebuffer = VK_NULL_HANDLE;
  p.renderPassMadeHere = false;  // the saved pass stays alive
  p.renderPass = Vk::create_default_renderpass(p.dev, texture->format, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                               VK_ATTACHMENT_LOAD_OP_CLEAR);
  p.renderPassMadeHere = p.renderPass != VK_NULL_HANDLE;
  const VkFormat textureFormat = texture->format;
  // The pipeline is made again for the texture's pass; no format change is reported for it.
  p.targetFormat = textureFormat;
  p.resetPipeline();
  p.targetImage = texture->image();
  p.targetInfo = [width, height, textureFormat](int* w, int* h, VkFormat* f, VkImageLayout* l) {
    *w = width;
    *h = height;
    *f = textureFormat;
    *l = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    return 1;
  };
  // A null cmd needs no early return: render stops at its own null check, the copy is skipped and
  // the state is still restored.
  VkCommandBuffer cmd = p.beginCmd(p.gfxCmdPool);
  p.commandBuffer = [cmd] { return cmd; };
  // The grab is drawn for full-range BT.709 RGB, whatever output is set; the saved output returns
  // below.
  ColorSpace display;
  display.primaries = ColorSpace::Primary::BT709;
  display.transfer = ColorSpace::Transfer::UNSPECIFIED;
  display.matrix = ColorSpace::Matrix::RGB;
  display.range = ColorSpace::Range::Full;
  setOutputColor(display, HDRMetadata{});
  if (transform) {
    const float* points = setPointMap(nullptr);
    render(transform);
    setPointMap(points);
  } else {
    render(p.transform);
  }
  std::unique_ptr<Vk::Texture> host(cmd ? texture->copyForHostRead(cmd, stride) : nullptr);
  bool copied = false;
  if (cmd) {
    vkEndCommandBuffer(cmd);
    VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
    VkFence fence = VK_NULL_HANDLE;
    if (const VkResult r = vkCreateFence(p.dev, &fi, nullptr, &fence); r != VK_SUCCESS) {
      logFailure("vkCreateFence(d->dev, &fi, nullptr, &fence)", r, 1265,
                 "bool zel::abi::VulkanVideo::grab(zel::abi::VideoFrame*, const float*)");
    } else {
      VkSubmitInfo si{};
      si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
      si.commandBufferCount = 1;
      si.pCommandBuffers = &cmd;
      // The fence is waited for only after a successful submit. Without one it would never signal,
      // and the wait has no timeout.
      if (vkQueueSubmit(p.gfxQueue, 1, &si, fence) == VK_SUCCESS) {
        vkWaitForFences(p.dev, 1, &fence, VK_TRUE, UINT64_MAX);
        copied = host != nullptr;
      }
      vkDestroyFence(p.dev, fence, nullptr);
    }
    vkFreeCommandBuffers(p.dev, p.gfxCmdPool, 1, &cmd);
  }
  if (copied) copied = host->copyToHost(out->buffer(0)->data(), static_cast<unsigned>(stride));
  if (copied && host->format != VK_FORMAT_R8G8B8A8_UNORM) {
    const PixelFormat f = Vk::to_pixel_format(host->format);
    VideoFrame relabelled(width, height, VideoFormat(f));
    relabelled.addBuffer(out->buffer(0), 0);
    *out = relabelled;
  }

  setOutputColor(savedOutput.space, savedOutput.hdr);
  std::copy(savedViewport, savedViewport + 4, p.viewport);
  setRenderPass(savedPass);  // destroys the temporary pass and its framebuffer
  // setRenderPass cleared the flag; without this a pass made by the node would not be destroyed
  // later.
  p.renderPassMadeHere = savedMadeHere;
  setRenderTarget(savedImage, std::move(savedInfo));  // destroys the temporary view
  // Put back after both setters, which would otherwise destroy them.
  p.targetViews = std::move(savedViews);
  p.framebuffers = std::move(savedFramebuffers);
  p.currentFramebuffer = savedCurrent;
  if (p.targetFormat != savedFormat) {
    // The pipeline was made for the texture's format; the next draw makes it for the target's.
    p.targetFormat = savedFormat;
    p.resetPipeline();
  }
  setFrameCallbacks(std::move(savedBegin), std::move(savedEnd), std::move(savedCommand));
  if (host) host->destroy();
  texture->destroy();
  return copied;
}

}  // namespace zel::abi
