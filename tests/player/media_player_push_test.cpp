// The media player engine on real controllers (MediaControlPush) whose main readers are scripted: the
// gapless next media with both preload modes, the bitrate switches, and many engines switching at once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "player/media_control_push.h"
#include "player/media_player.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "tests/player/scripted_frame_reader.h"

namespace zel {
namespace {

using abi::MediaPlayer;
using abi::MediaStatus;
using abi::SeekFlag;
using abi::State;
using test::ScriptedFrameReader;
using test::waitUntil;

// The reader's name keeps it in its slot for urls no registered reader claims.
std::shared_ptr<ScriptedFrameReader> makeReader() { return std::make_shared<ScriptedFrameReader>("default"); }

// Opens the media of the last start, leaving the state as the controller asked for it (prepared paused).
void postOpened(ScriptedFrameReader& reader) {
  reader.post([](ScriptedFrameReader& r) {
    r.changed(test::makeMediaInfo(1, 0, 0));
    r.update((r.mediaStatus() & ~MediaStatus::Loading) | MediaStatus::Loaded);
  });
}
// The start fails: no media information.
void postOpenFailed(ScriptedFrameReader& reader) {
  reader.post([](ScriptedFrameReader& r) { r.changed(abi::MediaInfo()); });
}

// An engine whose two controllers read through scripted readers; readers[i] is the main reader of the i-th
// controller made.
struct PushEngine {
  std::vector<std::shared_ptr<ScriptedFrameReader>> readers;
  std::vector<MediaControl*> made;
  std::shared_ptr<MediaPlayer> player;
  std::atomic<int> changed{0};
  std::mutex changedMutex;
  std::vector<std::thread::id> changedOn;

  PushEngine() {
    player = std::make_shared<MediaPlayer>([this]() -> std::unique_ptr<MediaControl> {
      readers.push_back(makeReader());
      auto c = std::make_unique<MediaControlPush>(readers.back());
      made.push_back(c.get());
      return c;
    });
    player->currentMediaChanged([this] {
      std::lock_guard lock(changedMutex);
      changedOn.push_back(std::this_thread::get_id());
      ++changed;
    });
  }
  ~PushEngine() {
    player.reset();
    for (const auto& r : readers) r->waitIdle();
  }
  ScriptedFrameReader& first() { return *readers.at(0); }
  ScriptedFrameReader& second() { return *readers.at(1); }
  bool secondIsCurrent() { return player->control(0) == made.at(1); }

