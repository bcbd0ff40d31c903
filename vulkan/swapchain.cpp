// Vk::RenderContext presentation: surface format choice, swap chain and its per-image objects, frames
// (acquire, record, submit), present, colour-space hints and HDR metadata.
#include <iostream>

#include "core/format_string.h"
#include "vulkan/render_context_private.h"
#include "vulkan/swapchain_choice.h"
#include "vulkan/vk_check.h"
#include "vulkan/vk_helpers.h"
#include "zel/log.h"

namespace Vk {

using zel::abi::ColorSpace;
using zel::abi::LogLevel;

namespace {

// These signatures go to logFailure as plain text, so renaming a method does not update them.
// recordPresentAcquire reports under kCreateResources and present under kEnd, so the logged name
// need not be the method that made the call.
constexpr const char* kGetSurfaceFormat =
    "VkSurfaceFormatKHR Vk::RenderContext::Private::getSurfaceFormat(const ColorSpace*)";
constexpr const char* kInitSwapchain = "bool Vk::RenderContext::Private::initSwapchain(int, int)";
constexpr const char* kCreateResources = "bool Vk::RenderContext::Private::createSwapchainResources()";
constexpr const char* kRelease = "void Vk::RenderContext::Private::releaseSwapchainResources(VkSwapchainKHR)";
constexpr const char* kBeginFrame = "bool Vk::RenderContext::Private::beginNextFrame(VkImageView*, VkFramebuffer*, "
                                    "VkSemaphore*)";
constexpr const char* kEndFrame = "bool Vk::RenderContext::Private::endNextFrame(VkSemaphore*)";
constexpr const char* kEnd = "virtual bool Vk::RenderContext::end(int*)";

constexpr VkSurfaceFormatKHR kDefaultFormat{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};

// Vulkan's C structs have no comparison of their own. The same pixel format with another colour
// space counts as different, which is what present needs to report a pending change.
bool operator!=(const VkSurfaceFormatKHR& a, const VkSurfaceFormatKHR& b) {
  return a.format != b.format || a.colorSpace != b.colorSpace;
}

std::string formatText(const VkSurfaceFormatKHR& f) {
  return zel::formatString("%s(%d) %s(%d)", format_name(f.format), static_cast<int>(f.format),
                           color_space_name(f.colorSpace), static_cast<int>(f.colorSpace));
}

// Passing a null pointer to %s is undefined, so a missing name is replaced before it reaches
// formatString.
const char* nameOr(const char* name) { return name ? name : "?"; }

}  // namespace

// Lists the surface's formats with the usual two calls, count first and data second, and lets
// choose_surface_format rank them. A null target means default_target_color_space(). Without a
// surface, a working query or a single format it returns kDefaultFormat, so the caller gets a
// usable value in each case. It changes no member; hint stores the result in wanted_format.
VkSurfaceFormatKHR RenderContext::Private::getSurfaceFormat(const ColorSpace* target) {
  if (!surface || !vkx.GetPhysicalDeviceSurfaceFormatsKHR) return kDefaultFormat;
  uint32_t nb_fmts = 0;
  if (const VkResult r = vkx.GetPhysicalDeviceSurfaceFormatsKHR(phy_dev, surface, &nb_fmts, nullptr);
      r != VK_SUCCESS) {
    logFailure("vkx.GetPhysicalDeviceSurfaceFormatsKHR(phy_dev, surface, &nb_fmts, nullptr)", r, 677,
               kGetSurfaceFormat);
    return kDefaultFormat;
  }
  if (nb_fmts == 0) return kDefaultFormat;
  std::vector<VkSurfaceFormatKHR> fmts(nb_fmts);
  // VK_INCOMPLETE means the list grew between the two calls. The entries written are still valid,
  // so it is not treated as a failure.
  if (const VkResult r = vkx.GetPhysicalDeviceSurfaceFormatsKHR(phy_dev, surface, &nb_fmts, &fmts[0]);
      r != VK_SUCCESS && r != VK_INCOMPLETE) {
    logFailure("vkx.GetPhysicalDeviceSurfaceFormatsKHR(phy_dev, surface, &nb_fmts, &fmts[0])", r, 679,
               kGetSurfaceFormat);
    return kDefaultFormat;
  }
  // The second call sets nb_fmts to the number it wrote, which may be lower than before. Cutting
  // the vector keeps unwritten entries out of the log and the choice.
  fmts.resize(nb_fmts);
  // choose_surface_format returns index 0 for an empty list, so indexing with its result needs at
  // least one element.
  if (fmts.empty()) return kDefaultFormat;
  const ColorSpace wanted = target ? *target : default_target_color_space();
  for (const VkSurfaceFormatKHR& f : fmts) std::clog << LogLevel::Debug << formatText(f) << std::endl;
  const size_t chosen = choose_surface_format(fmts, wanted);
  std::clog << LogLevel::Info
            << zel::formatString("VkSurfaceFormatKHR selected %d: %s. hint: %s %s %s", static_cast<int>(chosen),
                                 formatText(fmts[chosen]).c_str(), nameOr(zel::abi::to_string(wanted.primaries)),
                                 nameOr(zel::abi::to_string(wanted.transfer)), nameOr(zel::abi::to_string(wanted.range)))
            << std::endl;
  return fmts[chosen];
}

// Builds a swap chain in wanted_format, then releases the old one with its objects, then makes the
// new per-image and per-frame objects. It serves both the first creation and each resize. The
// requested size is only a wish: sc_width and sc_height hold the extent after clamping to the
// surface's limits.
bool RenderContext::Private::initSwapchain(int width, int height) {
  if (!surface || !vkx.GetPhysicalDeviceSurfaceCapabilitiesKHR || !vkx.CreateSwapchainKHR) {
    std::clog << LogLevel::Warning << "Vk::RenderContext: no window surface or swap-chain commands" << std::endl;
    return false;
  }
  VkSurfaceCapabilitiesKHR scaps{};
  if (const VkResult r = vkx.GetPhysicalDeviceSurfaceCapabilitiesKHR(phy_dev, surface, &scaps); r != VK_SUCCESS) {
    logFailure("vkx.GetPhysicalDeviceSurfaceCapabilitiesKHR(phy_dev, surface, &scaps)", r, 687, kInitSwapchain);
    return false;
  }
  const uint32_t count = swapchain_image_count(scaps);
  std::clog << LogLevel::Info
            << zel::formatString("surface image count: %u. min: %u, max: %u", count, scaps.minImageCount,
                                 scaps.maxImageCount)
            << std::endl;
  std::clog << LogLevel::Info
            << zel::formatString("surface image extent: %dx%d, min: %ux%u, max: %ux%u", width, height,
                                 scaps.minImageExtent.width, scaps.minImageExtent.height, scaps.maxImageExtent.width,
                                 scaps.maxImageExtent.height)
            << std::endl;
  const VkExtent2D extent = swapchain_extent(scaps, width, height);

  VkSwapchainCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
  info.surface = surface;
  info.minImageCount = count;
  // The format comes from wanted_format, which hint sets. surface_format still describes the swap
  // chain in use until this method succeeds.
  info.imageFormat = wanted_format.format;
  info.imageColorSpace = wanted_format.colorSpace;
  info.imageExtent = extent;
  info.imageArrayLayers = 1;
  // Transfer destination lets the images also be targets of copies and clears outside a render
  // pass.
  info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  // Exclusive sharing means one queue family owns an image at a time. This is why a separate
  // present queue needs the barriers of recordOwnershipTransfer.
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = (scaps.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR)
                          ? VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR
                          : scaps.currentTransform;
  info.compositeAlpha = (scaps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR)
                            ? VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR
                            : VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  // FIFO is the one present mode Vulkan requires of each surface that can present, so no mode
  // query is needed.
  info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
  info.clipped = VK_TRUE;
  // sc is null on the first call, which Vulkan reads as no predecessor. On a resize the driver may
  // reuse the old chain's resources, but the old handle must still be destroyed, which
  // releaseSwapchainResources does below.
  info.oldSwapchain = sc;
  VkSwapchainKHR created = VK_NULL_HANDLE;
  if (const VkResult r = vkx.CreateSwapchainKHR(dev, &info, nullptr, &created); r != VK_SUCCESS) {
    logFailure("vkx.CreateSwapchainKHR(dev, &info, nullptr, &sc)", r, 728, kInitSwapchain);
    return false;  // the old swap chain and its size stay
  }
  // This must run before createSwapchainResources, which reassigns imgRes and frames; the old
  // handles they hold would otherwise be lost.
  releaseSwapchainResources(sc);
  sc = created;
  sc_width = extent.width;
  sc_height = extent.height;
  // A frame ended on the old swap chain must not be presented on the new one, because pres_info
  // points at sc and current_img and not at copies. The frame slots are rebuilt too, so counting
  // starts again at 0.
  frame_pending = false;
  current_frame = 0;
  if (!createSwapchainResources()) return false;
  // Set last, so present goes on reporting a format change until a swap chain in the wanted format
  // is complete.
  surface_format = wanted_format;
  return true;
}

// Makes a view, a fence and a framebuffer for each image, plus a present-transfer command buffer
// if there is a present pool, then the semaphores of each frame slot. A failure returns midway and
// leaves the finished handles in imgRes and frames, where releaseSwapchainResources finds them and
// skips the null ones.
bool RenderContext::Private::createSwapchainResources() {
  uint32_t nb_images = 0;
  if (const VkResult r = vkx.GetSwapchainImagesKHR(dev, sc, &nb_images, nullptr); r != VK_SUCCESS) {
    logFailure("vkx.GetSwapchainImagesKHR(dev, sc, &nb_images, nullptr)", r, 739, kCreateResources);
    return false;
  }
  std::vector<VkImage> sc_imgs(nb_images);
  if (nb_images > 0) {
    if (const VkResult r = vkx.GetSwapchainImagesKHR(dev, sc, &nb_images, &sc_imgs[0]);
        r != VK_SUCCESS && r != VK_INCOMPLETE) {
      logFailure("vkx.GetSwapchainImagesKHR(dev, sc, &nb_images, &sc_imgs[0])", r, 743, kCreateResources);
      return false;
    }
  }
  sc_imgs.resize(nb_images);
  std::clog << LogLevel::Info << "swapchain image count: " << nb_images << std::endl;
  imgRes.assign(nb_images, ImageResources{});
  for (uint32_t i = 0; i < nb_images; ++i) {
    imgRes[i].image = sc_imgs[i];
    VkImageViewCreateInfo vi{};
    vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vi.image = sc_imgs[i];
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = wanted_format.format;
    vi.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                     VK_COMPONENT_SWIZZLE_IDENTITY};
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (const VkResult r = vkCreateImageView(dev, &vi, nullptr, &imgRes[i].view); r != VK_SUCCESS) {
      // releaseSwapchainResources destroys each non-null handle, so a failed creation has to leave
      // null behind. The same holds for the other resets to null in this method.
      imgRes[i].view = VK_NULL_HANDLE;
      logFailure("vkCreateImageView(dev, &vi, nullptr, &imgRes[i].view)", r, 758, kCreateResources);
      return false;
    }
    VkFenceCreateInfo fi{};
    fi.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    // The fence starts signalled and is marked as submitted below. The first beginNextFrame on the
    // image then takes the same wait and reset path as later ones, and its wait returns at once.
    fi.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    if (const VkResult r = vkCreateFence(dev, &fi, nullptr, &imgRes[i].cmdFence); r != VK_SUCCESS) {
      imgRes[i].cmdFence = VK_NULL_HANDLE;
      logFailure("vkCreateFence(dev, &fi, nullptr, &imgRes[i].cmdFence)", r, 763, kCreateResources);
      return false;
    }
    imgRes[i].fenceSubmitted = true;
    // The render pass follows the swap chain's format. It is made again only when the format changed: the
    // application's record holds it from the context's creation on.
    if (i == 0 && render_pass_format != wanted_format.format) {
      // The new render pass is made before the old one is destroyed, so a failure leaves
      // render_pass usable. It has to exist before the first framebuffer, which is created against
      // it, hence the place inside the loop at image 0. The old framebuffers are already gone by
      // now.
      const VkRenderPass rp = create_default_renderpass(dev, wanted_format.format, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                                                        VK_ATTACHMENT_LOAD_OP_CLEAR);
      if (!rp) return false;
      if (render_pass) vkDestroyRenderPass(dev, render_pass, nullptr);
      render_pass = rp;
      render_pass_format = wanted_format.format;
    }
    VkFramebufferCreateInfo fbi{};
    fbi.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fbi.renderPass = render_pass;
    fbi.attachmentCount = 1;
    fbi.pAttachments = &imgRes[i].view;
    fbi.width = sc_width;
    fbi.height = sc_height;
    fbi.layers = 1;
    if (const VkResult r = vkCreateFramebuffer(dev, &fbi, nullptr, &imgRes[i].fb); r != VK_SUCCESS) {
      imgRes[i].fb = VK_NULL_HANDLE;
      logFailure("vkCreateFramebuffer(dev, &fbi, nullptr, &imgRes[i].fb)", r, 775, kCreateResources);
      return false;
    }
    if (presCmdPool && !recordPresentAcquire(i)) return false;
  }
  // Semaphores belong to frame slots and fences to images. Acquiring needs a semaphore before the
  // image index is known, so it can't be looked up by image. frame_count and the number of images
  // may therefore differ.
  frames.assign(frame_count, FrameSync{});
  VkSemaphoreCreateInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
  for (FrameSync& f : frames) {
    if (const VkResult r = vkCreateSemaphore(dev, &si, nullptr, &f.imgSem); r != VK_SUCCESS) {
      f.imgSem = VK_NULL_HANDLE;
      logFailure("vkCreateSemaphore(dev, &si, nullptr, &f.imgSem)", r, 800, kCreateResources);
      return false;
    }
    if (const VkResult r = vkCreateSemaphore(dev, &si, nullptr, &f.drawSem); r != VK_SUCCESS) {
      f.drawSem = VK_NULL_HANDLE;
      logFailure("vkCreateSemaphore(dev, &si, nullptr, &f.drawSem)", r, 801, kCreateResources);
      return false;
    }
    // Only a separate present queue has the second submission in endNextFrame that signals this
    // semaphore.
    if (separatePresentQueue()) {
      if (const VkResult r = vkCreateSemaphore(dev, &si, nullptr, &f.presTransSem); r != VK_SUCCESS) {
        f.presTransSem = VK_NULL_HANDLE;
        logFailure("vkCreateSemaphore(dev, &si, nullptr, &f.presTransSem)", r, 803, kCreateResources);
        return false;
      }
    }
  }
  return true;
}

