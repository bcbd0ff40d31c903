// The pure choices of context and swap-chain creation, from records as a surface or driver would report
// them: device ranking, queue families, API version, image count, extent, surface-format scoring and the
// colour space of a VkColorSpaceKHR.
#include <gtest/gtest.h>

#include "vulkan/device_choice.h"
#include "vulkan/swapchain_choice.h"

namespace zel {
namespace {

using abi::ColorSpace;
using P = ColorSpace::Primary;
using T = ColorSpace::Transfer;
using M = ColorSpace::Matrix;
using R = ColorSpace::Range;

// Hand-built tables check the selection functions, so no instance, device or surface is created.
// Each test fills a local array of cases, passes every row to one function and compares the answer
// with the value stored in the row; most loops put the row in a trace so a failure tells which one
// broke. The surface capability records come from one small builder, and the device-type constants
// keep the ranking rows short. The tests share no mutable state and can run in any order.
constexpr auto kDiscrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
constexpr auto kIntegrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
constexpr auto kCpu = VK_PHYSICAL_DEVICE_TYPE_CPU;
constexpr auto kVirtual = VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU;
constexpr auto kOther = VK_PHYSICAL_DEVICE_TYPE_OTHER;
// The value 9 matches no named VkPhysicalDeviceType (those run from 0 to 4), so it plays a type
// the ranking has no entry for.
const auto kUnknownType = static_cast<VkPhysicalDeviceType>(9);

TEST(VkDeviceChoice, Ranking) {
  struct Case {
    const char* name;
    std::vector<VkPhysicalDeviceType> types;
    // A position the user asked for, or -1 to let the ranking decide. A position is taken
    // literally: 0 picks the CPU device although a discrete one follows it, and 1 in a list of one
    // gives -1 instead of falling back to the ranking.
    int index;
    int chosen;
  };
  const Case cases[] = {
      {"two discrete: the first", {kDiscrete, kDiscrete}, -1, 0},
      {"integrated first: the discrete", {kIntegrated, kDiscrete}, -1, 1},
      {"software, virtual, other", {kCpu, kVirtual, kOther}, -1, 1},
      {"an unknown best is replaced by anything", {kUnknownType, kOther}, -1, 1},
      {"an unknown candidate never replaces a known one", {kCpu, kUnknownType}, -1, 0},
      {"index 0 is the first device", {kCpu, kDiscrete}, 0, 0},
      {"index 1 of one device: none", {kDiscrete}, 1, -1},
      {"no device", {}, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Vk::choose_device(c.types, c.index), c.chosen);
  }
  EXPECT_STREQ(Vk::device_type_name(kCpu), "software");
  // An unranked type has no name, so whoever prints the result must be ready for null.
  EXPECT_EQ(Vk::device_type_name(kUnknownType), nullptr);
}

TEST(VkDeviceChoice, QueueFamilies) {
  const VkQueueFamilyProperties transferOnly{VK_QUEUE_TRANSFER_BIT, 2, 0, {}};
  const VkQueueFamilyProperties everything{VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT, 1,
                                           0, {}};
  const VkQueueFamilyProperties computeOnly{VK_QUEUE_COMPUTE_BIT, 4, 0, {}};
  struct Case {
    const char* name;
    std::vector<VkQueueFamilyProperties> families;
    // One flag per family: whether it can present to the surface. An empty vector means there is
    // no surface, and the present family then stays -1.
    std::vector<bool> present;
    // A field of -1 leaves that role to the search, and a default-made record does so for all
    // four. In the last row {0, -1, 1, 1} becomes {0, 1, 1, 1}: graphics stays on the
    // transfer-only family because it was asked for, while compute is searched and found in family
    // 1.
    Vk::QueueFamilies wanted;
    Vk::QueueFamilies expected;
  };
  // Each role takes the first family that has its capability, not the most specialised one. In the
  // second row compute goes to family 1, though family 2 does nothing else, transfer goes to
  // family 0, and present goes to 2, the single family flagged for it.
  const Case cases[] = {
      {"one family for all", {everything}, {true}, {}, {0, 0, 0, 0}},
      {"firsts of each", {transferOnly, everything, computeOnly}, {false, false, true}, {}, {1, 1, 0, 2}},
      {"no surface: no present family", {everything}, {}, {}, {0, 0, 0, -1}},
      {"options override, even without the capability", {transferOnly, everything}, {true, true}, {0, -1, 1, 1},
       {0, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Vk::QueueFamilies f = Vk::choose_queue_families(c.families, c.present, c.wanted);
    EXPECT_EQ(f.graphics, c.expected.graphics);
    EXPECT_EQ(f.compute, c.expected.compute);
    EXPECT_EQ(f.transfer, c.expected.transfer);
    EXPECT_EQ(f.present, c.expected.present);
  }
}

TEST(VkDeviceChoice, ApiVersion) {
  struct Case {
    uint32_t wanted, loader, expected;
  };
  // A wanted version of 0 takes the loader's, and one above the loader's is lowered to it. Version
  // 0.9 packs to a number that is not zero but lies below 1.0; it also counts as no wish and
  // yields the loader's 1.2.
  const Case cases[] = {{0, VK_API_VERSION_1_3, VK_API_VERSION_1_3},
                        {VK_API_VERSION_1_1, VK_API_VERSION_1_3, VK_API_VERSION_1_1},
                        {VK_API_VERSION_1_3, VK_API_VERSION_1_1, VK_API_VERSION_1_1},
                        {VK_MAKE_VERSION(0, 9, 0), VK_API_VERSION_1_2, VK_API_VERSION_1_2}};
  for (const Case& c : cases) EXPECT_EQ(Vk::choose_api_version(c.wanted, c.loader), c.expected) << c.wanted;
}

VkSurfaceCapabilitiesKHR caps(uint32_t minCount, uint32_t maxCount, VkExtent2D current, VkExtent2D low,
                              VkExtent2D high) {
  // Zero-initialised, so the capability fields without a parameter read as 0.
  VkSurfaceCapabilitiesKHR c{};
  c.minImageCount = minCount;
  c.maxImageCount = maxCount;
  c.currentExtent = current;
  c.minImageExtent = low;
  c.maxImageExtent = high;
  return c;
}

TEST(VkSwapchainChoice, ImageCountAndExtent) {
  // One image more than the minimum, limited by the maximum; in Vulkan a maximum of 0 means no
  // limit. So 2 with no limit gives 3, 2 with a maximum of 2 stays 2, and 3 of at most 16 gives 4.
  EXPECT_EQ(Vk::swapchain_image_count(caps(2, 0, {}, {}, {})), 3u);
  EXPECT_EQ(Vk::swapchain_image_count(caps(2, 2, {}, {}, {})), 2u);
  EXPECT_EQ(Vk::swapchain_image_count(caps(3, 16, {}, {}, {})), 4u);
  struct Case {
    const char* name;
    VkSurfaceCapabilitiesKHR caps;
    int width, height;
    uint32_t expectedWidth, expectedHeight;
  };
  // A current extent of 0xFFFFFFFF is Vulkan's mark that the swap chain sets the size, so it must
  // not be used as a size itself. Width and height are clamped separately: 4000 x 10 within
  // 32..1024 by 32..768 becomes 1024 x 32.
  const Case cases[] = {
      {"resize(0, 0) takes a defined current extent", caps(2, 0, {640, 480}, {1, 1}, {4096, 4096}), 0, 0, 640, 480},
      {"resize(0, 0) with the size left to the swap chain: the minimum",
       caps(2, 0, {0xFFFFFFFFu, 0xFFFFFFFFu}, {16, 8}, {4096, 4096}), 0, 0, 16, 8},
      {"a requested size is clamped", caps(2, 0, {640, 480}, {32, 32}, {1024, 768}), 4000, 10, 1024, 32},
      {"a requested size inside the range stays", caps(2, 0, {640, 480}, {1, 1}, {4096, 4096}), 200, 100, 200, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VkExtent2D e = Vk::swapchain_extent(c.caps, c.width, c.height);
    EXPECT_EQ(e.width, c.expectedWidth);
    EXPECT_EQ(e.height, c.expectedHeight);
  }
}

TEST(VkSwapchainChoice, SurfaceFormatScoring) {
  const ColorSpace hdr10{P::BT2100, T::PQ, M::RGB, R::Full};
  const ColorSpace scRGB{P::BT709, T::scRGBLinear, M::RGB, R::Wide};
  const ColorSpace standard = Vk::default_target_color_space();
  struct Case {
    const char* name;
    std::vector<VkSurfaceFormatKHR> formats;
    ColorSpace target;
    // An index into the formats. It is 0 for an empty list too, so a caller has to check for
    // entries before using it.
    size_t chosen;
  };
  const Case cases[] = {
      {"HDR10: the 10-bit HDR10 entry",
       {{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
        {VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_COLOR_SPACE_HDR10_ST2084_EXT}},
       hdr10, 1},
      {"scRGB: the half-float entry",
       {{VK_FORMAT_R16G16B16A16_SFLOAT, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT},
        {VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_COLOR_SPACE_HDR10_ST2084_EXT}},
       scRGB, 0},
      {"default: UNORM, the SRGB format is not scored",
       {{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
        {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}},
       standard, 1},
      {"two equal entries: the first",
       {{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
        {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}},
       standard, 0},
      {"DOLBYVISION only: nothing scores, the first entry",
       {{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_DOLBYVISION_EXT},
        {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_DOLBYVISION_EXT}},
       hdr10, 0},
      {"default target skips the 10-bit formats",
       {{VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
        {VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}},
       standard, 1},
      {"empty list", {}, standard, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Vk::choose_surface_format(c.formats, c.target), c.chosen);
  }
  // Scores are pinned as exact sums, so changing a weight means changing these lines as well. Here
  // the total is 3220.
  EXPECT_EQ(Vk::surface_format_score({VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_COLOR_SPACE_HDR10_ST2084_EXT}, hdr10),
            20 + 1000 + 2000 + 200);
  EXPECT_EQ(Vk::surface_format_score({VK_FORMAT_R16G16B16A16_SFLOAT, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT}, scRGB),
            16 + 1000 + 2000 + 200);
  // The entry of the first check against another target: 1010 instead of 3220. The half-float
  // entry reaches 3216 for scRGB, which is why the second row above picks index 0.
  EXPECT_EQ(Vk::surface_format_score({VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_COLOR_SPACE_HDR10_ST2084_EXT}, scRGB),
            10 + 1000);
}

TEST(VkSwapchainChoice, ColorSpaceOfEachVkColorSpace) {
  struct Case {
    VkColorSpaceKHR space;
    // When false, the colour space passed in must come back unchanged.
    bool supported;
    ColorSpace expected;  // from a start of {INVALID, INVALID, BT601, Limited}
  };
  // Where a row expects BT601 and Limited, matrix and range equal what they were before the call.
  // HDR10_ST2084, for one, sets BT2100 and PQ but says nothing about the other two, so a caller
  // has to fill them in beforehand.
  const Case cases[] = {
      {VK_COLOR_SPACE_SRGB_NONLINEAR_KHR, true, {P::BT709, T::UNSPECIFIED, M::RGB, R::Full}},
      {VK_COLOR_SPACE_BT709_NONLINEAR_EXT, true, {P::BT709, T::UNSPECIFIED, M::RGB, R::Full}},
      {VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT, true, {P::P3_D65, T::sRGB, M::BT601, R::Limited}},
      {VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT, true, {P::BT709, T::scRGBLinear, M::RGB, R::Wide}},
      {VK_COLOR_SPACE_DCI_P3_LINEAR_EXT, true, {P::P3_D65, T::LINEAR, M::BT601, R::Limited}},
      {VK_COLOR_SPACE_DCI_P3_NONLINEAR_EXT, true, {P::DCI_P3, T::sRGB, M::BT601, R::Limited}},
      {VK_COLOR_SPACE_BT709_LINEAR_EXT, true, {P::BT709, T::LINEAR, M::BT601, R::Limited}},
      {VK_COLOR_SPACE_BT2020_LINEAR_EXT, true, {P::BT2100, T::LINEAR, M::BT601, R::Limited}},
      {VK_COLOR_SPACE_HDR10_ST2084_EXT, true, {P::BT2100, T::PQ, M::BT601, R::Limited}},
      {VK_COLOR_SPACE_HDR10_HLG_EXT, true, {P::BT2100, T::HLG, M::BT601, R::Limited}},
      {VK_COLOR_SPACE_EXTENDED_SRGB_NONLINEAR_EXT, true, {P::BT709, T::sRGB, M::RGB, R::Wide}},
      {VK_COLOR_SPACE_DOLBYVISION_EXT, false, {P::INVALID, T::INVALID, M::BT601, R::Limited}},
      {VK_COLOR_SPACE_PASS_THROUGH_EXT, false, {P::INVALID, T::INVALID, M::BT601, R::Limited}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.space));
    // Rebuilt for every row, so a field the function leaves alone shows its start value and not
    // the result of the row before.
    ColorSpace cs{P::INVALID, T::INVALID, M::BT601, R::Limited};
    EXPECT_EQ(Vk::to_color_space(c.space, &cs), c.supported);
    EXPECT_EQ(cs, c.expected);
  }
}

}  // namespace
}  // namespace zel
