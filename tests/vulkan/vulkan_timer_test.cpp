// VulkanTimer on the device this machine has (lavapipe here), with loader entries swapped where the device
// cannot show a case (no timestamp bits, period 0, results not ready, a 36-bit counter that wrapped): results
// come back without waiting, a ninth measurement in flight is not timed, and a timer with the application's
// command buffer never submits its markers.
#include <gtest/gtest.h>

#include <atomic>

#include "tests/vulkan/validated_device.h"
#include "vulkan/vulkan_timer.h"

namespace zel {
namespace {

using abi::VulkanTimer;

std::atomic<int> g_submits{0};
PFN_vkQueueSubmit g_realSubmit = nullptr;
// Counts calls, not the batches in them, and passes each one on so that the work still runs and
// its fences signal.
VkResult VKAPI_CALL countingSubmit(VkQueue q, uint32_t n, const VkSubmitInfo* info, VkFence fence) {
  ++g_submits;
  return g_realSubmit(q, n, info, fence);
}

// Makes every measurement look unfinished to the timer, whatever the GPU has done.
VkResult VKAPI_CALL fenceNotReady(VkDevice, VkFence) { return VK_NOT_READY; }

PFN_vkGetPhysicalDeviceProperties g_realProperties = nullptr;
void VKAPI_CALL periodZero(VkPhysicalDevice phy, VkPhysicalDeviceProperties* p) {
  g_realProperties(phy, p);
  p->limits.timestampPeriod = 0;
}

PFN_vkGetPhysicalDeviceQueueFamilyProperties g_realFamilies = nullptr;
uint32_t g_validBits = 0;
// Callers usually ask twice, first with null props for the count alone, so there is an array to
// patch only on the second call.
void VKAPI_CALL familiesWithBits(VkPhysicalDevice phy, uint32_t* n, VkQueueFamilyProperties* props) {
  g_realFamilies(phy, n, props);
  if (props)
    for (uint32_t i = 0; i < *n; ++i) props[i].timestampValidBits = g_validBits;
}

// The start lies 100 ticks before the 36-bit counter wraps and the end 50 ticks after, so the
// difference modulo 2^36 is 150. Without masking to the valid bits, the noise at bit 40 and the
// wrap would give a huge number. The caller must ask for two 64-bit values.
VkResult VKAPI_CALL wrappedStamps(VkDevice, VkQueryPool, uint32_t, uint32_t, size_t, void* data, VkDeviceSize,
                                  VkQueryResultFlags) {
  auto* t = static_cast<uint64_t*>(data);
  t[0] = (uint64_t{1} << 36) - 100 + (uint64_t{7} << 40);  // bits above the valid ones are noise
  t[1] = 50;
  return VK_SUCCESS;
}

class VulkanTimerTest : public test::ValidatedDevice {
 protected:
  // One frame of GPU work on the queue: an empty command buffer, waited for.
  void frame() {
    begin();
    submitAndWait();
  }
  // The empty function means there is no application command buffer, so the timer submits start
  // and end markers of its own.
  std::unique_ptr<VulkanTimer> markerTimer() {
    return std::make_unique<VulkanTimer>(phy_, dev_, queue_, 0, std::function<VkCommandBuffer()>{});
  }
};

TEST_F(VulkanTimerTest, MarkerResultsComeBackWithoutWaiting) {
  auto timer = markerTimer();
  ASSERT_TRUE(timer->valid());
  EXPECT_EQ(timer->stop(), 0u) << "stop without begin: the last result, nothing else";
  uint64_t result = 0;
  int frames = 0;
  // stop gives 0 until some measurement has finished, so the loop runs until the first result but
  // no longer than nine frames.
  while (result == 0 && frames < 9) {
    timer->begin();
    frame();
    result = timer->stop();
    ++frames;
  }
  EXPECT_GT(result, 0u) << "no result by the ninth frame";
  EXPECT_LT(result, uint64_t{10'000'000'000}) << "more than ten seconds for an empty frame";
}

TEST_F(VulkanTimerTest, TheNinthMeasurementInFlightIsNotTimed) {
  auto timer = markerTimer();
  ASSERT_TRUE(timer->valid());
  // With no fence ever seen as signalled, no slot becomes free again and the measurements pile up
  // until all kSlots are taken.
  test::EntrySwap<PFN_vkGetFenceStatus> notReady(vulkanEntries().vkGetFenceStatus, fenceNotReady);
  // Swapped in after the timer is made, so submissions during construction are not counted.
  test::EntrySwap<PFN_vkQueueSubmit> counting(vulkanEntries().vkQueueSubmit, countingSubmit);
  g_realSubmit = counting.original();
  g_submits = 0;
  for (int i = 0; i < VulkanTimer::kSlots; ++i) {
    timer->begin();
    EXPECT_EQ(timer->stop(), 0u);
  }
  EXPECT_EQ(g_submits.load(), 2 * VulkanTimer::kSlots) << "a start and an end marker per measurement";
  timer->begin();
  timer->stop();
  EXPECT_EQ(g_submits.load(), 2 * VulkanTimer::kSlots) << "the ninth was timed";
  EXPECT_TRUE(timer->valid()) << "results not ready are no failure";
  // The markers were submitted but never seen to finish, so the queue is drained before the timer
  // that owns them is destroyed.
  vkQueueWaitIdle(queue_);
}

TEST_F(VulkanTimerTest, DevicesThatCannotTimeGiveNoTimer) {
  {
    // Each swap has a scope of its own, so the entry is restored before the next check and each
    // refusal has a single cause.
    test::EntrySwap<PFN_vkGetPhysicalDeviceProperties> swap(vulkanEntries().vkGetPhysicalDeviceProperties, periodZero);
    g_realProperties = swap.original();
    EXPECT_FALSE(markerTimer()->valid()) << "timestamp period 0";
  }
  {
    test::EntrySwap<PFN_vkGetPhysicalDeviceQueueFamilyProperties> swap(
        vulkanEntries().vkGetPhysicalDeviceQueueFamilyProperties, familiesWithBits);
    g_realFamilies = swap.original();
    g_validBits = 0;
    EXPECT_FALSE(markerTimer()->valid()) << "no timestamp bits";
  }
  EXPECT_FALSE(VulkanTimer(phy_, dev_, queue_, 99, {}).valid()) << "a family the device does not have";
  EXPECT_FALSE(VulkanTimer(phy_, dev_, VK_NULL_HANDLE, 0, {}).valid()) << "no queue";
}

TEST_F(VulkanTimerTest, ATicksCounterThatWrappedGivesTheRightDifference) {
  // Must be in place before the timer is made, because the number of valid bits is looked up
  // during construction.
  test::EntrySwap<PFN_vkGetPhysicalDeviceQueueFamilyProperties> families(
      vulkanEntries().vkGetPhysicalDeviceQueueFamilyProperties, familiesWithBits);
  g_realFamilies = families.original();
  g_validBits = 36;
  auto timer = markerTimer();
  ASSERT_TRUE(timer->valid());
  VkPhysicalDeviceProperties props{};
  vkGetPhysicalDeviceProperties(phy_, &props);
  timer->begin();
  frame();
  timer->stop();
  vkQueueWaitIdle(queue_);  // the end marker's fence has signalled
  // Only the query results are replaced; the period comes from the device, so the expected value
  // is 150 ticks times that period.
  test::EntrySwap<PFN_vkGetQueryPoolResults> stamps(vulkanEntries().vkGetQueryPoolResults, wrappedStamps);
  EXPECT_EQ(timer->takeResult(), static_cast<uint64_t>(150.0 * props.limits.timestampPeriod));
}

TEST_F(VulkanTimerTest, TheApplicationsCommandBufferCarriesTheStampsAndNoMarkerIsSubmitted) {
  auto timer = std::make_unique<VulkanTimer>(phy_, dev_, queue_, 0, [this] { return cmd_; });
  ASSERT_TRUE(timer->valid());
  test::EntrySwap<PFN_vkQueueSubmit> counting(vulkanEntries().vkQueueSubmit, countingSubmit);
  g_realSubmit = counting.original();
  uint64_t result = 0;
  for (int frames = 0; frames < 9 && result == 0; ++frames) {
    // Cleared each frame, so the count below covers one frame and a marker submitted in any of
    // them is caught.
    g_submits = 0;
    begin();
    timer->begin();
    result = timer->stop();
    submitAndWait();
    EXPECT_EQ(g_submits.load(), 2) << "the reset of the slot and the application's own submission only";
  }
  begin();
  timer->begin();  // takes the result of the last frame
  // The loop may end with no result yet, so the sum is 0 only when neither the loop nor this last
  // measurement got one.
  EXPECT_GT(timer->stop() + result, 0u) << "no result from the application's command buffer";
  submitAndWait();
}

}  // namespace
}  // namespace zel
