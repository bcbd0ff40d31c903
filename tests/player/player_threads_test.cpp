// A Player on a real clip driven the way an application may drive it: state changes, seeks and new media
// from several threads at once, and frame rates that would hold a picture for a long time. Every call must
// return and the pictures must go on. A hang is caught by a watchdog in a child process (the parent sees
// its exit code), so one deadlock does not hold the whole test program.
#if __has_include(<libavformat/avformat.h>)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/media_tool.h"
#include "support/start_gate.h"
#include "support/wait_until.h"
#include "support/watchdog.h"
#include "tests/audio/audio_test_support.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"
#include "tests/player/playback_clip.h"
#include "zel/player.h"

namespace zel {
namespace {

using abi::MediaStatus;
using abi::Player;
using abi::SeekFlag;
using abi::State;

// Long enough for a loaded machine; a deadlock never ends.
constexpr auto kStormLimit = std::chrono::seconds(150);
constexpr auto kPictureDeadline = std::chrono::seconds(60);
constexpr const char* kBackendVariable = "ZEL_TEST_PLAYER_BACKEND";

// ---- the cases, each in a child process ------------------------------------------------------------------

class PlayerThreadsChild : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = test::registerTestBackends(false);
    clip_ = test::playbackClip({.videoSeconds = 6, .audioSeconds = 6});
    ASSERT_FALSE(clip_.empty()) << "the ffmpeg tool could not make the clip";
    // The parent names the back-end: "sim" (audio is the clock) or none (the default ones; on Linux
    // "null", which never leads: the wall clock paces).
    if (const char* backend = std::getenv(kBackendVariable); backend && *backend) player_.setAudioBackends({backend});
    player_.onFrame(Player::VideoFrameCallback([this](abi::VideoFrame& frame, int) {
      if (frame.isValid()) ++pictures_;
      return 0;
    }));
  }

  // The clip loaded, prepared at 0 and running, with pictures coming.
  void play() {
    player_.setMedia(clip_.c_str());
    std::atomic<int> prepared{0};
    player_.prepare(0, [&](int64_t, bool*) {
      ++prepared;
      return true;
    });
    ASSERT_TRUE(test::waitUntil(
        [&] { return prepared > 0 && abi::test(player_.mediaStatus(), MediaStatus::Prepared); }, kPictureDeadline))
        << "prepare never called back";
    player_.set(State::Running);
    ASSERT_TRUE(picturesGoOn()) << "no picture";
  }

  // count more pictures arrive.
  bool picturesGoOn(int count = 5) {
    const int mark = pictures_;
    return test::waitUntil([&] { return pictures_ >= mark + count; }, kPictureDeadline);
  }

  // Runs each body on a thread of its own, all released at once, under the watchdog.
  void storm(const char* what, const std::vector<std::function<void()>>& bodies) {
    test::Watchdog watchdog(kStormLimit, what);
    test::StartGate gate(static_cast<int>(bodies.size()));
    std::vector<std::thread> threads;
    for (const auto& body : bodies)
      threads.emplace_back([&gate, &body] {
        gate.arriveAndWait();
        body();
      });
    for (std::thread& t : threads) t.join();
  }

  // After a storm the player still plays from a stop.
  void expectPlaysAgain() {
    player_.set(State::Stopped);
    player_.set(State::Running);
    EXPECT_TRUE(picturesGoOn()) << "no picture after the storm";
  }

  std::shared_ptr<test::SimState> sim_;
  std::string clip_;
  std::atomic<int> pictures_{0};
  Player player_;
};

TEST_F(PlayerThreadsChild, DISABLED_TwoThreadsStoppingAndRunning) {
  ASSERT_NO_FATAL_FAILURE(play());
  const auto stopRun = [this] {
    for (int i = 0; i < 200; ++i) {
      player_.set(State::Stopped);
      player_.set(State::Running);
    }
  };
  storm("set(Stopped); set(Running) from two threads", {stopRun, stopRun});
  expectPlaysAgain();
}

TEST_F(PlayerThreadsChild, DISABLED_FourThreadsStoppingRunningPausingSeeking) {
  ASSERT_NO_FATAL_FAILURE(play());
  constexpr int kRounds = 200;
  const auto repeat = [](std::function<void(int)> step) {
    return [step] {
      for (int i = 0; i < kRounds; ++i) step(i);
    };
  };
  storm("stop, run, pause and seek from four threads",
        {repeat([this](int) { player_.set(State::Stopped); }), repeat([this](int) { player_.set(State::Running); }),
         repeat([this](int) { player_.set(State::Paused); }),
         repeat([this](int i) { player_.seek(int64_t{500} * (i % 10), i % 2 ? SeekFlag::Fast : SeekFlag::FromStart); })});
  expectPlaysAgain();
}

TEST_F(PlayerThreadsChild, DISABLED_MediaPreparedAndRunAgainAndAgain) {
  ASSERT_NO_FATAL_FAILURE(play());
  storm("setMedia, prepare, set(Running) on one thread", {[this] {
          for (int i = 0; i < 100; ++i) {
            player_.setMedia(clip_.c_str());
            player_.prepare(int64_t{1000} * (i % 5));
            player_.set(State::Running);
          }
        }});
  expectPlaysAgain();
}

TEST_F(PlayerThreadsChild, DISABLED_FrameRateOutOfRangeIsRefusedWithALine) {
  ASSERT_NO_FATAL_FAILURE(play());
  test::LogCapture log;
  test::Watchdog watchdog(kStormLimit, "pictures after setFrameRate(0.001)");
  for (const float fps : {0.001f, 1e6f, -25.0f}) {
    SCOPED_TRACE(fps);
    log.clear();
    player_.setFrameRate(fps);
    EXPECT_FALSE(log.containing("not a frame rate").empty()) << "no line for a refused rate";
    EXPECT_TRUE(picturesGoOn(10)) << "the pictures stopped";
  }
}

// ---- the parent: one child a case and back-end ------------------------------------------------------------

struct ThreadsCase {
  const char* name;     // the child test, after DISABLED_
  const char* backend;  // "" for the default back-ends
};

void PrintTo(const ThreadsCase& c, std::ostream* os) { *os << c.name << " on " << (*c.backend ? c.backend : "default"); }

class PlayerThreads : public ::testing::TestWithParam<ThreadsCase> {};

TEST_P(PlayerThreads, EveryCallReturnsAndPicturesGoOn) {
  if (!test::mediaToolsAvailable() || !ffmpeg::test::ffmpegInstalled())
    GTEST_SKIP() << "needs the ffmpeg tool and FFmpeg";
  const test::ChildResult r = test::runTestInChild(std::string("PlayerThreadsChild.DISABLED_") + GetParam().name,
                                                   {{kBackendVariable, GetParam().backend}});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

std::vector<ThreadsCase> threadsCases() {
  std::vector<ThreadsCase> cases;
  for (const char* name : {"TwoThreadsStoppingAndRunning", "FourThreadsStoppingRunningPausingSeeking",
                           "MediaPreparedAndRunAgainAndAgain", "FrameRateOutOfRangeIsRefusedWithALine"})
    for (const char* backend : {"sim", ""}) cases.push_back({name, backend});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayerThreads, ::testing::ValuesIn(threadsCases()),
                         [](const ::testing::TestParamInfo<ThreadsCase>& info) {
                           return std::string(info.param.name) + (*info.param.backend ? "_Sim" : "_DefaultBackEnds");
                         });

}  // namespace
}  // namespace zel
#endif
