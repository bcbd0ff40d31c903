// The media player engine against recording controllers: the forwarding rules, the current-only wrappers,
// the next-media protocol (set, preload, swap) and the current-media-changed callback.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "player/media_player.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "tests/player/fake_engine.h"
#include "zel/audio_renderer.h"

namespace zel {
namespace {

using abi::MediaPlayer;
using abi::MediaStatus;
using abi::MediaType;
using abi::SeekFlag;
using abi::State;
using test::Engine;
using test::FakeMediaControl;
using test::waitUntil;

// The player holds two controllers and starts on the first. Until media is set, the url is empty,
// the next position is -1, which stands for no next media, and control() answers null for the
// indexes 2 and -1.
TEST(MediaPlayerConstruction, EachControllerGetsARendererAndTheEngineCallbacks) {
  Engine e;
  ASSERT_EQ(e.made.size(), 2u);
  EXPECT_EQ(&e.current(), &e.first());
  for (FakeMediaControl* c : e.made) {
    SCOPED_TRACE(c->name());
    EXPECT_EQ(c->count("addAudioRenderer"), 1);
    EXPECT_NE(c->audioRenderer(0), nullptr);
    EXPECT_EQ(c->count("onEvent"), 1);
    // This one callback is the player's own, registered before the application adds any, and it
    // starts the swap on a stop. The wrapper tests count from it: adding a callback makes 2, an
    // empty one leaves 0.
    EXPECT_EQ(c->stateCallbacks(), 1);
    EXPECT_EQ(c->statusCallbacks(), 1);
  }
  EXPECT_EQ(e.player->url(), "");
  EXPECT_EQ(e.player->nextPosition(), -1);
  EXPECT_EQ(e.player->nextUrl(), "");
  EXPECT_EQ(e.player->control(2), nullptr);
  EXPECT_EQ(e.player->control(-1), nullptr);
}

TEST(MediaPlayerDestruction, StopsAndClearsEachControllerBeforeDeletingIt) {
  auto e = std::make_unique<Engine>();
  std::vector<std::vector<std::string>> last;
  std::mutex m;
  // The hook copies the call list out while the controller is being destroyed, since the pointers
  // in made dangle once the player is gone. It captures last and m by reference, so both must
  // outlive the reset below.
  for (FakeMediaControl* c : e->made)
    c->onDestroy = [&](const FakeMediaControl& f) {
      std::lock_guard lock(m);
      last.push_back(f.calls());
    };
  e->player.reset();
  ASSERT_EQ(last.size(), 2u);
  for (const std::vector<std::string>& calls : last) {
    ASSERT_GE(calls.size(), 3u);
    // Only the tail is compared, because the list also holds the calls made at construction. The
    // stop comes first, then the state and status callbacks are cleared, so that no later report
    // can reach a player that is going away.
    const std::vector<std::string> tail(calls.end() - 3, calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"setState(0)", "onStateChanged(clear)", "onMediaStatusChanged(clear)"}));
  }
}

