// A window the presenter makes itself, drawn by the built-in Vulkan renderer on the presenter's rendering
// thread: frames with subtitle images over them reach the screen (presents counted), under the validation
// layer where one is installed, with no validation error.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "support/log_capture.h"
#include "support/vulkan_driver_pin.h"
#include "support/wait_until.h"
#include "tests/vulkan/vulkan_test_support.h"
#include "zel/render_api.h"
#include "zel/sub_image_set.h"
#include "zel/video_presenter.h"

namespace zel {
namespace {

using abi::LogLevel;
using abi::PixelFormat;
using abi::VideoFormat;
using abi::VideoFrame;

// Presents of every instance the library makes while the swap lives.
std::atomic<int> g_presents{0};
PFN_vkGetInstanceProcAddr g_realLookup = nullptr;
PFN_vkQueuePresentKHR g_realPresent = nullptr;

VkResult countingPresent(VkQueue q, const VkPresentInfoKHR* info) {
  const VkResult r = g_realPresent(q, info);
  if (r == VK_SUCCESS) ++g_presents;
  return r;
}
PFN_vkVoidFunction countingLookup(VkInstance inst, const char* name) {
  const PFN_vkVoidFunction real = g_realLookup(inst, name);
  if (!real || !name || std::strcmp(name, "vkQueuePresentKHR") != 0) return real;
  g_realPresent = reinterpret_cast<PFN_vkQueuePresentKHR>(real);
  return reinterpret_cast<PFN_vkVoidFunction>(countingPresent);
}

VideoFrame filled(int width, int height, const uint8_t rgba[4]) {
  int strides[4] = {};
  VideoFrame frame(width, height, VideoFormat(abi::rgba), strides);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) std::memcpy(frame.buffer(0)->data() + y * frame.buffer(0)->stride() + x * 4, rgba, 4);
  return frame;
}

// A presenter whose subtitle source is one fixed set; the rendering thread asks for it after each frame drawn.
class OverlaidPresenter : public abi::VideoPresenter {
 public:
  using abi::VideoPresenter::present;
  explicit OverlaidPresenter(abi::SubImageSet images) : images_(std::move(images)) {}
  mutable std::atomic<int> asked{0};  // sets handed out, one per frame drawn