// The present-transfer command buffer of image i: the present family's half of the image's ownership
// transfer from the graphics family (the graphics half ends each frame), recorded once and ended, then
// submitted before every present of the image.
bool RenderContext::Private::recordPresentAcquire(uint32_t i) {
  VkCommandBufferAllocateInfo cbi{};
  cbi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  cbi.commandPool = presCmdPool;
  cbi.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  cbi.commandBufferCount = 1;
  if (const VkResult r = vkAllocateCommandBuffers(dev, &cbi, &imgRes[i].presTransCmdBuf); r != VK_SUCCESS) {
    imgRes[i].presTransCmdBuf = VK_NULL_HANDLE;
    logFailure("vkAllocateCommandBuffers(dev, &cbi, &imgRes[i].presTransCmdBuf)", r, 786, kCreateResources);
    return false;
  }
  VkCommandBufferBeginInfo cbbi{};
  cbbi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  // The buffer is recorded once and submitted again for later frames, so a new submission may come
  // while an earlier one is still pending. Without this flag that would be invalid.
  cbbi.flags = VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT;
  if (const VkResult r = vkBeginCommandBuffer(imgRes[i].presTransCmdBuf, &cbbi); r != VK_SUCCESS) {
    logFailure("vkBeginCommandBuffer(imgRes[i].presTransCmdBuf, &cbbi)", r, 789, kCreateResources);
    return false;
  }
  recordOwnershipTransfer(imgRes[i].presTransCmdBuf, imgRes[i].image);
  if (const VkResult r = vkEndCommandBuffer(imgRes[i].presTransCmdBuf); r != VK_SUCCESS) {
    logFailure("vkEndCommandBuffer(imgRes[i].presTransCmdBuf)", r, 790, kCreateResources);
    return false;
  }
  return true;
}