// Which controllers an operation reaches, before and after a swap (the current rule follows the swap).
TEST(MediaPlayerForwarding, CurrentAndAllRules) {
  struct Case {
    const char* call;  // the recorded call it must give
    bool all;
    std::function<void(MediaPlayer&)> act;
  };
  abi::SubImageSet images;
  // The recorded text gives a list as its size: tracks {0, 1} of Audio become setActiveTracks(1,
  // 2), the decoders A and B become setDecoders(2). A new case must use the fake's wording, or its
  // count stays put and the check fails.
  const Case cases[] = {
      {"setFrameRate(25)", true, [](MediaPlayer& p) { p.setFrameRate(25.0f); }},
      {"setActiveTracks(1, 2)", true, [](MediaPlayer& p) { p.setActiveTracks(MediaType::Audio, {0, 1}); }},
      {"setAudioDevice(dev)", true, [](MediaPlayer& p) { p.setAudioDevice("dev"); }},
      {"setDecoders(2)", true, [](MediaPlayer& p) { p.setDecoders(MediaType::Video, {"A", "B"}); }},
      {"setTimeout(300)", true, [](MediaPlayer& p) { p.setTimeout(300, nullptr); }},
      {"setWaitAtEnd(1)", true, [](MediaPlayer& p) { p.setWaitAtEnd(true); }},
      {"onLoop", true, [](MediaPlayer& p) { p.onLoop([](int) {}, nullptr); }},
      {"setFilter(1, volume)", true, [](MediaPlayer& p) { p.setFilter(MediaType::Audio, "volume"); }},
      {"setFilterDevice(0, cuda)", true, [](MediaPlayer& p) { p.setFilterDevice("cuda"); }},
      {"onFrame(audio)", true, [](MediaPlayer& p) { p.onFrame(MediaControl::AudioFrameCallback()); }},
      {"onFrame(video)", true, [](MediaPlayer& p) { p.onFrame(MediaControl::VideoFrameCallback()); }},
      {"onFrame(subtitle)", true, [](MediaPlayer& p) { p.onFrame(MediaControl::SubtitleFrameCallback()); }},
      {"onPresent", true, [](MediaPlayer& p) { p.onPresent(nullptr); }},
      {"onSync(40)", true, [](MediaPlayer& p) { p.onSync(nullptr, 40); }},
      {"setProperty(avformat, probesize, 32)", true,
       [](MediaPlayer& p) { p.setProperty("avformat", "probesize", "32"); }},
      {"setMedia(1, a.m4a)", false, [](MediaPlayer& p) { p.setMedia("a.m4a", MediaType::Audio); }},
      {"setMedia(mediaio)", false, [](MediaPlayer& p) { p.setMedia(static_cast<abi::MediaIO*>(nullptr)); }},
      {"prepare(100)", false, [](MediaPlayer& p) { p.prepare(100, nullptr, SeekFlag::FromStart); }},
      {"unload", false, [](MediaPlayer& p) { p.unload(); }},
      {"setState(2)", false, [](MediaPlayer& p) { p.setState(State::Paused); }},
      {"waitFor(1, 5)", false, [](MediaPlayer& p) { p.waitFor(State::Running, 5); }},
      {"seek(700)", false, [](MediaPlayer& p) { p.seek(700, SeekFlag::Fast, nullptr); }},
      {"bufferedTimeRanges", false, [](MediaPlayer& p) { p.bufferedTimeRanges(); }},
      {"setBufferRange(1000, 4000, 1)", false, [](MediaPlayer& p) { p.setBufferRange(1000, 4000, true); }},
      {"record(out.mkv, matroska)", false, [](MediaPlayer& p) { p.record("out.mkv", "matroska"); }},
      {"setLoop(3)", false, [](MediaPlayer& p) { p.setLoop(3); }},
      {"setRange(10, 20)", false, [](MediaPlayer& p) { p.setRange(10, 20); }},
      {"subtitleText", false, [](MediaPlayer& p) { p.subtitleText(1.0, 0); }},
      {"getSubtitleImages", false, [&images](MediaPlayer& p) { p.getSubtitleImages(&images, 1.0); }},
      {"outputSizeChanged(640, 360)", false, [](MediaPlayer& p) { p.outputSizeChanged(640, 360); }},
  };
  for (bool swapped : {false, true}) {
    Engine e;
    if (swapped) {
      e.playing("a.mp4");
      ASSERT_TRUE(e.switchAfterStop("b.mp4"));
    }
    FakeMediaControl& current = e.current();
    FakeMediaControl& other = e.next();
    EXPECT_EQ(&current, swapped ? &e.second() : &e.first());
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.call) + (swapped ? " after a swap" : ""));
      // The whole table shares one engine, and after a swap the controllers have already recorded
      // setMedia, prepare and setState calls, so only the difference counts. A call for all adds 1
      // to both controllers, a current-only one adds 1 and 0.
      const int before[2] = {current.count(c.call), other.count(c.call)};
      c.act(*e.player);
      EXPECT_EQ(current.count(c.call), before[0] + 1);
      EXPECT_EQ(other.count(c.call), before[1] + (c.all ? 1 : 0));
    }
  }
}