 private:
  bool getSubtitleImages(abi::SubImageSet* images, double) const override {
    *images = images_;
    ++asked;
    return true;
  }
  const abi::SubImageSet images_;
};

TEST(VulkanOwnedWindow, HundredFramesWithSubtitlesReachTheScreen) {
  test::pinVulkanDriver();
  if (!test::makeWindowSurface(160, 120)) GTEST_SKIP() << "no window system here";
  g_presents = 0;
  test::EntrySwap<PFN_vkGetInstanceProcAddr> lookup(vulkanEntries().vkGetInstanceProcAddr, countingLookup);
  g_realLookup = lookup.original();
  test::LogCapture log(LogLevel::All);
  const auto logText = [&log] {
    std::string text;
    for (const auto& m : log.messages()) text += m.second + "\n";
    return text;
  };
  const uint8_t red[4] = {255, 0, 0, 255};
  abi::SubImageSet subtitles;
  subtitles.images.push_back(filled(40, 20, red));
  subtitles.positions.push_back({10, 10});
  subtitles.width = 160, subtitles.height = 120;
  subtitles.outputCoordinates = true;
  {
    OverlaidPresenter p(subtitles);
    abi::VulkanRenderAPI vk;
    vk.debug = 1;  // the validation layer where it is installed
    p.setRenderAPI(&vk);
    p.createSurface();  // the presenter's own window
    p.resizeSurface(160, 120);
    // The window's messages belong to the thread that made it, this one, which pumps them in showSurface
    // until the rendering thread ends; the frames come from a thread of their own, as a player's would.
    std::string failure;
    std::thread feeder([&] {
      for (int i = 0; i < 100 && failure.empty(); ++i) {
        const uint8_t grey[4] = {static_cast<uint8_t>(i * 2), 128, 64, 255};
        VideoFrame frame = filled(64, 48, grey);
        frame.setTimestamp(i * 0.04);
        // Presented again while waiting: the window's renderer gets its surface size from the first resize
        // on the rendering thread, and frames before that reach no renderer.
        if (!test::waitUntil([&] {
              p.present(frame, nullptr);
              return g_presents > i && p.asked > i;
            }))
          failure = "frame " + std::to_string(i) + ": " + std::to_string(g_presents) + " presents, " +
                    std::to_string(p.asked) + " overlays";
      }
      p.resizeSurface(-1, -1);
    });
    p.showSurface();
    feeder.join();
    EXPECT_TRUE(failure.empty()) << failure << "; " << logText();
    EXPECT_GE(g_presents, 100);
  }
  EXPECT_EQ(test::validationErrors(log), 0u) << logText();
  EXPECT_TRUE(log.containing("refused").empty()) << logText();
  EXPECT_TRUE(log.containing("wrong render api type").empty()) << logText();
}

// The application never saw the window's handle, so it asks with the null key: the snapshot comes from the
// window's renderer, and the draw figures present hands back stay that renderer's afterwards (a renderer
// of the null key of its own never drew, never answered, and its empty figures replaced the drawn ones).
TEST(VulkanOwnedWindow, TheNullKeyIsTheWindowsForSnapshotsAndDrawsNothingElsewhere) {
  test::pinVulkanDriver();
  if (!test::makeWindowSurface(160, 120)) GTEST_SKIP() << "no window system here";
  test::LogCapture log(LogLevel::All);
  const auto logText = [&log] {
    std::string text;
    for (const auto& m : log.messages()) text += m.second + "\n";
    return text;
  };
  // Before the presenter: a snapshot answer still queued when a check fails runs while it is destroyed.
  std::mutex m;
  int answers = 0, pictures = 0;
  int32_t width = 0, height = 0;
  OverlaidPresenter p(abi::SubImageSet{});
  abi::VulkanRenderAPI vk;
  p.setRenderAPI(&vk);
  p.createSurface();
  p.resizeSurface(160, 120);
  std::string failure;
  abi::RenderStatistics figures{};
  double nullKeyDraw = 0;
  std::thread feeder([&] {
    int i = 0;
    const auto presentUntil = [&](const std::function<bool()>& done) {
      return test::waitUntil([&] {
        const uint8_t grey[4] = {static_cast<uint8_t>(i), 128, 64, 255};
        VideoFrame frame = filled(64, 48, grey);
        frame.setTimestamp(++i * 0.04);
        p.present(frame, &figures);
        return done();
      });
    };
    if (!presentUntil([&] { return p.asked > 2 && figures.frameIntervalMax > 0; })) {
      failure = "nothing drawn";
    } else {
      p.snapshot(nullptr, [&](const abi::SnapshotRequest* r, double) {
        std::lock_guard lock(m);
        ++answers;
        if (r && r->data) {
          ++pictures;
          width = r->width, height = r->height;
        }
        return std::string();
      });
      if (!presentUntil([&] {
            std::lock_guard lock(m);
            return answers > 0;
          }))
        failure = "the snapshot was never answered";
      // Drawing the null key on this thread draws nothing (the rendering thread draws the window) and makes
      // no renderer that would take the frames; the figures after it are still the drawing renderer's.
      nullKeyDraw = p.renderVideo(nullptr);
      const int drawn = p.asked;
      if (failure.empty() && !presentUntil([&] { return p.asked > drawn + 2; })) failure = "no draw after the snapshot";
    }
    p.resizeSurface(-1, -1);
  });
  p.showSurface();
  feeder.join();
  ASSERT_TRUE(failure.empty()) << failure << "; " << logText();
  std::lock_guard lock(m);
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(pictures, 1);
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 48);
  EXPECT_GT(figures.frameIntervalMax, 0) << "the draw figures left present's statistics";
  EXPECT_EQ(nullKeyDraw, -1.0);
}

}  // namespace
}  // namespace zel