// Records one barrier used for both halves of the transfer: run on the graphics queue it releases
// the image, run on the present queue it acquires it. Vulkan requires both halves to name the same
// families, layouts and range, so sharing this code keeps them in step. The two layouts are equal
// because the image is already in the present layout and only its owner changes.
void RenderContext::Private::recordOwnershipTransfer(VkCommandBuffer cmd, VkImage image) const {
  VkImageMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  barrier.oldLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  barrier.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  barrier.srcQueueFamilyIndex = static_cast<uint32_t>(gfx_family);
  barrier.dstQueueFamilyIndex = static_cast<uint32_t>(pres_family);
  barrier.image = image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0,
                       nullptr, 0, nullptr, 1, &barrier);
}

// Destroys the objects of all images and frame slots, then the swap chain itself. It first waits
// for the device to go idle, since queues may still use the semaphores, framebuffers and command
// buffers. A null handle means there was no earlier swap chain and nothing to do.
void RenderContext::Private::releaseSwapchainResources(VkSwapchainKHR old) {
  if (!old) return;
  if (const VkResult r = vkDeviceWaitIdle(dev); r != VK_SUCCESS) {
    logFailure("vkDeviceWaitIdle(dev)", r, 812, kRelease);
    return;
  }
  for (FrameSync& f : frames) {
    if (f.imgSem) vkDestroySemaphore(dev, f.imgSem, nullptr);
    if (f.drawSem) vkDestroySemaphore(dev, f.drawSem, nullptr);
    if (f.presTransSem) vkDestroySemaphore(dev, f.presTransSem, nullptr);
  }
  frames.clear();
  for (ImageResources& i : imgRes) {
    if (i.cmdFence) {
      // Wait only for a fence that has a submission behind it. A frame begun but never ended has a
      // reset fence and fenceSubmitted false; waiting for it without a time limit would hang.
      if (i.fenceSubmitted) vkWaitForFences(dev, 1, &i.cmdFence, VK_TRUE, UINT64_MAX);
      vkDestroyFence(dev, i.cmdFence, nullptr);
    }
    if (i.fb) vkDestroyFramebuffer(dev, i.fb, nullptr);
    if (i.view) vkDestroyImageView(dev, i.view, nullptr);
    // Each buffer goes back to the pool it was allocated from: cmdBuf to cmdPool, presTransCmdBuf
    // to presCmdPool.
    if (i.cmdBuf) vkFreeCommandBuffers(dev, cmdPool, 1, &i.cmdBuf);
    i.recording = false;
    if (i.presTransCmdBuf) vkFreeCommandBuffers(dev, presCmdPool, 1, &i.presTransCmdBuf);
  }
  imgRes.clear();
  // The chain goes after the views and framebuffers that refer to its images. The images belong to
  // it and are not destroyed one by one.
  if (vkx.DestroySwapchainKHR) vkx.DestroySwapchainKHR(dev, old, nullptr);
}

