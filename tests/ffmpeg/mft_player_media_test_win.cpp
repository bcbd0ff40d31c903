// A Player with the Media Foundation decoders ("MFT") for video and audio, FFmpeg demuxing, on a 10 s clip of
// the ffmpeg tool, in real time on a simulated sound card: playing to the end, and an accurate seek back
// while playing, after which every picture shown is the tool's at its time.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "support/host_shell.h"
#include "support/mf_fixtures.h"
#include "support/packed_planes.h"
#include "support/player_start.h"
#include "support/wait_until.h"
#include "tests/audio/audio_test_support.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"
#include "tests/ffmpeg/mft_media_clip.h"
#include "zel/frame_reader.h"
#include "zel/player.h"
#include "zel/video_frame.h"

namespace zel {
namespace {

using abi::MediaStatus;
using abi::MediaType;
using abi::Player;
using abi::SeekFlag;
using abi::State;
using abi::VideoFrame;
using Clip = test::MFTMediaClip;

constexpr auto kDeadline = std::chrono::seconds(120);
constexpr int kSeconds = 10;

bool underWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// What the player showed: each picture's time and whether it is the tool's picture at that time.
struct Shown {
  struct Picture {
    double time;
    bool theTools;
  };
  mutable std::mutex mutex;
  std::vector<Picture> pictures;
  bool ended = false;

  std::vector<Picture> all() const {
    std::lock_guard lock(mutex);
    return pictures;
  }
  bool hasEnded() const {
    std::lock_guard lock(mutex);
    return ended;
  }
};

class MFTPlayerMedia : public testing::Test {
 protected:
  void SetUp() override {
    ZEL_REQUIRE_FFMPEG();
    if (!test::hostShellAvailable()) GTEST_SKIP() << "no host shell for the ffmpeg tool";
    sim_ = test::registerTestBackends(false);
    ASSERT_TRUE(test::makeMFTMediaClip(dir_, kSeconds, &clip_));
  }

  // The pictures the "MFT" video decoder gives of the clip from its start to its drain, through a reader.
  size_t decodedPictures() {
    std::mutex mutex;
    size_t pictures = 0;
    abi::FrameReader::Ptr reader = abi::FrameReader::create("default");
    reader->setMedia(clip_.path);
    reader->setDecoders(MediaType::Video, {"MFT"});
    reader->setActiveTracks(MediaType::Video, {0});
    reader->onRead<VideoFrame>([&](const VideoFrame& f, int) {
      std::lock_guard lock(mutex);
      if (f.isValid()) ++pictures;
      return true;
    });
    EXPECT_TRUE(reader->start(int64_t{0}));
    EXPECT_TRUE(reader->waitFor(State::Stopped, 60000));
    std::lock_guard lock(mutex);
    return pictures;
  }

  // Watches p (every picture against the tool's), prepares it at 0 and runs it.
  void start(Player& p, Shown& shown) {
    p.setAudioBackends({"sim"});
    p.setDecoders(MediaType::Video, {"MFT"});
    p.setDecoders(MediaType::Audio, {"MFT"});
    p.onFrame(Player::VideoFrameCallback([this, &shown](VideoFrame& frame, int) {
      if (!frame.isValid()) return 0;
      const int k = Clip::pictureAt(frame.timestamp());
      const bool theTools = k >= 0 && static_cast<size_t>(k) < clip_.pictures.size() &&
                            test::packedPlanes(frame) == clip_.pictures[static_cast<size_t>(k)];
      std::lock_guard lock(shown.mutex);
      shown.pictures.push_back({frame.timestamp(), theTools});
      return 0;
    }));
    p.onMediaStatusChanged([&shown](MediaStatus s) {
      std::lock_guard lock(shown.mutex);
      if (abi::test(s, MediaStatus::End)) shown.ended = true;
      return true;
    });
    p.setMedia(clip_.path.c_str());
    ASSERT_TRUE(test::prepareAndRun(p, kDeadline));
  }

  // Waits for the end of the media and of its playback; the position reached.
  int64_t waitForTheEnd(Player& p, const Shown& shown) {
    int64_t reached = 0;
    EXPECT_TRUE(test::waitUntil(
        [&] {
          reached = std::max(reached, p.position());
          return shown.hasEnded() && p.state() == State::Stopped;
        },
        kDeadline))
        << shown.all().size() << " pictures, no end";
    return reached;
  }

