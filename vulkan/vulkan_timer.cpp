// VulkanTimer: a ring of eight timestamp pairs, written by marker command buffers or into the application's
// command buffer, read back when they are done.
#include "vulkan/vulkan_timer.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

#include "vulkan/vk_check.h"
#include "zel/log.h"

namespace zel::abi {

using Vk::logFailure;

namespace {
// Measures GPU time with pairs of timestamp queries in a ring of slots, polling for results
// instead of waiting for them. begin takes the result at the read index, then opens the slot at
// the write index; stop writes the second timestamp and moves the write index on, while freeSlot
// moves the read index. A slot thus goes from free through started to pending and back. The
// timestamps go into the application's command buffer when the callback yields one, otherwise into
// prerecorded buffers submitted to the queue. After a failed submission valid_ is false and begin
// opens no more slots.
constexpr const char* kCtorSig =
    "zel::abi::VulkanTimer::VulkanTimer(VkPhysicalDevice, VkDevice, VkQueue, unsigned int, "
    "std::function<VkCommandBuffer_T*()>)";
constexpr const char* kTakeSig = "uint64_t zel::abi::VulkanTimer::takeResult()";
}  // namespace

VulkanTimer::VulkanTimer(VkPhysicalDevice phy, VkDevice dev, VkQueue queue, unsigned family,
                         std::function<VkCommandBuffer()> commandBuffer)
    : dev_(dev), queue_(queue), family_(family), commandBuffer_(std::move(commandBuffer)) {
  std::clog << LogLevel::Debug
            << (commandBuffer_ ? "VulkanTimer: foreign command buffer callback is set"
                               : "VulkanTimer: use internal marker command buffers")
            << std::endl;
  // make can stop halfway, so release frees what it got. Nothing has been submitted at this point,
  // hence no wait for the queue.
  valid_ = make(phy);
  if (!valid_) release();
}

bool VulkanTimer::make(VkPhysicalDevice phy) {
  if (!phy || !dev_ || !queue_) return false;
  uint32_t families = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(phy, &families, nullptr);
  if (family_ >= families) return false;
  std::vector<VkQueueFamilyProperties> props(families);
  vkGetPhysicalDeviceQueueFamilyProperties(phy, &families, props.data());
  VkPhysicalDeviceProperties device{};
  vkGetPhysicalDeviceProperties(phy, &device);
  validBits_ = props[family_].timestampValidBits;
  period_ = device.limits.timestampPeriod;
  // Zero valid bits mean that the queue family cannot write timestamps. The negated comparison
  // also turns down a NaN period.
  if (validBits_ == 0 || !(period_ > 0)) return false;
  // Slot j owns query 2 * j for the start and 2 * j + 1 for the end: slot 3 uses 6 and 7, and the
  // pool holds 16.
  VkQueryPoolCreateInfo queryInfo{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO, nullptr, 0, VK_QUERY_TYPE_TIMESTAMP,
                                  2 * kSlots, 0};
  if (const VkResult r = vkCreateQueryPool(dev_, &queryInfo, nullptr, &queryPool_); r != VK_SUCCESS) {
    queryPool_ = VK_NULL_HANDLE;
    logFailure("ret = vkCreateQueryPool(dev_, &queryInfo, nullptr, &query_pool_)", r, 54, kCtorSig);
    return false;
  }
  VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr,
                                   VK_COMMAND_POOL_CREATE_TRANSIENT_BIT, family_};
  if (const VkResult r = vkCreateCommandPool(dev_, &poolInfo, nullptr, &cmdPool_); r != VK_SUCCESS) {
    cmdPool_ = VK_NULL_HANDLE;
    logFailure("ret = vkCreateCommandPool(dev_, &poolInfo, nullptr, &cmd_pool_)", r, 61, kCtorSig);
    return false;
  }
  // Three command buffers per slot, recorded once below. command(slot, which) finds them at slot *
  // 3 + which, so the end buffer of slot 2 is number 8.
  VkCommandBufferAllocateInfo allocInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, cmdPool_,
                                        VK_COMMAND_BUFFER_LEVEL_PRIMARY, static_cast<uint32_t>(cmd_.size())};
  if (const VkResult r = vkAllocateCommandBuffers(dev_, &allocInfo, cmd_.data()); r != VK_SUCCESS) {
    cmd_.fill(VK_NULL_HANDLE);
    logFailure("ret = vkAllocateCommandBuffers(dev_, &allocInfo, cmd_.data())", r, 69, kCtorSig);
    return false;
  }
  // The fences start unsignalled and serve the marker buffers; a slot timed in the application's
  // command buffer is polled through its queries.
  for (Slot& slot : slots_) {
    VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
    if (const VkResult r = vkCreateFence(dev_, &fenceInfo, nullptr, &slot.fence); r != VK_SUCCESS) {
      slot.fence = VK_NULL_HANDLE;
      logFailure("ret = vkCreateFence(dev_, &fenceInfo, nullptr, &slot.fence)", r, 73, kCtorSig);
      return false;
    }
  }
  for (int j = 0; j < kSlots; ++j)
    if (!recordResetCommand(j) || !recordStartCommand(j) || !recordEndCommand(j)) return false;
  return true;
}