TEST(MediaPlayerForwarding, QueriesAnswerFromTheCurrentController) {
  Engine e;
  e.first().stateNow = State::Paused;
  e.first().statusNow = MediaStatus::Loaded | MediaStatus::Buffered;
  e.first().positionMs = 1234;
  e.first().bufferedMs = 3000;
  e.second().positionMs = 99;
  EXPECT_EQ(e.player->state(), State::Paused);
  EXPECT_EQ(e.player->mediaStatus(), MediaStatus::Loaded | MediaStatus::Buffered);
  EXPECT_EQ(e.player->position(), 1234);
  int64_t bytes = 0;
  EXPECT_EQ(e.player->buffered(&bytes), 3000);
  EXPECT_EQ(bytes, 7);
  EXPECT_EQ(e.player->mediaInfo().duration, 4242);
}

TEST(MediaPlayerForwarding, AudioSettingsReachEveryRendererOfEveryController) {
  Engine e;
  // The second controller now has two renderers, which gives the 1 + 2 = 3 counted at the end.
  // That count also keeps the test from passing when the inner loop, which stops at the first null
  // renderer, makes no round at all.
  e.second().addAudioRenderer(new abi::AudioRenderer());
  e.player->setMute(true);
  e.player->setVolume(0.25f, -1);
  e.player->setAudioBackends({"null"});
  int reached = 0;
  for (FakeMediaControl* c : e.made)
    for (int i = 0; abi::AudioRenderer* r = c->audioRenderer(i); ++i) {
      SCOPED_TRACE(c->name() + " renderer " + std::to_string(i));
      EXPECT_TRUE(r->isMute());
      EXPECT_FLOAT_EQ(r->volume(-1), 0.25f);
      EXPECT_EQ(r->backends(), std::vector<std::string>{"null"});
      ++reached;
    }
  EXPECT_EQ(reached, 3);
}

TEST(MediaPlayerMedia, TheSameUrlTwiceCallsTheControllerAndTheChangedCallbackOnce) {
  Engine e;
  std::atomic<int> changed{0};
  std::thread::id changedOn;
  // setMedia runs this callback on the calling thread before it returns, so changedOn needs no
  // lock here. During a swap it runs on another thread instead, where a plain variable would be a
  // race.
  e.player->currentMediaChanged([&] {
    ++changed;
    changedOn = std::this_thread::get_id();
  });
  e.player->setMedia("a.mp4");
  e.player->setMedia("a.mp4");
  EXPECT_EQ(e.first().count("setMedia(a.mp4)"), 1);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(changedOn, std::this_thread::get_id());
  EXPECT_EQ(e.player->url(), "a.mp4");
  e.player->setMedia("b.mp4");
  EXPECT_EQ(changed, 2);
  e.player->setMedia("");
  EXPECT_EQ(e.player->url(), "");
  EXPECT_EQ(e.first().count("setMedia()"), 1);
  EXPECT_EQ(e.second().count("setMedia(a.mp4)") + e.second().count("setMedia(b.mp4)"), 0);
}