// Acquires an image, hands out its view, framebuffer and acquire semaphore, then opens a fresh
// command buffer for it. It may block twice: in the acquire and on the image's fence. The output
// pointers may be null, and they are left unwritten if no image was acquired.
bool RenderContext::Private::beginNextFrame(VkImageView* view, VkFramebuffer* fb, VkSemaphore* sem) {
  if (!sc || frames.empty() || imgRes.empty()) {
    std::clog << LogLevel::Warning << "Vk::RenderContext: no swap chain to begin a frame on" << std::endl;
    return false;
  }
  FrameSync& f = frames[current_frame];
  const uint64_t timeout = UINT64_MAX;
  // Acquire into a local, so a failed call leaves current_img at the last acquired image.
  uint32_t acquired = current_img;
  // The acquire signals f.imgSem when the image is ready, and endNextFrame makes the graphics
  // submission wait for it.
  const VkResult ret = vkx.AcquireNextImageKHR(dev, sc, timeout, f.imgSem, VK_NULL_HANDLE, &acquired);
  if (ret != VK_SUCCESS) {
    logFailure("ret = vkx.AcquireNextImageKHR(dev, sc, timeout, f.imgSem, nullptr, &current_img)", ret, 869,
               kBeginFrame);
    if (ret == VK_ERROR_OUT_OF_DATE_KHR) return false;
    // VK_SUBOPTIMAL_KHR still delivers an image and signals the semaphore, so the frame goes on.
    // An out-of-date swap chain delivers none and has to be rebuilt through resizeSwapchain.
    if (ret != VK_SUBOPTIMAL_KHR) {
      std::clog << LogLevel::Warning << "Failed to acquire next image: " << static_cast<int>(ret) << std::endl;
      return false;
    }
  }
  current_img = acquired;
  ImageResources& i = imgRes[current_img];
  if (sem) *sem = f.imgSem;
  if (view) *view = i.view;
  if (fb) *fb = i.fb;
  // The image can be acquired again while the GPU still runs the commands last submitted for it.
  // The wait makes it valid to free cmdBuf below, and the reset is needed because vkQueueSubmit
  // takes only an unsignalled fence. If the last frame was begun but not submitted, the fence is
  // already reset and both steps are skipped.
  if (i.fenceSubmitted) {
    if (const VkResult r = vkWaitForFences(dev, 1, &i.cmdFence, VK_TRUE, UINT64_MAX); r != VK_SUCCESS)
      logFailure("vkWaitForFences(dev, 1, &i.cmdFence, 1U, 0xffffffffffffffffui64)", r, 888, kBeginFrame);
    if (const VkResult r = vkResetFences(dev, 1, &i.cmdFence); r != VK_SUCCESS)
      logFailure("vkResetFences(dev, 1, &i.cmdFence)", r, 889, kBeginFrame);
    i.fenceSubmitted = false;
  }
  if (i.cmdBuf) vkFreeCommandBuffers(dev, cmdPool, 1, &i.cmdBuf);
  i.cmdBuf = VK_NULL_HANDLE;
  i.recording = false;
  VkCommandBufferAllocateInfo ainfo{};
  ainfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  ainfo.commandPool = cmdPool;
  ainfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ainfo.commandBufferCount = 1;
  if (const VkResult r = vkAllocateCommandBuffers(dev, &ainfo, &i.cmdBuf); r != VK_SUCCESS) {
    i.cmdBuf = VK_NULL_HANDLE;
    logFailure("vkAllocateCommandBuffers(dev, &ainfo, &i.cmdBuf)", r, 902, kBeginFrame);
    return false;
  }
  VkCommandBufferBeginInfo binfo{};
  binfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  if (const VkResult r = vkBeginCommandBuffer(i.cmdBuf, &binfo); r != VK_SUCCESS) {
    logFailure("vkBeginCommandBuffer(i.cmdBuf, &binfo)", r, 907, kBeginFrame);
    return false;
  }
  // From here currentCommandBuffer hands out the buffer and endNextFrame accepts the frame.
  i.recording = true;
  return true;
}