// The GPU may still be using the fences, command buffers and queries, and Vulkan forbids
// destroying them in that state, so the queue has to run dry before release.
VulkanTimer::~VulkanTimer() {
  if (queryPool_ && queue_)
    if (const VkResult r = vkQueueWaitIdle(queue_); r != VK_SUCCESS)
      logFailure("vkQueueWaitIdle(queue_)", r, 87, "zel::abi::VulkanTimer::~VulkanTimer()");
  release();
  commandBuffer_ = {};
}

// The handles are nulled as they go, because the destructor calls this again after a constructor
// that failed.
void VulkanTimer::release() {
  valid_ = false;
  if (!dev_) return;
  for (Slot& slot : slots_) {
    if (slot.fence) vkDestroyFence(dev_, slot.fence, nullptr);
    slot = Slot{};
  }
  if (cmdPool_) vkDestroyCommandPool(dev_, cmdPool_, nullptr);  // with its command buffers
  cmdPool_ = VK_NULL_HANDLE;
  cmd_.fill(VK_NULL_HANDLE);
  if (queryPool_) vkDestroyQueryPool(dev_, queryPool_, nullptr);
  queryPool_ = VK_NULL_HANDLE;
}

namespace {

// Records one reusable command buffer (no flags: it is submitted again and again).
template <typename Record>
bool recordOnce(VkCommandBuffer cmd, int beginTag, int endTag, const char* signature, Record record) {
  VkCommandBufferBeginInfo beginInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
  if (const VkResult r = vkBeginCommandBuffer(cmd, &beginInfo); r != VK_SUCCESS) {
    logFailure("vkBeginCommandBuffer(cmd, &beginInfo)", r, beginTag, signature);
    return false;
  }
  record();
  if (const VkResult r = vkEndCommandBuffer(cmd); r != VK_SUCCESS) {
    logFailure("vkEndCommandBuffer(cmd)", r, endTag, signature);
    return false;
  }
  return true;
}

}  // namespace

// Submitted ahead of the application's command buffer: vkCmdResetQueryPool is not allowed inside a
// render pass, and the application's buffer may already be in one.
bool VulkanTimer::recordResetCommand(int slot) {
  VkCommandBuffer cmd = command(slot, 0);
  return recordOnce(cmd, 169, 171, "bool zel::abi::VulkanTimer::recordResetCommand(int)", [&] {
    vkCmdResetQueryPool(cmd, queryPool_, static_cast<uint32_t>(2 * slot), 2);
  });
}

bool VulkanTimer::recordStartCommand(int slot) {
  VkCommandBuffer cmd = command(slot, 1);
  return recordOnce(cmd, 179, 182, "bool zel::abi::VulkanTimer::recordStartCommand(int)", [&] {
    // The marker path does not submit the slot's separate reset buffer, so both queries of the
    // pair are reset here; a query must be reset before it is written again.
    vkCmdResetQueryPool(cmd, queryPool_, static_cast<uint32_t>(2 * slot), 2);
    vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, queryPool_, static_cast<uint32_t>(2 * slot));
  });
}

bool VulkanTimer::recordEndCommand(int slot) {
  VkCommandBuffer cmd = command(slot, 2);
  return recordOnce(cmd, 190, 192, "bool zel::abi::VulkanTimer::recordEndCommand(int)", [&] {
    vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, queryPool_, static_cast<uint32_t>(2 * slot + 1));
  });
}

bool VulkanTimer::submit(VkCommandBuffer cmd, VkFence fence) {
  VkSubmitInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  info.commandBufferCount = 1;
  info.pCommandBuffers = &cmd;
  if (const VkResult r = vkQueueSubmit(queue_, 1, &info, fence); r != VK_SUCCESS) {
    logFailure("vkQueueSubmit(queue_, 1, &info, fence)", r, 161, "bool zel::abi::VulkanTimer::submit(VkCommandBuffer, VkFence)");
    return false;
  }
  return true;
}