  // The decoder's last picture: the clip's last, or under Wine one of the 16 before it (Wine's H.264
  // transform keeps the last pictures of its pipeline through the drain).
  double lastDecodedTime() {
    const size_t decoded = decodedPictures();
    if (underWine()) {
      EXPECT_GE(decoded, clip_.pictures.size() - 16);
      EXPECT_LE(decoded, clip_.pictures.size());
    } else {
      EXPECT_EQ(decoded, clip_.pictures.size());
    }
    return decoded > 0 ? static_cast<double>(decoded - 1) / Clip::kFps : 0;
  }

  std::shared_ptr<test::SimState> sim_;
  test::MFFixtureDirectory dir_;
  Clip clip_;
};

TEST_F(MFTPlayerMedia, PlaysToTheEndWithEveryPictureTheToolsAtItsTime) {
  const double last = lastDecodedTime();
  Player p;
  Shown shown;
  ASSERT_NO_FATAL_FAILURE(start(p, shown));
  EXPECT_GE(waitForTheEnd(p, shown), (kSeconds - 1) * 1000);
  const std::vector<Shown::Picture> pictures = shown.all();
  // A loaded machine may drop a few late pictures, none of the others.
  EXPECT_GE(pictures.size() + 5, static_cast<size_t>(last * Clip::kFps) + 1);
  ASSERT_FALSE(pictures.empty());
  EXPECT_NEAR(pictures.back().time, last, 0.2 + 1e-3);
  EXPECT_LE(pictures.back().time, last + 1e-3);
  for (size_t i = 0; i < pictures.size(); ++i) {
    EXPECT_TRUE(pictures[i].theTools) << "the picture at " << pictures[i].time;
    if (i > 0) {
      EXPECT_GT(pictures[i].time, pictures[i - 1].time) << "picture " << i;
    }
  }
  std::lock_guard lock(sim_->mutex);
  EXPECT_GT(sim_->finished, 0u) << "the sound played";
}

// Back from past 7 s to 5 s while playing (after a flush Wine's H.264 transform gives out the pictures it
// held and stamps the new ones with old times): the seek is answered with its target, the target's picture
// is shown, and so is every later picture at its own time, to the end.
TEST_F(MFTPlayerMedia, AnAccurateSeekBackShowsTheTargetsPictureAndPlaysOn) {
  const double last = lastDecodedTime();
  Player p;
  Shown shown;
  ASSERT_NO_FATAL_FAILURE(start(p, shown));
  ASSERT_TRUE(test::waitUntil(
      [&] {
        const auto pictures = shown.all();
        return !pictures.empty() && pictures.back().time >= 7.2;
      },
      kDeadline));
  std::atomic<int64_t> answer{INT64_MIN};
  size_t before = 0;
  {
    std::lock_guard lock(shown.mutex);
    before = shown.pictures.size();
  }
  ASSERT_TRUE(p.seek(5000, SeekFlag::Default, [&](int64_t r) { answer = r; }));
  ASSERT_TRUE(test::waitUntil([&] { return answer != INT64_MIN; }, kDeadline)) << "the seek was never answered";
  EXPECT_EQ(answer.load(), 5000);
  waitForTheEnd(p, shown);
  const std::vector<Shown::Picture> all = shown.all();
  // The pictures after the seek's: those before it lie past 7 s.
  const auto target = std::find_if(all.begin() + static_cast<std::ptrdiff_t>(before), all.end(),
                                   [](const Shown::Picture& s) { return std::fabs(s.time - 5.0) < 1e-3; });
  ASSERT_NE(target, all.end()) << "the picture at 5 s was never shown";
  for (auto it = all.begin() + static_cast<std::ptrdiff_t>(before); it != target; ++it)
    EXPECT_GT(it->time, 5.0) << "a picture before the target after the seek";
  EXPECT_NEAR(all.back().time, last, 0.2 + 1e-3);
  for (auto it = target; it != all.end(); ++it) {
    EXPECT_TRUE(it->theTools) << "the picture at " << it->time;
    if (it != target) {
      EXPECT_GT(it->time, (it - 1)->time) << "after " << (it - 1)->time;
    }
  }
}

}  // namespace
}  // namespace zel
