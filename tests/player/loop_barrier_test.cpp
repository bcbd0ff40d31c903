// Readers meeting at the A-B loop point, readers that leave instead of arriving, and the gate through
// which reader callbacks reach their controller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "player/callback_gate.h"
#include "player/loop_barrier.h"
#include "support/start_gate.h"
#include "support/wait_until.h"

namespace zel {
namespace {

using namespace std::chrono_literals;
using abi::MediaStatus;
using abi::State;

// A reader thread that arrives once and records the answer.
class Arrival {
 public:
  Arrival(LoopBarrier& barrier, LoopBarrier::Member reader)
      : thread_([this, &barrier, reader] {
          result_ = barrier.arrive(reader);
          done_ = true;
        }) {}
  ~Arrival() {
    if (thread_.joinable()) thread_.join();
  }
  bool done() const { return done_; }
  // The answer once the thread returned (waits for it; the barrier test ends a hang with a failure).
  bool result() {
    EXPECT_TRUE(test::waitUntil([this] { return done(); }));
    if (thread_.joinable() && done()) thread_.join();
    return result_;
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<bool> result_{false};
  std::thread thread_;
};

// Three readers of one media, known to the barrier by address.
class LoopBarrierTest : public testing::Test {
 protected:
  struct Readers {
    int main = 0;
    int audio = 0;
    int subtitle = 0;
  };

  void join(std::initializer_list<const void*> readers) {
    for (const void* reader : readers) barrier.add(reader);
  }
  // The cycle under way waits for n more readers.
  bool waitsFor(size_t n) {
    return test::waitUntil([&] { return barrier.waitingFor() == n; });
  }

