// The 8/16-bit push-constant query of a Vulkan device context, through a stand-in loader entry that
// answers the feature chain as each case says (Linux only: real FFmpeg makes the context).
#if __has_include(<libavformat/avformat.h>)
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/avrt.h"
#include "ffmpeg/plugin/vulkan_push_constants.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"

namespace ffmpeg::test {
namespace {

struct Answer {
  bool core = true;          // vkGetPhysicalDeviceFeatures2 present (else only the KHR name)
  bool any = true;           // either name present
  uint32_t pushConstant8 = 1;
  uint32_t pushConstant16 = 1;
};
Answer gAnswer;
int gQueries = 0;

struct ChainHead {
  int32_t sType;
  void* pNext;
};

void featuresStub(void* physicalDevice, void* features) {
  ++gQueries;
  EXPECT_EQ(physicalDevice, reinterpret_cast<void*>(0x5678));
  // Fills the 8- and 16-bit storage records found along the chain.
  for (auto* s = static_cast<ChainHead*>(features); s; s = static_cast<ChainHead*>(s->pNext)) {
    auto* flags = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(s) + sizeof(ChainHead));
    if (s->sType == 1000177000) flags[2] = gAnswer.pushConstant8;   // storagePushConstant8
    if (s->sType == 1000083000) flags[2] = gAnswer.pushConstant16;  // storagePushConstant16
  }
}

void* procAddrStub(void* instance, const char* name) {
  EXPECT_EQ(instance, reinterpret_cast<void*>(0x1234));
  if (!gAnswer.any) return nullptr;
  if (std::strcmp(name, "vkGetPhysicalDeviceFeatures2") == 0)
    return gAnswer.core ? reinterpret_cast<void*>(&featuresStub) : nullptr;
  if (std::strcmp(name, "vkGetPhysicalDeviceFeatures2KHR") == 0) return reinterpret_cast<void*>(&featuresStub);
  return nullptr;
}

TEST(VulkanPushConstants, BothBitWidthsAreNeeded) {
  ZEL_REQUIRE_FFMPEG();
  const int type = abi::ev::AV_HWDEVICE_TYPE_VULKAN.value();
  struct Case {
    Answer answer;
    bool expected;
  } cases[] = {
      {{true, true, 1, 1}, true},  {{false, true, 1, 1}, true},   {{true, true, 1, 0}, false},
      {{true, true, 0, 1}, false}, {{true, true, 0, 0}, false},   {{true, false, 1, 1}, false},
  };
  for (const Case& c : cases) {
    avrt::AVBufferRef* device = avrt::av_hwdevice_ctx_alloc(type);
    if (!device) GTEST_SKIP() << "this FFmpeg has no Vulkan device type";
    auto* dc = reinterpret_cast<avrt::AVHWDeviceContext*>(AVGET(device, data).get());
    auto* vk = static_cast<avrt::AVVulkanDeviceContext*>(static_cast<void*>(AVGET(dc, hwctx)));
    AVGET(vk, get_proc_addr) = reinterpret_cast<void*>(&procAddrStub);
    AVGET(vk, inst) = reinterpret_cast<void*>(0x1234);
    AVGET(vk, phys_dev) = reinterpret_cast<void*>(0x5678);
    gAnswer = c.answer;
    gQueries = 0;
    EXPECT_EQ(vulkanPushConstants8And16(device), c.expected)
        << "core " << c.answer.core << " any " << c.answer.any << " 8-bit " << c.answer.pushConstant8 << " 16-bit "
        << c.answer.pushConstant16;
    EXPECT_EQ(gQueries, c.answer.any ? 1 : 0);
    // Never initialised: nothing of the stand-in may be used when it goes.
    AVGET(vk, get_proc_addr) = nullptr;
    AVGET(vk, inst) = nullptr;
    AVGET(vk, phys_dev) = nullptr;
    avrt::av_buffer_unref(&device);
  }
  EXPECT_FALSE(vulkanPushConstants8And16(nullptr));
}

}  // namespace
}  // namespace ffmpeg::test
#endif