// Closes the command buffer begun by beginNextFrame, submits it and fills pres_info; the image is
// shown only when present runs. A non-null signal names the semaphore to signal in place of the
// slot's own drawSem.
bool RenderContext::Private::endNextFrame(VkSemaphore* signal) {
  if (imgRes.empty() || current_img >= imgRes.size() || !imgRes[current_img].recording) {
    std::clog << LogLevel::Warning << "Vk::RenderContext: endNextFrame without a recording frame, nothing submitted"
              << std::endl;
    return false;
  }
  ImageResources& i = imgRes[current_img];
  FrameSync& f = frames[current_frame];
  // Cleared before the steps that can fail, so a repeated call is refused and does not end the
  // same buffer twice.
  i.recording = false;
  // The graphics half of the transfer goes into the frame's own buffer, so it must be recorded
  // before vkEndCommandBuffer.
  if (separatePresentQueue()) recordOwnershipTransfer(i.cmdBuf, i.image);
  if (const VkResult r = vkEndCommandBuffer(i.cmdBuf); r != VK_SUCCESS) {
    logFailure("vkEndCommandBuffer(i.cmdBuf)", r, 925, kEndFrame);
    return false;
  }
  // Whichever semaphore is chosen is waited on by the present or by the transfer submission below.
  // A binary semaphore's signal serves one wait, so the caller must not wait on its own semaphore
  // as well.
  const VkSemaphore signalled = signal && *signal ? *signal : f.drawSem;
  // Waiting at colour output lets earlier stages, such as vertex work, start before the image is
  // available.
  const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  VkSubmitInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  si.waitSemaphoreCount = 1;
  si.pWaitSemaphores = &f.imgSem;
  si.pWaitDstStageMask = &stage;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &i.cmdBuf;
  si.signalSemaphoreCount = 1;
  si.pSignalSemaphores = &signalled;
  if (const VkResult r = vkQueueSubmit(gfx_queue, 1, &si, i.cmdFence); r != VK_SUCCESS) {
    logFailure("vkQueueSubmit(gfx_queue, 1, &si, i.cmdFence)", r, 937, kEndFrame);
    return false;
  }
  // Set only after a successful submission, because nothing else would ever signal the fence that
  // was reset in beginNextFrame.
  i.fenceSubmitted = true;
  pres_wait = signalled;
  // With two queues the order is a chain: imgSem, graphics work, signalled, ownership acquire on
  // the present queue, presTransSem, present. With one queue the present waits for the graphics
  // semaphore directly.
  if (separatePresentQueue()) {
    VkSubmitInfo ps{};
    ps.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    ps.waitSemaphoreCount = 1;
    ps.pWaitSemaphores = &signalled;
    ps.pWaitDstStageMask = &stage;
    ps.commandBufferCount = 1;
    ps.pCommandBuffers = &i.presTransCmdBuf;
    ps.signalSemaphoreCount = 1;
    ps.pSignalSemaphores = &f.presTransSem;
    if (const VkResult r = vkQueueSubmit(pres_queue, 1, &ps, VK_NULL_HANDLE); r != VK_SUCCESS) {
      logFailure("vkQueueSubmit(pres_queue, 1, &si, nullptr)", r, 944, kEndFrame);
      return false;
    }
    pres_wait = f.presTransSem;
  }
  // pres_info stores the addresses of pres_wait, sc and current_img, and they are read when
  // present runs. They must stay members, and their values must not change between here and the
  // present.
  pres_info.waitSemaphoreCount = 1;
  pres_info.pWaitSemaphores = &pres_wait;
  pres_info.swapchainCount = 1;
  pres_info.pSwapchains = &sc;
  pres_info.pImageIndices = &current_img;
  frame_pending = true;
  return true;
}

