// The meeting of the decode thread with an asynchronous transform's events, with threads standing in for
// Media Foundation's work queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "mf/mft_async_handshake.h"
#include "support/wait_until.h"

namespace zel {
namespace {

using namespace std::chrono_literals;
using Turn = MFTAsyncHandshake::InputTurn;

TEST(MFTAsyncHandshake, RequestsWakesAndTimeouts) {
  MFTAsyncHandshake h;
  h.reset();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(h.waitInputTurn(50ms), Turn::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

  h.onNeedInput();
  h.onNeedInput();
  EXPECT_EQ(h.waitInputTurn(0ms), Turn::Take);
  EXPECT_EQ(h.pendingRequests(), 1);
  h.onHaveOutput();
  EXPECT_EQ(h.waitInputTurn(0ms), Turn::Take);  // a request wins over the wake, which is spent
  EXPECT_EQ(h.waitInputTurn(0ms), Turn::TimedOut);

  h.onHaveOutput();
  EXPECT_EQ(h.waitInputTurn(0ms), Turn::OfferAgain);
  EXPECT_EQ(h.waitInputTurn(0ms), Turn::TimedOut);

  h.onNeedInput();
  h.forgetRequests();  // a flush voids them
  EXPECT_EQ(h.waitInputTurn(0ms), Turn::TimedOut);

  h.onHaveOutput();
  h.clearWake();
  EXPECT_EQ(h.waitInputTurn(0ms), Turn::TimedOut);
}

TEST(MFTAsyncHandshake, AFlushVoidsTheWakeLeftByTheOutputsOfADrain) {
  MFTAsyncHandshake h;
  h.reset();
  // A drain's outputs wake nobody (no decode call waits during a drain); then a flush and the start
  // of stream's request: the first packet after the flush is taken, not sent back.
  h.beginDrain();
  h.onHaveOutput();
  h.onHaveOutput();
  h.onDrainComplete();
  ASSERT_TRUE(h.waitDrained(0ms));
  h.forgetRequests();
  EXPECT_EQ(h.waitInputTurn(0ms), Turn::TimedOut);  // no request yet, and no stale wake
  h.onNeedInput();
  EXPECT_EQ(h.waitInputTurn(0ms), Turn::Take);
  // A request that arrives later than the first decode call still meets it.
  h.onHaveOutput();
  h.forgetRequests();
  std::thread events([&] { h.onNeedInput(); });
  EXPECT_EQ(h.waitInputTurn(20s), Turn::Take);
  events.join();
}

TEST(MFTAsyncHandshake, EachDrainWaitsForItsOwnCompletion) {
  MFTAsyncHandshake h;
  h.reset();
  h.beginDrain();
  EXPECT_FALSE(h.waitDrained(20ms));
  h.onDrainComplete();
  EXPECT_TRUE(h.waitDrained(0ms));
  // A second drain (after a flush following the end of the stream) waits again.
  h.beginDrain();
  EXPECT_FALSE(h.waitDrained(20ms));
  std::thread events([&] { h.onDrainComplete(); });
  EXPECT_TRUE(h.waitDrained(20s));
  events.join();
}

TEST(MFTAsyncHandshake, EventThreadsAndTheDecodeThreadMeetWithoutLoss) {
  MFTAsyncHandshake h;
  h.reset();
  constexpr int kRequests = 2000;
  std::atomic<int> taken{0};
  std::vector<std::thread> events;
  for (int t = 0; t < 4; ++t) {
    events.emplace_back([&] {
      for (int i = 0; i < kRequests / 4; ++i) {
        h.onNeedInput();
        if (i % 3 == 0) h.onHaveOutput();
      }
    });
  }
  std::thread decode([&] {
    while (taken.load() < kRequests) {
      if (h.waitInputTurn(20s) == Turn::Take) taken.fetch_add(1);
    }
  });
  for (auto& t : events) t.join();
  decode.join();
  EXPECT_EQ(taken.load(), kRequests);
  EXPECT_EQ(h.pendingRequests(), 0);
}

TEST(MFTAsyncHandshake, ADrainCompletingWhileTheWaiterArrivesIsNotMissed) {
  for (int round = 0; round < 200; ++round) {
    MFTAsyncHandshake h;
    h.reset();
    h.beginDrain();
    std::thread events([&] { h.onDrainComplete(); });
    EXPECT_TRUE(h.waitDrained(20s));
    events.join();
  }
}

}  // namespace
}  // namespace zel
