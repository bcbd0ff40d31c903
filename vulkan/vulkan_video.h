// VulkanVideo: draws one video frame with Vulkan into a render target someone else owns (the application's
// image or the swap chain of Vk::RenderContext), known only through a render pass, an optional target image
// and callbacks. It gets the frame's planes into sampled textures (a host mapping of the frame's GPU buffer,
// or host planes staged and copied, converted to rgba where a format has no Vulkan plane formats), turns the
// shader generator's colour pipeline into a graphics pipeline (with a pipeline cache per shader id), records
// the quad into the target's command buffer, and can render once into an RGBA image of its own and read it
// back (grab).
//
// Threads: every call on the thread that draws (the renderer's draw call); with a separate transfer queue an
// upload blocks that thread until the transfer fence signals.
// Ownership: the device handles and queues are the caller's and must outlive their use here; the node owns
// its command pools, fence, textures and generator, and shares the frame.
#pragma once

#include <functional>
#include <memory>

#include "vulkan/vk_api.h"
#include "zel/color_space.h"
#include "zel/video_frame.h"
#include "zel/video_renderer.h"

namespace zel::abi {

class VulkanVideo {
 public:
  VulkanVideo();
  ~VulkanVideo();  // waits for the device to go idle, then releases what was made on it
  VulkanVideo(const VulkanVideo&) = delete;
  VulkanVideo& operator=(const VulkanVideo&) = delete;

  // A different device releases everything made on the old one.
  void setDevice(VkInstance instance, VkDevice device, VkPhysicalDevice physicalDevice);
  // The queues (not owned); the first non-null queue of each makes its command pool (and the transfer fence).
  void setGraphicsFamilyAndQueue(unsigned family, VkQueue queue);
  void setTransferFamilyAndQueue(unsigned family, VkQueue queue);
  // The frame to draw next and the sampler filter (VkFilter); a new filter re-makes the textures.
  void setFrame(const VideoFrame& frame, int filter);

  // The output colour record for the generator; the next draw rebuilds the shader.
  void setOutputColor(const ColorSpace& space, const HDRMetadata& hdr);
  // Brightness, contrast, hue, saturation (values[0]), colour scale and offset (three values); uniform
  // values only. Other effects are ignored.
  void setEffect(VideoEffect effect, const float* values);

  // The target's callbacks. Target info reports the number of target images (<= 0: not ready) and fills
  // width, height, format (arriving as the last format) and final layout; begin frame gives the current
  // image's index and its view or framebuffer; command buffer gives the buffer to record into; end frame is
  // called after the recording (with null).
  using TargetInfo = std::function<int(int* width, int* height, VkFormat* format, VkImageLayout* layout)>;
  using BeginFrame = std::function<int(VkImageView* view, VkFramebuffer* framebuffer, VkSemaphore* semaphore)>;
  using CommandBuffer = std::function<VkCommandBuffer()>;
  using EndFrame = std::function<bool(VkSemaphore* signal)>;
  // A render pass of the caller (not owned); drops the framebuffers. Set it before the render target.
  void setRenderPass(VkRenderPass pass);
  // The target image (not owned, may be null) and its info callback; drops the views made for the old one.
  void setRenderTarget(VkImage image, TargetInfo info);
  void setFrameCallbacks(BeginFrame begin, EndFrame end, CommandBuffer command);
  // A component outside 0..1 keeps the target's contents (load) instead of clearing.
  void setClearColor(float r, float g, float b, float a);
  void setViewport(float x, float y, float width, float height);
  // Eight floats (video left, top, view left, top, video right, bottom, view right, bottom, all 0..1) or
  // null for the whole view; the pointer must stay valid while set. Returns the previous one.
  const float* setPointMap(const float* points);
  VkFramebuffer framebuffer() const;
  void setFramebuffer(VkFramebuffer framebuffer);
  // Called from render with the drawn frame's timestamp, before the end-frame callback.
  void onRendered(std::function<void(double timestamp)> callback);
  // Records the frame into the target's command buffer; transform is the 4 x 4 column-major matrix of the
  // vertex stage. False (logged) when the picture was not recorded: no device, no target or render pass,
  // no command buffer, or a frame that could not be uploaded.
  bool render(const float* transform);
  // Renders the last frame once into an RGBA image and reads it into out (plane 0 kept when it is an rgba
  // or bgra plane of rows of at least width x 4 bytes, else a new frame); false (logged) without a device,
  // with a size below 1 or when no render texture can be made. Blocks until the GPU is done.
  bool grab(VideoFrame* out, const float* transform);

  // The record the node's halves share (vulkan/vulkan_video_private.h); tests reach the upload through it.
  struct Private;
  Private& privateRecord() { return *d; }

 private:
  std::unique_ptr<Private> d;
};

}  // namespace zel::abi