// Presents the frame that endNextFrame prepared. Even without a frame, out receives 1 if hint has
// chosen a format the swap chain does not have yet, and 0 otherwise; a successful resizeSwapchain
// brings it back to 0.
bool RenderContext::Private::present(int* out) {
  if (out) *out = wanted_format != surface_format ? 1 : 0;
  if (!sc || !frame_pending) return true;  // nothing ended since the last present
  frame_pending = false;
  const VkResult ret = vkx.QueuePresentKHR(pres_queue, &pres_info);
  if (ret != VK_SUCCESS) {
    logFailure("(ret = d->vkx.QueuePresentKHR(d->pres_queue, &d->pres_info))", ret, 977, kEnd);
    // These three results mean that the surface or swap chain has changed, not that the call was
    // misused, so they count as success and the frame slot advances. Other errors return false and
    // keep the slot.
    if (ret != VK_SUBOPTIMAL_KHR && ret != VK_ERROR_OUT_OF_DATE_KHR && ret != VK_ERROR_SURFACE_LOST_KHR) return false;
  }
  // With two slots the index runs 0, 1, 0. The size is not zero here, because frame_pending is set
  // only after endNextFrame has used a slot.
  current_frame = (current_frame + 1) % static_cast<uint32_t>(frames.size());
  return true;
}

