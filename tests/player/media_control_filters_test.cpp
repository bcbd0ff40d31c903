// The controller's filter operations: a filter change on a paused main reader shows the last picture again
// through the new filter; frames of a running reader pass the filter and the application callback.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/platform/platform.h"
#include "player/media_control_push.h"
#include "support/wait_until.h"
#include "tests/player/scripted_frame_reader.h"

namespace zel {
namespace {

using abi::MediaType;
using test::ScriptedFrameReader;
using test::waitUntil;

bool onLinux() { return std::string(platform::buildTargetText()) == "Linux"; }

// A controller on a scripted main reader whose presented frames are recorded.
class FilterController : public testing::Test {
 protected:
  void SetUp() override {
    reader_ = std::make_shared<ScriptedFrameReader>("default");
    controller_ = std::make_unique<MediaControlPush>(reader_);
    controller_->onPresent([this](const abi::VideoFrame& f, abi::RenderStatistics*) {
      std::lock_guard lock(mutex_);
      if (f.isValid()) presented_.push_back(f);
      return 0.0;
    });
    reader_->postStart(test::makeMediaInfo(1, 0, 0));
  }
  void TearDown() override {
    controller_.reset();
    reader_.reset();
  }
  std::vector<abi::VideoFrame> presented() {
    std::lock_guard lock(mutex_);
    return presented_;
  }
  size_t presentedCount() { return presented().size(); }
  // Delivers one frame and waits until it was presented.
  void deliver(double t) {
    const size_t before = presentedCount();
    reader_->postVideo(t);
    ASSERT_TRUE(reader_->waitIdle());
    ASSERT_TRUE(waitUntil([&] { return presentedCount() > before; }));
  }

  std::shared_ptr<ScriptedFrameReader> reader_;
  std::unique_ptr<MediaControlPush> controller_;
  std::mutex mutex_;
  std::vector<abi::VideoFrame> presented_;
};

TEST_F(FilterController, PausedMainReaderShowsTheLastFrameAgain) {
  deliver(0.04);
  ASSERT_TRUE(reader_->pause(true));
  ASSERT_EQ(reader_->state(), abi::State::Paused);
  const abi::VideoFrame last = presented().back();
  controller_->setFilter(MediaType::Video, "");
  ASSERT_EQ(presentedCount(), 2u);
  EXPECT_EQ(presented().back().id(), last.id());
  controller_->setFilterDevice(MediaType::Video, "cuda");
  EXPECT_EQ(presentedCount(), 3u);
  // The audio filter and other types do not touch the picture.
  controller_->setFilter(MediaType::Audio, "volume=2");
  controller_->setFilter(MediaType::Subtitle, "null");
  controller_->setFilterDevice(MediaType::Audio, "cuda");
  EXPECT_EQ(presentedCount(), 3u);
}

TEST_F(FilterController, RunningReaderIsNotFedAgain) {
  deliver(0.04);
  controller_->setFilter(MediaType::Video, "");
  controller_->setFilterDevice(MediaType::Video, "");
  EXPECT_EQ(presentedCount(), 1u);
}

TEST_F(FilterController, NothingDecodedYetShowsNothing) {
  ASSERT_TRUE(reader_->waitIdle());
  ASSERT_TRUE(reader_->pause(true));
  controller_->setFilter(MediaType::Video, "");
  EXPECT_EQ(presentedCount(), 0u);
}

TEST_F(FilterController, ApplicationCallbackSeesEveryFrameAndMayHandOnMore) {
  std::vector<int> tracks;
  controller_->onFrame(MediaControl::VideoFrameCallback([&](abi::VideoFrame& f, int track) {
    tracks.push_back(track);
    return f.isValid() ? 1 : 0;  // hand this one on, then stop at the empty frame
  }));
  deliver(0.04);
  reader_->postVideoMarker();
  ASSERT_TRUE(reader_->waitIdle());
  controller_->onFrame(MediaControl::VideoFrameCallback());
  deliver(0.08);
  EXPECT_EQ(tracks, (std::vector<int>{0, 0, 0}));  // the frame, the empty frame after it, the end marker
  EXPECT_EQ(presentedCount(), 2u);
}

TEST_F(FilterController, ScaleGraphShowsAtOnceOnAPausedReader) {
  if (!onLinux()) GTEST_SKIP() << "the Windows test programs have FFmpeg only beside the FFmpeg tests";
  deliver(0.04);
  ASSERT_TRUE(reader_->pause(true));
  controller_->setFilter(MediaType::Video, "scale=320:240");
  ASSERT_EQ(presentedCount(), 2u);
  const abi::VideoFrame shown = presented().back();
  EXPECT_EQ(shown.width(), 320);
  EXPECT_EQ(shown.height(), 240);
  EXPECT_NEAR(shown.timestamp(), 0.04, 1e-6);
  ASSERT_TRUE(reader_->pause(false));
  deliver(0.08);
  EXPECT_EQ(presented().back().width(), 320);
  controller_->setFilter(MediaType::Video, "");
  deliver(0.12);
  EXPECT_EQ(presented().back().width(), 16);
}

}  // namespace
}  // namespace zel