TEST(MediaPlayerRate, StopsAtTheFirstAnswerThatDiffersFromTheRequest) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* label;
    // An empty optional makes the fake accept the rate it is asked for; a value is its answer
    // instead. With 2.0 requested, a first answer of 1.0 ends the round, so the second controller
    // is not asked and 1.0 is returned.
    std::optional<float> first, second;
    float expected;
    int secondCalls;
  };
  const Case cases[] = {
      {"both accept", std::nullopt, std::nullopt, 2.0f, 1},
      {"the first refuses", 1.0f, std::nullopt, 1.0f, 0},
      {"the second refuses", std::nullopt, 1.5f, 1.5f, 1},
      {"the first answers NaN", nan, std::nullopt, nan, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Engine e;
    e.first().rateAnswer = c.first;
    e.second().rateAnswer = c.second;
    const float answer = e.player->setPlaybackRate(2.0f);
    // NaN equals nothing, itself included, so it counts as a differing answer and ends the round,
    // and EXPECT_FLOAT_EQ could not compare it.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(answer));
    } else {
      EXPECT_FLOAT_EQ(answer, c.expected);
    }
    EXPECT_EQ(e.second().count("setPlaybackRate"), c.secondCalls);
  }
}

TEST(MediaPlayerWrappers, OnlyTheCurrentControllersReportsReachTheCaller) {
  Engine e;
  std::vector<State> states;
  std::vector<MediaStatus> statuses;
  e.player->onStateChanged([&](State s) { states.push_back(s); });
  e.player->onMediaStatus(
      [&](MediaStatus, MediaStatus s) {
        statuses.push_back(s);
        return false;
      },
      nullptr);
  // The player's own switch handler plus the wrapper around the new callback. The wrapper is put
  // on both controllers, and whether a report passes depends on which one is current at the time.
  EXPECT_EQ(e.first().stateCallbacks(), 2);
  EXPECT_EQ(e.second().stateCallbacks(), 2);
  e.second().reportState(State::Paused);
  e.second().reportStatus(MediaStatus::Loading);
  EXPECT_TRUE(states.empty());
  EXPECT_TRUE(statuses.empty());
  e.first().reportState(State::Running);
  e.first().reportStatus(MediaStatus::Loaded);
  EXPECT_EQ(states, std::vector<State>{State::Running});
  EXPECT_EQ(statuses, std::vector<MediaStatus>{MediaStatus::Loaded});

  // After a swap the other controller speaks for the player.
  e.playing("a.mp4");
  ASSERT_TRUE(e.switchAfterStop("b.mp4"));
  states.clear();
  statuses.clear();
  e.first().reportState(State::Paused);
  e.second().reportState(State::Paused);
  e.first().reportStatus(MediaStatus::End);
  // Both controllers reported Paused, so the length of the list is what tells: two entries would
  // mean that the old controller still got through.
  EXPECT_EQ(states, std::vector<State>{State::Paused});
  EXPECT_TRUE(statuses.empty());
}

TEST(MediaPlayerWrappers, AnEmptyStateCallbackAlsoRemovesTheSwitchHandler) {
  Engine e;
  e.playing("a.mp4");
  // A null callback clears the whole list of both controllers, the player's switch handler with
  // it. The stop reported below then starts no swap, although b.mp4 is set as the next media.
  e.player->onStateChanged(nullptr);
  EXPECT_EQ(e.first().stateCallbacks(), 0);
  EXPECT_EQ(e.second().stateCallbacks(), 0);
  e.player->setNext("b.mp4", 0, nullptr, SeekFlag::FromStart);
  e.first().reportState(State::Stopped);
  // A swap runs on a thread of its own, so its absence can only be shown by waiting: 100 ms
  // without a change of the current controller counts as none.
  EXPECT_FALSE(waitUntil([&] { return &e.current() != &e.first(); }, std::chrono::milliseconds(100)));
}

TEST(MediaPlayerEvents, ControllerEventsReachThePlayersList) {
  Engine e;
  std::vector<std::string> seen;
  uint64_t token = 0;
  EXPECT_TRUE(e.player->onEvent(
      [&](const abi::MediaEvent& ev) {
        seen.push_back(ev.category);
        return ev.category == "mine";
      },
      &token));
  abi::MediaEvent ev;
  ev.category = "reader.buffering";
  // Unlike states and statuses, events also pass from the controller that is not current. The
  // answer is the listener's own: false for reader.buffering, true for mine.
  EXPECT_FALSE(e.second().dispatchEvent(ev));
  ev.category = "mine";
  EXPECT_TRUE(e.player->dispatchEvent(ev));
  EXPECT_EQ(seen, (std::vector<std::string>{"reader.buffering", "mine"}));
  EXPECT_TRUE(e.player->onEvent(nullptr, &token));
  EXPECT_FALSE(e.player->dispatchEvent(ev));
}

