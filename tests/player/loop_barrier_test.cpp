// The loop barrier the readers of one media meet at, and the gate through which reader callbacks reach
// their controller.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "player/callback_gate.h"
#include "player/loop_barrier.h"
#include "support/wait_until.h"

namespace zel {
namespace {

using test::waitUntil;

// Two addresses standing for two readers (the barrier never calls them).
const auto* const kA = reinterpret_cast<const abi::FrameReader*>(0x1000);
const auto* const kB = reinterpret_cast<const abi::FrameReader*>(0x2000);

TEST(LoopBarrier, EveryMemberArrivesBeforeAnyGoesOn) {
  LoopBarrier barrier;
  barrier.add(kA);
  barrier.add(kB);
  std::atomic<bool> aPassed{false};
  std::thread a([&] {
    barrier.arrive(kA);
    aPassed = true;
  });
  ASSERT_TRUE(waitUntil([&] { return barrier.waiters() == 1; }));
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
  ASSERT_TRUE(waitUntil([&] { return barrier.waiters() == 1; }));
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
    ASSERT_TRUE(waitUntil([&] { return barrier.waiters() == 1; }));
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
    ASSERT_TRUE(waitUntil([&] { return barrier.waiters() == 1; }));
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
  ASSERT_TRUE(waitUntil([&] { return inside.load(); }));
  std::thread closer([&] {
    gate->close();
    closed = true;
  });
  EXPECT_FALSE(waitUntil([&] { return closed.load(); }, std::chrono::milliseconds(50)));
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