// Picks the surface format for the target and writes back the colour space it gives. The swap
// chain itself is not rebuilt; present reports the difference and the caller resizes. target must
// not be null, which hintColorSpace checks.
bool RenderContext::Private::hint(ColorSpace* target, const zel::abi::HDRMetadata* metadata) {
  wanted_format = getSurfaceFormat(target);
  // Start from the request, because to_color_space fills in just primaries and transfer for some
  // colour spaces. For HDR10, for example, matrix and range stay as the caller asked.
  ColorSpace given = *target;
  to_color_space(wanted_format.colorSpace, &given);
  // The request is kept, since the HDR10 test below is about what was asked for and not about what
  // the surface offers.
  const ColorSpace asked = *target;
  *target = given;
  const bool hdr10 = asked.primaries == ColorSpace::Primary::BT2100 && asked.transfer == ColorSpace::Transfer::PQ;
  if (!vkSetHdrMetadataEXT) {
    if (hdr10) {
      std::clog << LogLevel::Warning << "no vkSetHdrMetadataEXT, required by HDR10" << std::endl;
      return false;
    }
    return true;
  }
  // Past this line an HDR10 request has metadata, so the reads below need no null check.
  if (hdr10 && !metadata) return true;
  if (!sc) return true;  // the metadata goes with a swap chain; there is none yet
  VkHdrMetadataEXT m{};
  m.sType = VK_STRUCTURE_TYPE_HDR_METADATA_EXT;
  if (hdr10) {
    const zel::abi::MasteringMetadata& mm = metadata->mastering;
    m.displayPrimaryRed = {mm.rx, mm.ry};
    m.displayPrimaryGreen = {mm.gx, mm.gy};
    m.displayPrimaryBlue = {mm.bx, mm.by};
    m.whitePoint = {mm.wx, mm.wy};
    m.maxLuminance = mm.maxLuminance;
    m.minLuminance = mm.minLuminance;
    m.maxContentLightLevel = static_cast<float>(metadata->contentLight.MaxCLL);
    m.maxFrameAverageLightLevel = static_cast<float>(metadata->contentLight.MaxFALL);
  }
  vkSetHdrMetadataEXT(dev, 1, &sc, &m);
  return true;
}

