// FrameReader states, waiting for a state, media status, buffering progress and callback lists.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "support/log_capture.h"
#include "tests/engine/test_frame_reader.h"

namespace zel {
namespace {

using abi::MediaEvent;
using abi::MediaStatus;
using abi::State;
using test::TestFrameReader;
using namespace std::chrono_literals;

TEST(FrameReaderState, RequestedAndCommittedStates) {
  TestFrameReader r;
  std::vector<State> seen;
  r.onStateChanged([&](State s) { seen.push_back(s); });
  test::LogCapture log;
  // The second argument tells a request (false) from a commit (true). A reader starts with Stopped
  // both requested and committed, so asking for it again returns false, though the attempt is
  // still logged.
  EXPECT_FALSE(r.update(State::Stopped, false));  // the requested state already
  EXPECT_EQ(log.containing("state: 0=>0=>0, 0").size(), 1u);
  // A request alone leaves state() at Stopped and runs no callback: seen ends up with one Running,
  // which comes from the commit two steps on.
  EXPECT_TRUE(r.update(State::Running, false));
  EXPECT_EQ(r.state(), State::Stopped);
  EXPECT_TRUE(r.update(State::Running, true));
  EXPECT_EQ(r.state(), State::Running);
  EXPECT_FALSE(r.update(State::Running, true));
  EXPECT_EQ(log.containing("state not changed!").size(), 1u);
  EXPECT_EQ(seen, std::vector<State>{State::Running});
  // Stopping empties the type streams.
  r.changed(test::makeMediaInfo(1, 1, 0));
  EXPECT_TRUE(r.update(State::Stopped, true));
  EXPECT_TRUE(r.priv().typeStreams_[0].empty());
}

TEST(FrameReaderState, WaitFor) {
  TestFrameReader r;
  EXPECT_TRUE(r.waitFor(State::Stopped, 0));
  const auto before = std::chrono::steady_clock::now();
  // The timeout is in milliseconds: 0 only looks, -1 waits without limit. Accepting 90 ms for a
  // wait of 100 leaves room for timer rounding.
  EXPECT_FALSE(r.waitFor(State::Running, 100));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 90ms);