// prepare

TEST(MediaPlayerPrepare, ANegativeStartStopsBothAndCancelsTheNextMedia) {
  Engine e;
  e.playing("a.mp4");
  e.second().stateNow = State::Paused;
  e.player->setNext("b.mp4", 0, nullptr, SeekFlag::FromStart);
  ASSERT_EQ(e.player->nextPosition(), 0);
  // A negative start means stop: no prepare reaches the current controller, both get setState(0),
  // and the next position falls from 0 back to -1. Without that cancelling, the stop would count
  // as the end of a.mp4 and swap to b.mp4.
  e.player->prepare(-1, [](int64_t, bool*) { return true; }, SeekFlag::FromStart);
  EXPECT_EQ(e.player->nextPosition(), -1);
  EXPECT_EQ(e.first().count("setState(0)"), 1);
  EXPECT_EQ(e.second().count("setState(0)"), 1);
  EXPECT_EQ(e.first().count("prepare("), 0);
  // The stop reported meanwhile switched nothing.
  EXPECT_FALSE(waitUntil([&] { return &e.current() != &e.first(); }, std::chrono::milliseconds(100)));
  EXPECT_EQ(e.second().count("setState(1)"), 0);
}

// The next media

TEST(MediaPlayerNext, PreloadImmediatelyPreparesAtOnceWithTheWrappedCallback) {
  Engine e;
  e.playing("a.mp4");
  std::vector<int64_t> reached;
  e.player->setNext("b.mp4", 2500, [&](int64_t p) { reached.push_back(p); }, SeekFlag::FromStart | SeekFlag::Fast);
  EXPECT_EQ(e.player->nextPosition(), 2500);
  EXPECT_EQ(e.player->nextUrl(), "b.mp4");
  const auto prepares = e.second().prepares();
  ASSERT_EQ(prepares.size(), 1u);
  EXPECT_EQ(prepares[0].startMs, 2500);
  EXPECT_EQ(prepares[0].flags, SeekFlag::FromStart | SeekFlag::Fast);
  bool flag = true;
  // The application's callback takes just a position, so the player wraps it in the form prepare
  // needs: the wrapper clears the flag, accepts a null pointer for it and returns true. The
  // position handed on is the controller's 2400, not the 2500 asked for.
  EXPECT_TRUE(prepares[0].callback(2400, &flag));
  EXPECT_FALSE(flag);
  EXPECT_TRUE(prepares[0].callback(2600, nullptr));
  EXPECT_EQ(reached, (std::vector<int64_t>{2400, 2600}));
  // Setting another one first unloads the next controller's media.
  e.player->setNext("c.mp4", 0, nullptr, SeekFlag::FromStart);
  EXPECT_EQ(e.second().count("unload"), 1);
  EXPECT_EQ(e.player->nextUrl(), "c.mp4");
}