// Acquires nothing; the image comes from beginNextFrame.
bool RenderContext::begin() { return d->usable("begin"); }

bool RenderContext::end(int* out) {
  if (!d->usable("end")) return false;
  return d->present(out);
}

void RenderContext::resize(int width, int height) { resizeSwapchain(width, height); }

bool RenderContext::resizeSwapchain(int width, int height) {
  if (!d->usable("resize")) return false;
  return d->initSwapchain(width, height);
}

// Works on a copy, so the caller does not learn which colour space was chosen; hintOutput returns
// it.
bool RenderContext::hint(const ColorSpace& colorSpace, const zel::abi::HDRMetadata& hdr) {
  ColorSpace target = colorSpace;
  return hintColorSpace(&target, &hdr);
}

// chosen is both input and output of the hint. It must not be null, as it is written before
// hintColorSpace tests its pointer.
bool RenderContext::hintOutput(const ColorSpace& colorSpace, const zel::abi::HDRMetadata& hdr, ColorSpace* chosen) {
  *chosen = colorSpace;
  return hintColorSpace(chosen, &hdr);
}

bool RenderContext::hintColorSpace(ColorSpace* target, const zel::abi::HDRMetadata* metadata) {
  if (!target || !d->usable("hint")) return false;
  return d->hint(target, metadata);
}

void RenderContext::swapChainExtent(int* width, int* height) const {
  if (width) *width = static_cast<int>(d->sc_width);
  if (height) *height = static_cast<int>(d->sc_height);
}

// Describes the swap chain in use, which can differ from the format hint last chose.
int RenderContext::surfaceFormat() const { return static_cast<int>(d->surface_format.format); }
VkSurfaceFormatKHR RenderContext::currentSurfaceFormat() const { return d->surface_format; }
int RenderContext::imageCount() const { return static_cast<int>(d->imgRes.size()); }

// The index is returned even if no frame was begun, so it does not tell success.
// currentCommandBuffer returns null unless the current image is recording.
int RenderContext::beginNextFrame(void** view, void** framebuffer, void** semaphore) {
  if (!d->usable("beginNextFrame")) return static_cast<int>(d->current_img);
  d->beginNextFrame(reinterpret_cast<VkImageView*>(view), reinterpret_cast<VkFramebuffer*>(framebuffer),
                    reinterpret_cast<VkSemaphore*>(semaphore));
  return static_cast<int>(d->current_img);
}

void* RenderContext::currentCommandBuffer() const {
  // initSwapchain does not reset current_img. If index 3 was current and the new chain has three
  // images, the index is out of range until the next acquire.
  if (d->imgRes.empty() || d->current_img >= d->imgRes.size()) return nullptr;
  const ImageResources& i = d->imgRes[d->current_img];
  return i.recording ? i.cmdBuf : nullptr;
}

bool RenderContext::endNextFrame(void* signal) {
  if (!d->usable("endNextFrame")) return false;
  // This cast compiles only where VkSemaphore is a pointer type, as on 64-bit targets.
  VkSemaphore s = static_cast<VkSemaphore>(signal);
  return d->endNextFrame(signal ? &s : nullptr);
}

}  // namespace Vk
