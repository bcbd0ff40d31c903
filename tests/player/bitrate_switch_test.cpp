// Bitrate switches of the media player engine against recording controllers: the switch delay, the gapless
// switch and its poller, the single-connection switch and its watcher, and how both end when cancelled.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "player/media_player.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "tests/player/fake_engine.h"

namespace zel {
namespace {

using abi::MediaPlayer;
using abi::MediaStatus;
using abi::SeekFlag;
using abi::State;
using test::Engine;
using test::FakeMediaControl;
using test::LogCapture;
using test::waitUntil;

// The exact flag set the single-connection test expects on its preparation; it is compared as a
// whole, so a missing or an extra flag fails.
constexpr SeekFlag kSingleConnectionFlags = SeekFlag::FromStart | SeekFlag::Fast | SeekFlag::BufferedFirst;

// The answers a switch callback received.
struct Outcome {
  // Guards answers: a switch may answer from a thread of its own while the test reads.
  std::mutex mutex;
  std::vector<bool> answers;
  // The returned callback holds a bare pointer to this object, so the Outcome must stay alive and
  // in place until the last answer has come.
  MediaPlayer::SwitchCallback callback() {
    return [this](bool done) {
      std::lock_guard lock(mutex);
      answers.push_back(done);
    };
  }
  // Returns a copy taken under the lock, so the caller compares it while further answers may still
  // arrive.
  std::vector<bool> get() {
    std::lock_guard lock(mutex);
    return answers;
  }
  // Compares the whole list, so {true} matches only while exactly one answer is there. It returns
  // at the first match and can't notice a later duplicate; tests that care about duplicates keep
  // looking for another 60 ms.
  bool waitFor(std::vector<bool> expected) {
    return waitUntil([&] { return get() == expected; });
  }
};

TEST(BitrateSwitchDelay, HalfTheBufferedDurationUpTo9999AndElse2000) {
  struct Case {
    int64_t buffered, delay;
  };
  // Integer halves: 9999 gives 4999 and 1 gives 0. From 10000 on, and for every negative value,
  // the fixed 2000 applies, while an empty buffer of 0 counts as known and gives no delay.
  const Case cases[] = {{12000, 2000}, {3000, 1500}, {9999, 4999}, {10000, 2000}, {1, 0},
                        {0, 0},        {-1, 2000},   {INT64_MIN, 2000}, {INT64_MAX, 2000}};
  for (const Case& c : cases) EXPECT_EQ(MediaPlayer::switchDelay(c.buffered), c.delay) << c.buffered;
}

TEST(GaplessSwitch, PreparesTheNewUrlAheadOfThePositionByTheDelay) {
  struct Case {
    int64_t delay, buffered, prepareAt;
  };
  // Each start is the position, 1000, plus the delay. A delay of -1 asks for the computed one:
  // 12000 ms buffered gives 2000 and so 3000, 3000 ms buffered gives 1500 and so 2500. A delay of
  // 0 or 700 is taken as it is, whatever is buffered.
  const Case cases[] = {{-1, 12000, 3000}, {-1, 3000, 2500}, {0, 3000, 1000}, {700, 3000, 1700}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay);
    Engine e;
    e.playing("low.mp4");
    e.first().positionMs = 1000;
    e.first().bufferedMs = c.buffered;
    LogCapture log;
    e.player->gaplessSwitch("high.mp4", c.delay, nullptr, SeekFlag::FromStart);
    EXPECT_EQ(e.second().count("prepare(" + std::to_string(c.prepareAt) + ")"), 1);
    EXPECT_EQ(e.player->nextUrl(), "high.mp4");
    // The logged value is the delay in effect, also when the caller gave it, so it must equal the
    // distance between the position and the preparation start.
    EXPECT_EQ(log.containing("getSwitchBitrateDelay: " + std::to_string(c.prepareAt - 1000) +
                             ", buffered: " + std::to_string(c.buffered) + "ms")
                  .size(),
              1u);
  }
}

TEST(GaplessSwitch, UnloadsTheOldMediaOncePlaybackReachesTheTargetAndReportsTrue) {
  Engine e;
  e.playing("low.mp4");
  e.first().positionMs = 1000;
  e.first().bufferedMs = 3000;
  Outcome outcome;
  e.player->gaplessSwitch("high.mp4", -1, outcome.callback(), SeekFlag::FromStart);
  // The new media reports that it is loaded at 2500 while playback is still at 1000, which leaves
  // the poller waiting for 1500 ms more of playback.
  ASSERT_TRUE(e.second().completePrepare(2500));
  // A check that something does not happen needs a time limit: for 60 ms the old media must stay
  // loaded, since its position has not moved.
  EXPECT_FALSE(waitUntil([&] { return e.first().count("unload") > 0; }, std::chrono::milliseconds(60)));
  e.first().positionMs = 2500;
  ASSERT_TRUE(outcome.waitFor({true}));
  EXPECT_EQ(e.first().count("unload"), 1);
  // The unload's stop swapped to the prepared media.
  ASSERT_TRUE(waitUntil([&] { return e.second().count("setState(1)") == 1; }));
  // Compares addresses: the engine keeps its two controllers and only changes which of them is
  // current.
  EXPECT_EQ(&e.current(), &e.second());
  EXPECT_EQ(e.player->url(), "high.mp4");
}

TEST(GaplessSwitch, AFailingUrlReportsFalseOnce) {
  Engine e;
  e.playing("low.mp4");
  Outcome outcome;
  e.player->gaplessSwitch("broken.mp4", 0, outcome.callback(), SeekFlag::FromStart);
  // A negative position is how the preparation reports failure.
  ASSERT_TRUE(e.second().completePrepare(-1));
  // Read without waiting, so the answer must have been given by the time the preparation callback
  // returns.
  EXPECT_EQ(outcome.get(), std::vector<bool>{false});
  EXPECT_FALSE(waitUntil([&] { return outcome.get().size() > 1; }, std::chrono::milliseconds(60)));
  EXPECT_EQ(e.first().count("unload"), 0);
  EXPECT_EQ(e.player->nextUrl(), "broken.mp4");  // the next media stays set
}

// A poller or watcher waiting for a position that never comes ends with false, however it is told.
TEST(BitrateSwitchCancel, AWaitingSwitchEndsWithFalse) {
  // Cancel and NegativePrepare act on a living engine; EngineGone also drops the test's own
  // reference, so the switch must not keep the engine alive.
  enum class How { Cancel, NegativePrepare, EngineGone };
  struct Case {
    const char* label;
    bool singleConnection;
    How how;
  };
  const Case cases[] = {
      {"gapless, cancelSwitches", false, How::Cancel},
      {"gapless, prepare(-1)", false, How::NegativePrepare},
      {"gapless, engine destroyed", false, How::EngineGone},
      {"single connection, cancelSwitches", true, How::Cancel},
      {"single connection, prepare(-1)", true, How::NegativePrepare},
      {"single connection, the player's teardown", true, How::EngineGone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Engine e;
    e.playing("low.mp4");
    e.first().positionMs = 1000;
    Outcome outcome;
    LogCapture log;
    if (c.singleConnection)
      EXPECT_TRUE(e.player->switchSingleConnection("high.mp4", outcome.callback(), nullptr));
    else
      e.player->gaplessSwitch("high.mp4", 0, outcome.callback(), SeekFlag::FromStart);
    // Loaded at 900000 with the position fixed at 1000: the target is never reached, so only the
    // cancelling below can end the wait.
    ASSERT_TRUE(e.second().completePrepare(900000));
    const char* waiting = c.singleConnection ? "waiting for position: 900000" : "new bit rate media is loaded @900000";
    // The log line shows that the poller or watcher has begun its wait. Without this step the
    // cancel could come first and the test would not cover a waiting switch.
    ASSERT_TRUE(waitUntil([&] { return !log.containing(waiting).empty(); }));
    EXPECT_TRUE(outcome.get().empty());
    // Observes the engine without owning it, so that the last check can tell whether it was really
    // released.
    std::weak_ptr<MediaPlayer> weak = e.player;
    switch (c.how) {
      case How::Cancel: e.player->cancelSwitches(); break;
      case How::NegativePrepare: e.player->prepare(-1, nullptr, SeekFlag::FromStart); break;
      case How::EngineGone:
        // As the player's destructor does: let go, then stop and cancel through a locked reference.
        e.player.reset();
        // The lock fails if the reset above dropped the last reference; it succeeds while a
        // waiting switch still holds one, and then the wait has to be ended here.
        if (std::shared_ptr<MediaPlayer> held = weak.lock()) held->prepare(-1, nullptr, SeekFlag::FromStart);
        break;
    }
    EXPECT_TRUE(outcome.waitFor({false}));
    if (c.how == How::EngineGone) {
      // A poller or watcher that kept its reference after answering would hold the engine for
      // ever, and this wait would time out.
      EXPECT_TRUE(waitUntil([&] { return weak.expired(); }));
    }
  }
}

TEST(BitrateSwitchCancel, ACallbackAfterTheEngineIsGoneReportsFalse) {
  for (bool singleConnection : {false, true}) {
    SCOPED_TRACE(singleConnection ? "single connection" : "gapless");
    // Declared outside the inner block, because the answer arrives after the engine is destroyed.
    Outcome outcome;
    FakeMediaControl::PrepareCallback loaded;
    {
      Engine e;
      e.playing("low.mp4");
      if (singleConnection)
        e.player->switchSingleConnection("high.mp4", outcome.callback(), nullptr);
      else
        e.player->gaplessSwitch("high.mp4", 0, outcome.callback(), SeekFlag::FromStart);
      ASSERT_FALSE(e.second().prepares().empty());
      // Copies the preparation callback out of the fake, to call it later as a slow load would
      // that finishes after the engine's end.
      loaded = e.second().prepares().back().callback;
    }
    bool keep = true;
    loaded(1000, &keep);
    EXPECT_TRUE(outcome.waitFor({false}));
  }
}

// A deferred preparation that will not happen any more tells its switch; a later switch to the same url
// then gets its own answer.
TEST(GaplessSwitch, ADeferredSwitchThatIsDroppedReportsFalse) {
  struct Case {
    const char* label;
    std::function<void(MediaPlayer&)> drop;
  };
  const Case cases[] = {
      {"prepare(-1)", [](MediaPlayer& p) { p.prepare(-1, nullptr, SeekFlag::FromStart); }},
      {"another next media", [](MediaPlayer& p) { p.setNext("other.mp4", 0, nullptr, SeekFlag::FromStart); }},
      {"the next media cleared", [](MediaPlayer& p) { p.setNext("", -1, nullptr, SeekFlag::FromStart); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Engine e;
    // Defers the preparation of the next media until the current one is unloaded, so the switch
    // stays pending with no prepare call made.
    e.player->setPreloadImmediately(false);
    e.playing("low.mp4");
    Outcome dropped;
    e.player->gaplessSwitch("high.mp4", 0, dropped.callback(), SeekFlag::FromStart);
    EXPECT_EQ(e.second().count("prepare("), 0);
    c.drop(*e.player);
    // Read without waiting: the call that drops the preparation answers the switch before it
    // returns.
    EXPECT_EQ(dropped.get(), std::vector<bool>{false});

    Outcome again;
    e.player->gaplessSwitch("high.mp4", 0, again.callback(), SeekFlag::FromStart);
    // Unloading the current media triggers the deferred preparation, which belongs to the second
    // switch now.
    e.first().reportStatus(MediaStatus::Unloaded);
    ASSERT_TRUE(e.second().completePrepare(0));
    EXPECT_TRUE(again.waitFor({true}));
    // The first switch used the same url, so a callback left behind would show up here as a second
    // answer.
    EXPECT_EQ(dropped.get(), std::vector<bool>{false});
  }
}

TEST(SingleConnectionSwitch, UnloadsAtOnceSwapsAndRestoresThePreviousNextMedia) {
  Engine e;
  e.playing("low.mp4");
  e.first().positionMs = 1000;
  e.first().bufferedMs = 3000;
  e.player->setNext("after.mp4", 5000, nullptr, SeekFlag::FromStart);
  Outcome outcome;
  LogCapture log;
  EXPECT_TRUE(e.player->switchSingleConnection("high.mp4", outcome.callback(), nullptr));
  EXPECT_EQ(log.containing("getSwitchBitrateDelay: 1500, buffered: 3000ms").size(), 1u);
  const auto prepares = e.second().prepares();
  // The first preparation is after.mp4 from setNext, the second the switch's own. It starts at
  // 1000 + 3000 / 2 = 2500.
  ASSERT_EQ(prepares.size(), 2u);
  EXPECT_EQ(prepares[1].startMs, 2500);
  EXPECT_EQ(prepares[1].flags, kSingleConnectionFlags);
  // The old media was unloaded at once; its stop swaps to the new one.
  EXPECT_EQ(e.first().count("unload"), 1);
  ASSERT_TRUE(waitUntil([&] { return &e.current() == &e.second() && e.second().count("setState(1)") == 1; }));
  // State and position are set before the preparation completes, so the watcher finds the new
  // media running at its target.
  e.second().stateNow = State::Running;
  e.second().positionMs = 2500;
  ASSERT_TRUE(e.second().completePrepare(2500));
  ASSERT_TRUE(outcome.waitFor({true}));
  // The answer alone does not mark the end of the switch; the restored next media is checked only
  // after this line is logged.
  ASSERT_TRUE(waitUntil([&] { return !log.containing("switchBitrateSingleConnection done").empty(); }));
  EXPECT_EQ(e.player->url(), "high.mp4");
  EXPECT_EQ(e.player->nextUrl(), "after.mp4");
  EXPECT_EQ(e.player->nextPosition(), 5000);
  // After the swap the first controller is the spare one, so the restored after.mp4 is prepared
  // there, at its old start of 5000.
  EXPECT_EQ(e.first().count("prepare(5000)"), 1);
}

TEST(SingleConnectionSwitch, WhileStoppedPreparesAtThePositionItself) {
  Engine e;
  // Media is set but not started. With no playback to stay ahead of, the delay is left out: 4000
  // is expected, not 4000 + 1500.
  e.player->setMedia("low.mp4");
  e.first().positionMs = 4000;
  e.first().bufferedMs = 3000;
  LogCapture log;
  e.player->switchSingleConnection("high.mp4", nullptr, nullptr);
  EXPECT_EQ(log.containing("previous switchBitrate is not finished").size(), 1u);
  EXPECT_EQ(e.second().count("prepare(4000)"), 1);
}

TEST(SingleConnectionSwitch, StopsTheOldMediaWhenItIsStillCurrent) {
  Engine e;
  e.playing("low.mp4");
  e.player->onStateChanged(nullptr);  // no swap
  // Already past the 2000 reported below, so the watcher has nothing to wait for.
  e.first().positionMs = 3000;
  std::atomic<int> stops{0};
  Outcome outcome;
  e.player->switchSingleConnection("high.mp4", outcome.callback(), [&] { ++stops; });
  ASSERT_TRUE(e.second().completePrepare(2000));
  ASSERT_TRUE(outcome.waitFor({true}));
  EXPECT_EQ(stops, 1);
  // The stop callback here only counts, and with no state handler nothing swaps, so the old media
  // stays current.
  EXPECT_EQ(&e.current(), &e.first());
}

TEST(SingleConnectionSwitch, AFailingUrlReportsFalseOnce) {
  Engine e;
  e.playing("low.mp4");
  Outcome outcome;
  e.player->switchSingleConnection("broken.mp4", outcome.callback(), nullptr);
  ASSERT_TRUE(e.second().completePrepare(-1));
  EXPECT_EQ(outcome.get(), std::vector<bool>{false});
  EXPECT_FALSE(waitUntil([&] { return outcome.get().size() > 1; }, std::chrono::milliseconds(60)));
}


// Every switch is answered exactly once: one that can not be made, and one whose next media a later switch
// took before it was done, hear false (on a thread of their own); the later switch completes.
TEST(BitrateSwitchAnswer, ImpossibleAndSupersededSwitchesAnswerFalseOnce) {
  enum class First { Gapless, SingleConnection };
  struct Case {
    const char* label;
    First first;
    const char* firstUrl;
    bool preparedBeforeTheSecond;  // the first switch's poller or watcher already waits
  };
  const Case cases[] = {
      {"gapless, empty url", First::Gapless, "", false},
      {"single connection, empty url", First::SingleConnection, "", false},
      {"gapless, superseded before its preparation", First::Gapless, "mid.mp4", false},
      {"gapless, superseded while its poller waits", First::Gapless, "mid.mp4", true},
      {"single connection, superseded by a gapless switch", First::SingleConnection, "mid.mp4", false},
      {"single connection, superseded while its watcher waits", First::SingleConnection, "mid.mp4", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Engine e;
    e.playing("low.mp4");
    e.player->onStateChanged(nullptr);  // no swap: the fake's unload would make the other one current
    e.first().positionMs = 1000;
    Outcome first;
    if (c.first == First::Gapless)
      e.player->gaplessSwitch(c.firstUrl, 0, first.callback(), SeekFlag::FromStart);
    else
      EXPECT_EQ(e.player->switchSingleConnection(c.firstUrl, first.callback(), nullptr), *c.firstUrl != '\0');
    const bool possible = *c.firstUrl != '\0';
    EXPECT_EQ(e.second().count("prepare("), possible ? 1 : 0);
    if (!possible) {
      EXPECT_EQ(e.first().count("unload"), 0);  // nothing was touched
      EXPECT_TRUE(first.waitFor({false}));
    }
    if (c.preparedBeforeTheSecond) {
      LogCapture log;
      ASSERT_TRUE(e.second().completePrepare(900000));
      const char* waiting =
          c.first == First::Gapless ? "new bit rate media is loaded @900000" : "waiting for position: 900000";
      ASSERT_TRUE(waitUntil([&] { return !log.containing(waiting).empty(); }));
    }
    // A single-connection switch has already unloaded the old media at its start, so the later
    // switch is measured against this count, not against zero.
    const int unloadsBefore = e.first().count("unload");
    Outcome second;
    e.player->gaplessSwitch("high.mp4", 0, second.callback(), SeekFlag::FromStart);
    EXPECT_TRUE(first.waitFor({false}));
    // Loaded at 1000, exactly the current position, so the second switch can complete without
    // playback moving.
    ASSERT_TRUE(e.second().completePrepare(1000));
    EXPECT_TRUE(second.waitFor({true}));
    EXPECT_EQ(e.first().count("unload"), unloadsBefore + 1);  // the later switch's, not the first one's
    EXPECT_FALSE(waitUntil([&] { return first.get().size() > 1 || second.get().size() > 1; },
                           std::chrono::milliseconds(60)));
    EXPECT_EQ(first.get(), std::vector<bool>{false});
  }
}

// A next media set while a switch waits takes its place: the switch ends with false and never unloads.
TEST(BitrateSwitchAnswer, ANextMediaSetMeanwhileSupersedesTheSwitch) {
  Engine e;
  e.playing("low.mp4");
  e.first().positionMs = 1000;
  Outcome outcome;
  LogCapture log;
  e.player->gaplessSwitch("high.mp4", 0, outcome.callback(), SeekFlag::FromStart);
  ASSERT_TRUE(e.second().completePrepare(900000));
  ASSERT_TRUE(waitUntil([&] { return !log.containing("new bit rate media is loaded @900000").empty(); }));
  e.player->setNext("after.mp4", 0, nullptr, SeekFlag::FromStart);
  EXPECT_TRUE(outcome.waitFor({false}));
  // Moves playback to the old switch's target: a poller still alive would now unload the media.
  e.first().positionMs = 900000;
  EXPECT_FALSE(waitUntil([&] { return e.first().count("unload") > 0; }, std::chrono::milliseconds(60)));
  EXPECT_EQ(outcome.get(), std::vector<bool>{false});
}

// cancelSwitches returns only once every switch has its answer, the superseded ones included.
TEST(BitrateSwitchAnswer, CancelAnswersEverySwitchBeforeItReturns) {
  Engine e;
  e.playing("low.mp4");
  // Held by pointer because an Outcome has a mutex and can't be moved, and because the callbacks
  // keep its address while the vector grows.
  std::vector<std::unique_ptr<Outcome>> outcomes;
  for (const char* url : {"a.mp4", "", "b.mp4", "c.mp4", "d.mp4"}) {
    outcomes.push_back(std::make_unique<Outcome>());
    e.player->gaplessSwitch(url, 0, outcomes.back()->callback(), SeekFlag::FromStart);
  }
  e.player->cancelSwitches();
  // Read without waiting, which is what proves that the answers came before cancelSwitches
  // returned.
  for (const auto& o : outcomes) EXPECT_EQ(o->get(), std::vector<bool>{false});
}

TEST(GaplessSwitch, ADelayBeyondTheRangeSaturates) {
  Engine e;
  e.playing("low.mp4");
  e.first().positionMs = 1000;
  e.player->gaplessSwitch("high.mp4", INT64_MAX, nullptr, SeekFlag::FromStart);
  // 1000 + INT64_MAX does not fit in 64 bits, so the start is held at the largest value instead of
  // wrapping to a negative one.
  EXPECT_EQ(e.second().count("prepare(" + std::to_string(INT64_MAX) + ")"), 1);
}

}  // namespace
}  // namespace zel