  r.update(State::Running, true);
  // The waiter may enter waitFor before or after the pause is committed, and either order has to
  // end in true. With -1, a missed wake-up would hang the test instead of failing it.
  auto paused = std::async(std::launch::async, [&] { return r.waitFor(State::Paused, -1); });
  EXPECT_TRUE(r.pause(true));
  EXPECT_TRUE(paused.get());
  EXPECT_TRUE(r.waitFor(State::Paused, -1));  // the permit is put back
  EXPECT_TRUE(r.pause(false));
  EXPECT_FALSE(r.waitFor(State::Paused, 0));
  EXPECT_TRUE(r.waitFor(State::Running, 0));
}

TEST(FrameReaderState, StateCallbacksMayRegisterFromInside) {
  TestFrameReader r;
  int calls = 0;
  // A callback added during a notification is first called by the next one. The Running commit
  // calls the outer one alone (calls 1), which adds one; the Paused commit calls both (calls 3)
  // and adds another.
  r.onStateChanged([&](State) {
    ++calls;
    r.onStateChanged([&](State) { ++calls; });  // would deadlock under the list's mutex
  });
  r.update(State::Running, true);
  EXPECT_EQ(calls, 1);
  r.update(State::Paused, true);
  EXPECT_EQ(calls, 3);
  r.onStateChanged(nullptr);
  r.update(State::Running, true);
  EXPECT_EQ(calls, 3);
}

TEST(FrameReaderState, BufferingProgress) {
  TestFrameReader r;
  r.update(MediaStatus::Loaded);
  std::vector<int64_t> events;
  r.onEvent([&](const MediaEvent& e) {
    if (e.category == "reader.buffering") events.push_back(e.error);
    return false;
  });
  constexpr uint32_t kBuffering = 0x10, kBuffered = 0x20, kPrepared = 0x100;
  struct Step {
    int percent;
    bool event;
    uint32_t set, clear;
  };
  // The steps build on the progress stored so far. The 20 is dropped because 30 is held while
  // buffering, the second 100 equals the stored value, and the last 100 raises an event again
  // because 150 was stored in between.
  const Step steps[] = {
      {30, true, kBuffering, kBuffered},            // buffering starts
      {20, false, kBuffering, kBuffered},           // progress does not go back
      {100, true, kBuffered | kPrepared, kBuffering},  // and ends
      {100, false, kBuffered | kPrepared, kBuffering},
      {150, true, kBuffered | kPrepared, kBuffering},  // stored, no change of status
      {100, true, kBuffered | kPrepared, kBuffering},
  };
  size_t expectedEvents = 0;
  for (const Step& s : steps) {
    r.updateBufferingProgress(s.percent);
    if (s.event) ++expectedEvents;
    const auto status = static_cast<uint32_t>(r.mediaStatus());
    EXPECT_EQ(status & s.set, s.set) << s.percent;
    EXPECT_EQ(status & s.clear, 0u) << s.percent;
    EXPECT_EQ(events.size(), expectedEvents) << s.percent;
  }
  EXPECT_EQ(events, (std::vector<int64_t>{30, 100, 150, 100}));
  EXPECT_EQ(r.priv().bufferingProgress_, 100);
}

// A read thread starting buffering while a decode thread ends it: whichever lands last, the status says
// buffering exactly when the progress is below 100. A status left buffering under a progress of 100 is
// never ended by a later 100, and a player keeps its sound paused for good.
TEST(FrameReaderState, BufferingFromTwoThreadsAgreesWithTheProgress) {
  TestFrameReader r;
  r.update(MediaStatus::Loaded);
  // This is the starting gate: both threads spin until it reaches n, so their calls fall close
  // together. The arrived counter is not reset, so the main thread waits for 2 * n; in round 3
  // that is 6.
  std::atomic<int> round{0};
  std::atomic<int> arrived{0};
  constexpr int kRounds = 3000;
  auto reporter = [&](int percent) {
    for (int n = 1; n <= kRounds; ++n) {
      while (round.load() < n) std::this_thread::yield();
      r.updateBufferingProgress(percent);
      ++arrived;
    }
  };
  std::thread starts(reporter, 40);
  std::thread ends(reporter, 100);
  int disagreements = 0;
  for (int n = 1; n <= kRounds; ++n) {
    round = n;
    while (arrived.load() < 2 * n) std::this_thread::yield();
    // Both reporters have returned and wait for the next round, so status and progress are read as
    // a settled pair. Either 40 or 100 may have landed last; only a mismatch between the two
    // counts.
    const bool buffering = abi::test(r.mediaStatus(), MediaStatus::Buffering);
    if (buffering != (r.priv().bufferingProgress_ < 100)) ++disagreements;
    r.updateBufferingProgress(100);  // the next round starts from the end of buffering
  }
  starts.join();
  ends.join();
  EXPECT_EQ(disagreements, 0) << "of " << kRounds << " rounds";
  EXPECT_FALSE(abi::test(r.mediaStatus(), MediaStatus::Buffering));
}

TEST(FrameReaderState, StatusCallbacksStopAtTheFirstFalse) {
  TestFrameReader r;
  std::vector<int> called;
  bool secondAgrees = false;
  r.onMediaStatusChanged([&](MediaStatus, MediaStatus) { return called.push_back(1), true; });
  // secondAgrees is captured by reference, so the test can flip this answer between updates
  // without registering again. A false becomes the result of update() and keeps the third callback
  // from being called.
  r.onMediaStatusChanged([&](MediaStatus, MediaStatus) { return called.push_back(2), secondAgrees; });
  r.onMediaStatusChanged([&](MediaStatus, MediaStatus) { return called.push_back(3), true; });
  EXPECT_FALSE(r.update(MediaStatus::Loading));
  EXPECT_EQ(called, (std::vector<int>{1, 2}));
  called.clear();
  secondAgrees = true;
  EXPECT_TRUE(r.update(MediaStatus::Loaded));
  EXPECT_EQ(called, (std::vector<int>{1, 2, 3}));
  called.clear();
  EXPECT_TRUE(r.update(MediaStatus::Loaded));  // no change: no call
  EXPECT_TRUE(called.empty());
}

TEST(FrameReaderState, CallbacksMayChangeTheirOwnList) {
  TestFrameReader r;
  uint64_t token = 0;
  int first = 0, added = 0;
  // The callback goes on using its captures after removing itself, so the list must keep it alive
  // until it returns. Its replacement waits for the Loaded update: called within the same pass, it
  // would leave added at 2.
  r.onMediaStatusChanged(
      [&](MediaStatus, MediaStatus) {
        ++first;
        r.onMediaStatusChanged(nullptr, &token);  // removes itself
        r.onMediaStatusChanged([&](MediaStatus, MediaStatus) { return ++added, true; });
        return true;
      },
      &token);
  r.update(MediaStatus::Loading);
  r.update(MediaStatus::Loaded);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(added, 1);
}

TEST(FrameReaderState, EventCallbacks) {
  TestFrameReader r;
  std::vector<int> called;
  uint64_t second = 0;
  r.onEvent([&](const MediaEvent&) { return called.push_back(1), false; });
  // Returning true ends the dispatch and becomes its result. With this callback removed, the same
  // event reaches the third and dispatchEvent returns false.
  r.onEvent([&](const MediaEvent& e) { return called.push_back(2), e.error == 1; }, &second);
  r.onEvent([&](const MediaEvent&) { return called.push_back(3), false; });
  MediaEvent e;
  e.error = 1;
  EXPECT_TRUE(r.dispatchEvent(e));  // hidden from the third
  EXPECT_EQ(called, (std::vector<int>{1, 2}));
  called.clear();
  r.onEvent(nullptr, &second);
  r.onEvent(nullptr, &second);  // already removed: no effect
  EXPECT_FALSE(r.dispatchEvent(e));
  EXPECT_EQ(called, (std::vector<int>{1, 3}));
  called.clear();
  r.onEvent(nullptr);
  r.dispatchEvent(e);
  EXPECT_TRUE(called.empty());
}

TEST(FrameReaderState, StopAsksTheImplementationToUnload) {
  TestFrameReader r;
  r.stop();  // stopped without media: nothing to do
  EXPECT_EQ(r.unloads, 0);
  r.setMedia("clip.mp4");
  ASSERT_TRUE(r.start(0));
  r.open(test::makeMediaInfo(1, 0, 0));
  r.stop();
  EXPECT_EQ(r.unloads, 1);
  EXPECT_EQ(r.state(), State::Stopped);
  r.stop();  // already requested
  EXPECT_EQ(r.unloads, 1);
}

TEST(FrameReaderState, ShouldPause) {
  TestFrameReader r;
  r.setMedia("clip.mp4");
  r.start(0);
  r.open(test::makeMediaInfo(1, 0, 0));
  EXPECT_FALSE(r.shouldPause(abi::MediaType::Video, 0));
  r.pause(true);
  EXPECT_TRUE(r.shouldPause(abi::MediaType::Video, 0));
  // A pending seek outranks the pause: the reader is still Paused, yet the answer is false.
  r.priv().pendingSeeks_ = 1;
  EXPECT_FALSE(r.shouldPause(abi::MediaType::Video, 0));
  r.priv().pendingSeeks_ = 0;
  // Only the request changes here; the committed state stays Paused, so shouldPause must look at
  // the requested state as well.
  r.update(State::Running, false);  // asked to run, not yet running
  EXPECT_FALSE(r.shouldPause(abi::MediaType::Video, 0));
}

}  // namespace
}  // namespace zel