void VulkanTimer::begin() {
  // Taken before the slot check, so that a full ring can free its oldest slot and use it again in
  // this same call.
  last_ = takeResult();
  if (!valid_) return;
  Slot& slot = slots_[static_cast<size_t>(write_)];
  // A second begin without a stop in between also ends here, since the write index has not moved;
  // the open measurement goes on until the next stop.
  if (slot.pending || slot.started) return;  // every slot in flight: this frame is not timed
  // Asked anew for each frame that is timed; a null answer falls back to the marker buffers.
  appCmd_ = commandBuffer_ ? commandBuffer_() : VK_NULL_HANDLE;
  if (appCmd_) {
    // The reset has to reach the GPU before the timestamps, so it is submitted at once, while the
    // application's buffer is still being recorded.
    if (!submit(command(write_, 0), VK_NULL_HANDLE)) {
      valid_ = false;
      return;
    }
    vkCmdWriteTimestamp(appCmd_, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, queryPool_, static_cast<uint32_t>(2 * write_));
    slot.kind = 2;
  } else {
    if (!submit(command(write_, 1), VK_NULL_HANDLE)) {
      valid_ = false;
      return;
    }
    slot.kind = 1;
  }
  slot.started = true;
  running_ = true;
}

// Returns what begin took from the ring, not the time of the frame being closed, which the GPU has
// yet to finish. Without an open measurement nothing is recorded or submitted.
uint64_t VulkanTimer::stop() {
  if (!running_) return last_;
  Slot& slot = slots_[static_cast<size_t>(write_)];
  if (slot.kind == 2) {
    vkCmdWriteTimestamp(appCmd_, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, queryPool_,
                        static_cast<uint32_t>(2 * write_ + 1));
  } else {
    // vkQueueSubmit needs an unsignalled fence, and this one is still signalled from the slot's
    // previous round.
    if (const VkResult r = vkResetFences(dev_, 1, &slot.fence); r != VK_SUCCESS) {
      logFailure("ret = vkResetFences(dev_, 1, &slot.fence)", r, 138, "uint64_t zel::abi::VulkanTimer::stop()");
      running_ = false;
      return last_;
    }
    // A fence also covers earlier submissions to its queue, so its signal means that the start
    // buffer is done too and both can be submitted again.
    if (!submit(command(write_, 2), slot.fence)) {
      running_ = false;
      valid_ = false;
      return last_;
    }
  }
  slot.pending = true;
  appCmd_ = VK_NULL_HANDLE;
  // After slot 7 the index wraps to 0. Both indices walk the ring in the same direction, so
  // results come back oldest first.
  write_ = (write_ + 1) % kSlots;
  running_ = false;
  return last_;
}

// Meant for the slot at read_, because it moves that index on as well.
void VulkanTimer::freeSlot(Slot& slot) {
  slot.kind = 0;
  slot.started = false;
  slot.pending = false;
  read_ = (read_ + 1) % kSlots;
}

// Polls the oldest pending slot. A not-ready answer leaves the slot and the read index alone, so
// the next call asks again.
uint64_t VulkanTimer::takeResult() {
  if (!queryPool_) return 0;
  Slot& slot = slots_[static_cast<size_t>(read_)];
  if (!slot.pending) return 0;
  // Kind 2 has no fence; the query call below, made without the wait flag, answers VK_NOT_READY
  // until both timestamps are written.
  if (slot.kind == 1) {
    const VkResult status = vkGetFenceStatus(dev_, slot.fence);
    if (status != VK_SUCCESS) {
      logFailure("status = vkGetFenceStatus(dev_, slot.fence)", status, 205, kTakeSig);
      if (status == VK_NOT_READY) return 0;
      valid_ = false;
      freeSlot(slot);
      return 0;
    }
  }
  uint64_t timestamp[2] = {};
  const VkResult result = vkGetQueryPoolResults(dev_, queryPool_, static_cast<uint32_t>(2 * read_), 2,
                                                sizeof(timestamp), timestamp, sizeof(timestamp[0]),
                                                VK_QUERY_RESULT_64_BIT);
  if (result != VK_SUCCESS) {
    logFailure("result = vkGetQueryPoolResults(dev_, query_pool_, queryIndex(idx_read_), 2, sizeof(timestamp), "
               "timestamp, sizeof(timestamp[0]), VK_QUERY_RESULT_64_BIT)",
               result, 218, kTakeSig);
    if (result == VK_NOT_READY) return 0;
    // Another error gives this measurement up, since a slot kept here would block the ones behind
    // it.
    freeSlot(slot);
    return 0;
  }
  // Shifting a 64-bit value by 64 is undefined, so full-width counters get their mask separately.
  const uint64_t mask = validBits_ >= 64 ? ~uint64_t{0} : (uint64_t{1} << validBits_) - 1;
  // The outer mask keeps the difference right when the counter wraps once: with 36 valid bits, a
  // start of 2^36 - 6 and an end of 4 give 10 ticks.
  const uint64_t ticks = ((timestamp[1] & mask) - (timestamp[0] & mask)) & mask;
  freeSlot(slot);
  const double ns = static_cast<double>(ticks) * static_cast<double>(period_);
  // The bound is 2^64; converting a double that large, or a NaN, to uint64_t is undefined, so both
  // become the maximum.
  if (!(ns < 18446744073709551616.0)) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(ns);
}

}  // namespace zel::abi