TEST(MediaPlayerNext, DeferredPreparationWaitsForTheEndOrTheUnloadOfTheCurrentMedia) {
  struct Case {
    const char* label;
    MediaStatus report;
    bool prepares;
  };
  // Preparation starts when Loaded and End are both set, or when the status is exactly Unloaded.
  // Unloaded with Closed therefore prepares nothing, as the second rule compares the whole value
  // and does not test a bit.
  const Case cases[] = {
      {"end of a loaded media", MediaStatus::Loaded | MediaStatus::End, true},
      {"unloaded", MediaStatus::Unloaded, true},
      {"end without loaded", MediaStatus::End, false},
      {"loaded", MediaStatus::Loaded, false},
      {"loaded and buffered", MediaStatus::Loaded | MediaStatus::Buffered, false},
      {"unloaded with another bit", MediaStatus::Unloaded | MediaStatus::Closed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Engine e;
    e.player->setPreloadImmediately(false);
    e.playing("a.mp4");
    std::atomic<int> firstCalls{0};
    std::atomic<int> secondCalls{0};
    e.player->setNext("b.mp4", 800, [&](int64_t) { ++firstCalls; }, SeekFlag::FromStart);
    // The same url again before it is prepared keeps the first callback.
    e.player->setNext("b.mp4", 800, [&](int64_t) { ++secondCalls; }, SeekFlag::FromStart);
    EXPECT_EQ(e.second().count("prepare("), 0);
    // A report of the next controller is not the current media's.
    e.second().reportStatus(MediaStatus::Loaded | MediaStatus::End);
    EXPECT_EQ(e.second().count("prepare("), 0);
    e.first().reportStatus(c.report);
    ASSERT_EQ(e.second().count("prepare(800)"), c.prepares ? 1 : 0);
    if (!c.prepares) continue;
    // completePrepare answers whether there was a callback to run: true here, and false after the
    // second end, when the stored callback is already used up.
    EXPECT_TRUE(e.second().completePrepare(800));
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
    // The pending callback was taken: a second end prepares again without it.
    e.first().reportStatus(c.report);
    EXPECT_EQ(e.second().count("prepare(800)"), 2);
    EXPECT_FALSE(e.second().completePrepare(800));
  }
}

TEST(MediaPlayerNext, DeferredPreparationIsImmediateWhenTheCurrentMediaHasEnded) {
  Engine e;
  e.player->setPreloadImmediately(false);
  e.playing("a.mp4");
  // The status is set without a report, so setNext has to read it by itself. If it only waited for
  // a report, b.mp4 would stay unprepared.
  e.first().statusNow = MediaStatus::Loaded | MediaStatus::End;
  e.player->setNext("b.mp4", 0, nullptr, SeekFlag::FromStart);
  EXPECT_EQ(e.second().count("prepare(0)"), 1);
}

TEST(MediaPlayerNext, AnEmptyUrlLeavesNoNextMedia) {
  Engine e;
  e.playing("a.mp4");
  e.player->setNext("b.mp4", 0, nullptr, SeekFlag::FromStart);
  // The empty url replaces b.mp4 on the next controller through setMedia() and prepares nothing.
  // With the position back at -1, the stop below finds no next media.
  e.player->setNext("", -1, nullptr, SeekFlag::FromStart);
  EXPECT_EQ(e.player->nextPosition(), -1);
  EXPECT_EQ(e.player->nextUrl(), "");
  EXPECT_EQ(e.second().count("setMedia()"), 1);
  EXPECT_EQ(e.second().count("prepare("), 1);  // only the first setNext prepared
  e.first().reportState(State::Stopped);
  EXPECT_FALSE(waitUntil([&] { return &e.current() != &e.first(); }, std::chrono::milliseconds(100)));
}

TEST(MediaPlayerSwitch, AStopSwapsOnAThreadOfItsOwnAndRunsTheChangedCallbackOnce) {
  Engine e;
  e.playing("a.mp4");
  std::atomic<int> changed{0};
  std::atomic<std::thread::id> changedOn{};
  e.player->currentMediaChanged([&] {
    // The id is stored before the count goes up, so the test thread, which waits for the count to
    // reach 1, then reads the id of the thread that ran the callback.
    changedOn = std::this_thread::get_id();
    ++changed;
  });
  e.player->setNext("b.mp4", 0, nullptr, SeekFlag::FromStart);
  std::thread::id readerThread;
  std::thread reader([&] {
    readerThread = std::this_thread::get_id();
    e.first().reportState(State::Stopped);
    e.first().reportState(State::Stopped);  // a second report switches nothing more
  });
  reader.join();
  ASSERT_TRUE(waitUntil([&] { return changed.load() == 1; }));
  EXPECT_EQ(&e.current(), &e.second());
  EXPECT_EQ(&e.next(), &e.first());
  EXPECT_EQ(e.player->url(), "b.mp4");
  EXPECT_EQ(e.player->nextPosition(), -1);
  EXPECT_EQ(e.first().count("setMedia()"), 1);
  EXPECT_EQ(e.second().count("setState(1)"), 1);
  // The old controller's media was released away from the thread that reported its stop.
  const std::thread::id releasedOn = e.first().threadOf("setMedia()");
  EXPECT_NE(releasedOn, readerThread);
  EXPECT_NE(releasedOn, std::this_thread::get_id());
  EXPECT_NE(changedOn.load(), readerThread);
  EXPECT_NE(changedOn.load(), std::this_thread::get_id());
  EXPECT_FALSE(waitUntil([&] { return changed.load() > 1; }, std::chrono::milliseconds(100)));
  EXPECT_EQ(e.second().count("setState(1)"), 1);
}

TEST(MediaPlayerSwitch, NoSwapWithoutANextMediaOrForAnotherState) {
  Engine e;
  e.playing("a.mp4");
  // This stop comes before there is a next media and is not remembered: the later setNext does not
  // swap because of it. The next position is still 0 at the end, so b.mp4 stays set.
  e.first().reportState(State::Stopped);  // no next media
  e.player->setNext("b.mp4", 0, nullptr, SeekFlag::FromStart);
  e.first().reportState(State::Paused);
  e.second().reportState(State::Stopped);  // the next controller's own stop
  EXPECT_FALSE(waitUntil([&] { return &e.current() != &e.first(); }, std::chrono::milliseconds(100)));
  EXPECT_EQ(e.player->nextPosition(), 0);
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// Engines swapping back and forth while another application thread keeps calling them, 50 at once: every
// swap completes, and the url is always that of one media or the next.
TEST(MediaPlayerStress, ApplicationCallsDuringSwaps) {
  // 50 engines with 10 swaps each make 500 swaps. The threads count failures in an atomic, which
  // is checked after all of them are joined.
  constexpr int kRuns = 50;
  constexpr int kSwaps = 10;
  std::atomic<int> failures{0};
  std::vector<std::thread> runs;
  for (int i = 0; i < kRuns; ++i)
    runs.emplace_back([&failures] {
      Engine e;
      std::atomic<int> changed{0};
      e.player->currentMediaChanged([&] { ++changed; });
      // Media is set before the caller thread starts, so an empty url seen there can only come
      // from a swap in progress and counts as a failure.
      e.playing("0.mp4");
      std::atomic<bool> done{false};
      std::thread caller([&] {
        while (!done) {
          const std::string url = e.player->url();
          e.player->setFrameRate(25.0f);
          (void)e.player->nextUrl();
          (void)e.player->state();
          (void)e.player->position();
          if (url.empty()) ++failures;
        }
      });
      for (int s = 1; s <= kSwaps; ++s) {
        // The controller and the count are both taken before the stop is reported: afterwards
        // current() may already be the other controller, and a callback that has already run would
        // be missed by the wait.
        FakeMediaControl& from = e.current();
        const int before = changed;
        e.player->setNext(std::to_string(s) + ".mp4", 0, nullptr, SeekFlag::FromStart);
        from.reportState(State::Stopped);
        // The changed callback marks the swap as done; going on earlier could pick the wrong
        // current controller. A timeout leaves the loop, but the caller thread is still stopped
        // and joined before the engine it uses is destroyed.
        if (!waitUntil([&] { return changed.load() > before; })) {
          ++failures;
          break;
        }
      }
      done = true;
      caller.join();
    });
  for (std::thread& t : runs) t.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace zel