  // The first media prepared at 0 and playing.
  bool playing(const std::string& url) {
    player->setMedia(url);
    std::atomic<int> prepared{0};
    player->prepare(0, [&](int64_t, bool*) { return ++prepared, true; }, SeekFlag::FromStart);
    postOpened(first());
    if (!first().waitIdle() || prepared != 1) return false;
    player->setState(State::Running);
    return first().state() == State::Running;
  }
};

// The current media ends with Stopped from its reader's thread; the swap then runs elsewhere.
TEST(MediaPlayerGapless, SwapsOnStoppedWithBothPreloadModes) {
  for (bool immediately : {true, false}) {
    SCOPED_TRACE(immediately ? "preload 0" : "preload 6");
    PushEngine e;
    e.player->setPreloadImmediately(immediately);
    ASSERT_TRUE(e.playing("a.scripted"));
    EXPECT_EQ(e.changed, 1);  // setMedia on the calling thread
    std::atomic<int> nextReached{0};
    e.player->setNext("b.scripted", 0, [&](int64_t) { ++nextReached; }, SeekFlag::FromStart);
    EXPECT_EQ(e.player->nextUrl(), "b.scripted");
    EXPECT_EQ(e.second().url(), "b.scripted");
    if (!immediately) {
      // Nothing starts on the next reader before the current media ends.
      EXPECT_FALSE(abi::test(e.second().mediaStatus(), MediaStatus::Loading));
      e.first().postStatus(MediaStatus::Loaded | MediaStatus::End);
      ASSERT_TRUE(e.first().waitIdle());
    }
    ASSERT_TRUE(abi::test(e.second().mediaStatus(), MediaStatus::Loading));
    postOpened(e.second());
    ASSERT_TRUE(e.second().waitIdle());
    EXPECT_EQ(nextReached, 1);
    EXPECT_EQ(e.second().state(), State::Paused);

    std::atomic<std::thread::id> readerThread{};
    e.first().post([&](ScriptedFrameReader& r) {
      readerThread = std::this_thread::get_id();
      r.update(State::Stopped, true);
    });
    ASSERT_TRUE(waitUntil([&] { return e.changed.load() == 2; }));
    EXPECT_TRUE(e.secondIsCurrent());
    EXPECT_TRUE(waitUntil([&] { return e.second().state() == State::Running; }));
    EXPECT_EQ(e.first().url(), "");
    EXPECT_EQ(e.player->url(), "b.scripted");
    EXPECT_EQ(e.player->nextPosition(), -1);
    {
      std::lock_guard lock(e.changedMutex);
      ASSERT_EQ(e.changedOn.size(), 2u);
      EXPECT_NE(e.changedOn[1], readerThread.load());
      EXPECT_NE(e.changedOn[1], std::this_thread::get_id());
    }
    EXPECT_FALSE(waitUntil([&] { return e.changed.load() > 2; }, std::chrono::milliseconds(50)));
  }
}

TEST(MediaPlayerGapless, TheSameUrlTwiceChangesNothing) {
  PushEngine e;
  e.player->setMedia("a.scripted");
  e.player->setMedia("a.scripted");
  EXPECT_EQ(e.changed, 1);
  EXPECT_EQ(e.first().url(), "a.scripted");
  EXPECT_EQ(e.second().url(), "");
}

TEST(MediaPlayerBitrateSwitch, BothSwitchesReportTrueOnRealControllers) {
  for (bool singleConnection : {false, true}) {
    SCOPED_TRACE(singleConnection ? "single connection" : "gapless");
    PushEngine e;
    ASSERT_TRUE(e.playing("low.scripted"));
    std::mutex m;
    std::vector<bool> answers;
    auto callback = [&](bool done) {
      std::lock_guard lock(m);
      answers.push_back(done);
    };
    if (singleConnection) {
      std::atomic<int> stops{0};
      EXPECT_TRUE(e.player->switchSingleConnection("high.scripted", callback, [&] { ++stops; }));
    } else {
      e.player->gaplessSwitch("high.scripted", 0, callback, SeekFlag::FromStart);
    }
    postOpened(e.second());
    ASSERT_TRUE(waitUntil([&] {
      std::lock_guard lock(m);
      return !answers.empty();
    }));
    ASSERT_TRUE(waitUntil([&] { return e.secondIsCurrent() && e.second().state() == State::Running; }));
    EXPECT_EQ(e.player->url(), "high.scripted");
    EXPECT_EQ(e.first().url(), "");
    std::lock_guard lock(m);
    EXPECT_EQ(answers, std::vector<bool>{true});
  }
}

TEST(MediaPlayerBitrateSwitch, AFailingUrlReportsFalseOnceOnRealControllers) {
  for (bool singleConnection : {false, true}) {
    SCOPED_TRACE(singleConnection ? "single connection" : "gapless");
    PushEngine e;
    ASSERT_TRUE(e.playing("low.scripted"));
    std::atomic<int> trues{0};
    std::atomic<int> falses{0};
    auto callback = [&](bool done) { ++(done ? trues : falses); };
    if (singleConnection)
      e.player->switchSingleConnection("broken.scripted", callback, nullptr);
    else
      e.player->gaplessSwitch("broken.scripted", 0, callback, SeekFlag::FromStart);
    postOpenFailed(e.second());
    ASSERT_TRUE(waitUntil([&] { return falses.load() == 1; }));
    EXPECT_FALSE(waitUntil([&] { return trues.load() + falses.load() > 1; }, std::chrono::milliseconds(50)));
  }
}

TEST(MediaPlayerBitrateSwitch, SingleConnectionRestoresThePreviousNextMedia) {
  PushEngine e;
  ASSERT_TRUE(e.playing("low.scripted"));
  e.player->setNext("after.scripted", 3000, nullptr, SeekFlag::FromStart);
  test::LogCapture log;
  std::atomic<int> trues{0};
  e.player->switchSingleConnection("high.scripted", [&](bool done) { trues += done ? 1 : 0; }, nullptr);
  postOpened(e.second());
  ASSERT_TRUE(waitUntil([&] { return !log.containing("switchBitrateSingleConnection done").empty(); }));
  EXPECT_EQ(trues, 1);
  EXPECT_EQ(e.player->url(), "high.scripted");
  EXPECT_EQ(e.player->nextUrl(), "after.scripted");
  EXPECT_EQ(e.player->nextPosition(), 3000);
  EXPECT_EQ(e.first().url(), "after.scripted");
}

// Many engines swap at once, each destroyed right after its swap began: no deadlock, no lost callback.
TEST(MediaPlayerStress, ParallelSwapsAndTeardowns) {
  constexpr int kRuns = 50;
  std::atomic<int> swapped{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> runs;
  for (int i = 0; i < kRuns; ++i)
    runs.emplace_back([&, i] {
      PushEngine e;
      if (!e.playing("a.scripted")) {
        ++failures;
        return;
      }
      e.player->setNext("b.scripted", 0, nullptr, SeekFlag::FromStart);
      postOpened(e.second());
      if (!e.second().waitIdle()) ++failures;
      e.first().post([](ScriptedFrameReader& r) { r.update(State::Stopped, true); });
      if (i % 2 == 0) {
        // Half of them wait for the swap, the others tear down while it may be under way.
        if (waitUntil([&] { return e.changed.load() == 2; }))
          ++swapped;
        else
          ++failures;
      }
    });
  for (std::thread& t : runs) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(swapped, kRuns / 2);
}

}  // namespace
}  // namespace zel