  Readers r;
  LoopBarrier barrier;

};

TEST_F(LoopBarrierTest, TheFirstWaitsUntilTheSecondArrives) {
  join({&r.main, &r.audio});
  Arrival first(barrier, &r.main);
  ASSERT_TRUE(waitsFor(1));
  EXPECT_FALSE(test::waitUntil([&] { return first.done(); }, 50ms));
  EXPECT_TRUE(barrier.arrive(&r.audio));  // the last one does not wait
  EXPECT_TRUE(first.result());
  EXPECT_EQ(barrier.waitingFor(), 0u);
}

// A reader that ends, fails, stops or unloads never reaches the loop point again: it leaves, and the
// reader waiting for it goes on.
TEST_F(LoopBarrierTest, AReaderThatLeavesReleasesTheOthers) {
  join({&r.main, &r.audio, &r.subtitle});
  Arrival main(barrier, &r.main);
  ASSERT_TRUE(waitsFor(2));
  barrier.remove(&r.subtitle);  // still one to come
  EXPECT_FALSE(test::waitUntil([&] { return main.done(); }, 50ms));
  barrier.remove(&r.audio);
  EXPECT_TRUE(main.result());  // the cycle ended with the last leaver
  EXPECT_FALSE(barrier.contains(&r.audio));
  // The next cycle has only the main reader.
  EXPECT_TRUE(barrier.arrive(&r.main));
}

TEST_F(LoopBarrierTest, ALeaverThatWaitsReturns) {
  join({&r.main, &r.audio});
  Arrival audio(barrier, &r.audio);
  ASSERT_TRUE(waitsFor(1));
  barrier.remove(&r.audio);  // e.g. its reader is stopped: the stop must not wait for this thread forever
  EXPECT_FALSE(audio.result());
  EXPECT_TRUE(barrier.arrive(&r.main));  // nobody left to wait for
}

TEST_F(LoopBarrierTest, ResetReleasesEveryWaiter) {
  join({&r.main, &r.audio, &r.subtitle});
  Arrival main(barrier, &r.main);
  Arrival audio(barrier, &r.audio);
  ASSERT_TRUE(waitsFor(1));
  barrier.reset();
  EXPECT_FALSE(main.result());
  EXPECT_FALSE(audio.result());
  EXPECT_FALSE(barrier.contains(&r.main));
  EXPECT_EQ(barrier.waitingFor(), 0u);
}

TEST_F(LoopBarrierTest, NonMembersAndLoneMembersDoNotWait) {
  EXPECT_FALSE(barrier.arrive(&r.main));
  barrier.add(&r.main);
  barrier.add(&r.main);  // once only
  EXPECT_TRUE(barrier.arrive(&r.main));
  EXPECT_TRUE(barrier.arrive(&r.main));
  EXPECT_FALSE(barrier.arrive(&r.audio));
  barrier.remove(&r.audio);  // not a member: nothing changes
  EXPECT_TRUE(barrier.contains(&r.main));
}

TEST_F(LoopBarrierTest, AMemberAddedDuringACycleTakesPartInTheNext) {
  join({&r.main, &r.audio});
  {
    Arrival main(barrier, &r.main);
    ASSERT_TRUE(waitsFor(1));
    barrier.add(&r.subtitle);
    EXPECT_TRUE(barrier.arrive(&r.audio));
    EXPECT_TRUE(main.result());
  }
  Arrival main(barrier, &r.main);
  Arrival audio(barrier, &r.audio);
  ASSERT_TRUE(waitsFor(1));  // the subtitle reader
  EXPECT_FALSE(test::waitUntil([&] { return main.done() || audio.done(); }, 50ms));
  EXPECT_TRUE(barrier.arrive(&r.subtitle));
  EXPECT_TRUE(main.result());
  EXPECT_TRUE(audio.result());
}

// Readers looping as fast as they can: a reader woken late must not take the next cycle, which the others
// may already have opened, for its own.
TEST(LoopBarrier, ManyCyclesInARow) {
  constexpr int kReaders = 3;
  constexpr int kCycles = 300;
  LoopBarrier barrier;
  int readers[kReaders] = {};
  for (const int& reader : readers) barrier.add(&reader);
  std::atomic<int> completed{0};
  std::atomic<int> finished{0};
  test::StartGate gate(kReaders);
  std::vector<std::thread> threads;
  for (int i = 0; i < kReaders; ++i) {
    threads.emplace_back([&, i] {
      gate.arriveAndWait();
      for (int cycle = 0; cycle < kCycles; ++cycle)
        if (barrier.arrive(&readers[i])) ++completed;
      ++finished;
    });
  }
  const bool allFinished = test::waitUntil([&] { return finished == kReaders; });
  if (!allFinished) barrier.reset();  // release a hang so the test reports instead of waiting forever
  for (auto& t : threads) t.join();
  EXPECT_TRUE(allFinished);
  EXPECT_EQ(completed, kReaders * kCycles);
}

// Readers stop one by one while the others loop: every loop ends, none waits forever.
TEST(LoopBarrier, ReadersStoppingWhileOthersLoop) {
  constexpr int kReaders = 4;
  LoopBarrier barrier;
  int readers[kReaders] = {};
  for (const int& reader : readers) barrier.add(&reader);
  std::atomic<int> loops[kReaders] = {};
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kReaders; ++i) {
    threads.emplace_back([&, i] {
      while (barrier.arrive(&readers[i])) ++loops[i];  // false once this reader left
      ++finished;
    });
  }
  for (int i = 0; i < kReaders; ++i) {
    // Let everyone still in loop a few times, then stop reader i.
    const int target = loops[kReaders - 1].load() + 5;
    ASSERT_TRUE(test::waitUntil([&] { return loops[kReaders - 1] >= target || i == kReaders - 1; }));
    barrier.remove(&readers[i]);
  }
  const bool allFinished = test::waitUntil([&] { return finished == kReaders; });
  if (!allFinished) barrier.reset();
  for (auto& t : threads) t.join();
  EXPECT_TRUE(allFinished);
}

TEST(LoopBarrier, StatusesAndStatesThatLeave) {
  struct Case {
    MediaStatus status;
    bool leaves;
  };
  const Case cases[] = {
      {MediaStatus::NoMedia, true},
      {MediaStatus::Unloaded, true},
      {MediaStatus::Loaded | MediaStatus::End, true},
      {MediaStatus::Loaded | MediaStatus::Buffered | MediaStatus::End, true},
      {MediaStatus::Invalid, true},
      {MediaStatus::Loaded | MediaStatus::Invalid, true},
      {MediaStatus::Loading, false},
      {MediaStatus::Loaded, false},
      {MediaStatus::Loaded | MediaStatus::Buffering, false},
      {MediaStatus::Loaded | MediaStatus::Buffered, false},
      {MediaStatus::Loaded | MediaStatus::Seeking, false},
      {MediaStatus::Loaded | MediaStatus::Prepared, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<uint32_t>(c.status)));
    EXPECT_EQ(leavesLoop(c.status), c.leaves);
  }
  EXPECT_TRUE(leavesLoop(State::Stopped));
  EXPECT_FALSE(leavesLoop(State::Running));
  EXPECT_FALSE(leavesLoop(State::Paused));
}

// Two addresses standing for two readers (the barrier never calls them).
int readerA = 0;
int readerB = 0;
const void* const kA = &readerA;
const void* const kB = &readerB;

TEST(LoopBarrier, EveryMemberArrivesBeforeAnyGoesOn) {
  LoopBarrier barrier;
  barrier.add(kA);
  barrier.add(kB);
  std::atomic<bool> aPassed{false};
  std::thread a([&] {
    barrier.arrive(kA);
    aPassed = true;
  });
  ASSERT_TRUE(test::waitUntil([&] { return barrier.waitingFor() == 1; }));
  EXPECT_FALSE(aPassed);
  barrier.arrive(kB);  // the last one: does not wait
  a.join();
  EXPECT_TRUE(aPassed);
}

TEST(LoopBarrier, AWaiterLeavesWhenAFastMemberOpensTheNextCycle) {
  LoopBarrier barrier;
  barrier.add(kA);
  barrier.add(kB);
  std::atomic<int> aPasses{0};
  std::thread a([&] {
    barrier.arrive(kA);
    ++aPasses;
    barrier.arrive(kA);  // the second cycle, which B has opened already
    ++aPasses;
  });
  ASSERT_TRUE(test::waitUntil([&] { return barrier.waitingFor() == 1; }));
  std::atomic<bool> bSecond{false};
  std::thread b([&] {
    barrier.arrive(kB);  // ends the first cycle
    barrier.arrive(kB);  // and at once opens the second, possibly before A woke
    bSecond = true;
  });
  b.join();
  a.join();
  EXPECT_EQ(aPasses, 2);
  EXPECT_TRUE(bSecond);
}

TEST(LoopBarrier, ResetAndRemoveReleaseWaiters) {
  {
    LoopBarrier barrier;
    barrier.add(kA);
    barrier.add(kB);
    std::thread a([&] { barrier.arrive(kA); });
    ASSERT_TRUE(test::waitUntil([&] { return barrier.waitingFor() == 1; }));
    barrier.reset();
    a.join();
    // Without members nobody waits.
    barrier.arrive(kA);
  }
  {
    LoopBarrier barrier;
    barrier.add(kA);
    barrier.add(kB);
    std::thread a([&] { barrier.arrive(kA); });
    ASSERT_TRUE(test::waitUntil([&] { return barrier.waitingFor() == 1; }));
    barrier.remove(kB);  // the one still awaited leaves
    a.join();
    barrier.arrive(kA);  // alone now
  }
}

struct Owner {
  std::atomic<int> calls{0};
};

TEST(CallbackGate, ClosingWaitsForCallsOfOtherThreadsOnly) {
  Owner owner;
  auto gate = std::make_shared<CallbackGate<Owner>>(&owner);
  const std::weak_ptr<CallbackGate<Owner>> weak = gate;
  std::atomic<bool> inside{false}, release{false}, closed{false};
  std::thread caller([&] {
    auto pass = CallbackGate<Owner>::enter(weak);
    ASSERT_TRUE(pass);
    ++pass->calls;
    inside = true;
    while (!release) std::this_thread::yield();
  });
  ASSERT_TRUE(test::waitUntil([&] { return inside.load(); }));
  std::thread closer([&] {
    gate->close();
    closed = true;
  });
  EXPECT_FALSE(test::waitUntil([&] { return closed.load(); }, std::chrono::milliseconds(50)));
  release = true;
  caller.join();
  closer.join();
  EXPECT_TRUE(closed);
  EXPECT_FALSE(CallbackGate<Owner>::enter(weak));

  // A call on the closing thread itself does not hold the close up.
  auto second = std::make_shared<CallbackGate<Owner>>(&owner);
  {
    auto pass = CallbackGate<Owner>::enter(second);
    ASSERT_TRUE(pass);
    second->close();
    EXPECT_FALSE(CallbackGate<Owner>::enter(second));
  }
  // Gone altogether: nothing to enter.
  const std::weak_ptr<CallbackGate<Owner>> gone = second;
  second.reset();
  EXPECT_FALSE(CallbackGate<Owner>::enter(gone));
  EXPECT_EQ(owner.calls, 1);
}

}  // namespace
}  // namespace zel
