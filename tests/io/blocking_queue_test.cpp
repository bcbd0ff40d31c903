// BlockingQueue: fill rules, blocking and waking of producer and consumer, clear and the underrun flag.
#include "io/blocking_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "support/wait_until.h"

namespace zel {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// How long a test watches for a wake-up that must not happen.
constexpr auto kQuietWindow = 30ms;

// A consumer sets the underrun flag just before it waits on an empty queue. Clearing the flag first (a pop
// of the only item with no ready threshold) makes underrun() turning true show that the consumer waits.
template <typename T>
void clearUnderrun(BlockingQueue<T>& q, uint64_t readyThreshold) {
  q.setReadyThreshold(0);
  q.push(T{});
  T item{};
  q.pop(item);
  q.setReadyThreshold(readyThreshold);
}

struct TrackedFrame {
  int value = 0;
  int track = 0;
};

TEST(BlockingQueue, FullQueueBlocksThePushUntilATakeOrUnlimitedCapacity) {
  BlockingQueue<TrackedFrame> q;
  q.setCapacity(2);
  q.push({1, 0});
  q.push({2, 1});
  EXPECT_TRUE(q.full());

  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    q.push({3, 0});
    pushed = true;
  });
  ASSERT_TRUE(waitUntil([&] { return q.producerWaiting(); }));
  EXPECT_FALSE(pushed.load());
  TrackedFrame f;
  EXPECT_EQ(q.pop(f), 2);  // the count before the pop
  EXPECT_EQ(f.value, 1);
  producer.join();
  EXPECT_TRUE(pushed.load());
  EXPECT_FALSE(q.producerWaiting());

  // setCapacity(0) means no limit and wakes a waiting producer.
  std::thread second([&] { q.push({4, 0}); });
  ASSERT_TRUE(waitUntil([&] { return q.producerWaiting(); }));
  q.setCapacity(0);
  second.join();
  EXPECT_EQ(q.count(), 3);
  EXPECT_FALSE(q.full());
}

TEST(BlockingQueue, ConsumerIsWokenOnlyWhenReadyUnlessEveryPushWakes) {
  for (bool wakeOnReadyOnly : {true, false}) {
    BlockingQueue<int> q;
    q.setWakeOnReadyOnly(wakeOnReadyOnly);
    clearUnderrun(q, 2);  // ready with more than two items
    std::atomic<int> got{-1};
    std::thread consumer([&] {
      int v = 0;
      q.pop(v);
      got = v;
    });
    ASSERT_TRUE(waitUntil([&] { return q.underrun(); }));  // the consumer waits on the empty queue
    q.push(7);
    if (wakeOnReadyOnly) {
      EXPECT_FALSE(waitUntil([&] { return got.load() != -1; }, kQuietWindow))
          << "woken before the queue was ready";
      EXPECT_FALSE(q.ready());
      q.push(8);
      q.push(9);  // now three items: ready, the consumer wakes
    }
    consumer.join();
    EXPECT_EQ(got.load(), 7) << wakeOnReadyOnly;
  }
}

TEST(BlockingQueue, SetReadyThresholdWakesAWaitingConsumer) {
  BlockingQueue<int> q;
  clearUnderrun(q, 5);
  std::atomic<int> got{-1};
  std::thread consumer([&] {
    int v = 0;
    q.pop(v);
    got = v;
  });
  ASSERT_TRUE(waitUntil([&] { return q.underrun(); }));  // the consumer waits on the empty queue
  q.push(1);
  EXPECT_FALSE(waitUntil([&] { return got.load() != -1; }, kQuietWindow));
  q.setReadyThreshold(0);
  consumer.join();
  EXPECT_EQ(got.load(), 1);
}

TEST(BlockingQueue, ClearEmptiesWakesProducersAndSetsUnderrun) {
  BlockingQueue<int> q;
  q.setCapacity(1);
  q.setReadyThreshold(1);
  q.push(1);
  std::thread producer([&] { q.push(2); });
  ASSERT_TRUE(waitUntil([&] { return q.producerWaiting(); }));
  q.clear();
  producer.join();
  EXPECT_EQ(q.count(), 1);  // only the producer's item
  EXPECT_TRUE(q.underrun());
  EXPECT_FALSE(q.ready());  // must fill up again
  q.setCapacity(0);
  q.push(3);
  EXPECT_TRUE(q.ready());
  int v = 0;
  EXPECT_EQ(q.pop(v), 2);
  EXPECT_EQ(v, 2);
  EXPECT_FALSE(q.underrun());
  EXPECT_EQ(q.pop(v), 1);  // the last item of a queue with a ready threshold: underrun
  EXPECT_TRUE(q.underrun());
}

// Items are destroyed after the queue's lock is released, so a destructor may use the queue (a packet's
// buffer release callback can reach the reader that owns the queue). Held under the lock this deadlocks.
TEST(BlockingQueue, ClearDestroysItemsOutsideTheLock) {
  BlockingQueue<std::shared_ptr<int>> q;
  int64_t countSeenByDestructor = -1;
  q.push(std::shared_ptr<int>(new int(1), [&](int* p) {
    countSeenByDestructor = q.count();
    delete p;
  }));
  q.clear();
  EXPECT_EQ(countSeenByDestructor, 0);
}

TEST(BlockingQueue, FrontBackPeekAndTimedPop) {
  BlockingQueue<int> q;
  int fallback = -5;
  EXPECT_EQ(q.front(&fallback), &fallback);
  EXPECT_EQ(q.back(), nullptr);
  int v = 42;
  EXPECT_FALSE(q.peek(v));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(q.popFor(v, 30ms), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 30ms);
  EXPECT_EQ(v, 42);
  q.push(1);
  q.push(2);
  EXPECT_EQ(*q.front(), 1);
  EXPECT_EQ(*q.back(), 2);
  EXPECT_TRUE(q.peek(v));
  EXPECT_EQ(v, 1);
  EXPECT_EQ(q.count(), 2);
  EXPECT_EQ(q.popFor(v, 30ms), 2);
  EXPECT_EQ(v, 1);
  // 2 is still queued; then 3 arrives while waiting.
  EXPECT_EQ(q.popFor(v, 1000ms), 1);
  std::thread late([&] {
    ASSERT_TRUE(waitUntil([&] { return q.underrun(); }));  // the timed pop below waits
    q.push(3);
  });
  EXPECT_EQ(q.popFor(v, 20000ms), 1);
  EXPECT_EQ(v, 3);
  late.join();
}

TEST(BlockingQueue, CloseWakesBothSidesAndFailsPushAndPop) {
  BlockingQueue<int> q;
  int64_t popped = -1;
  std::thread consumer([&] {
    int v = 0;
    popped = q.pop(v);
  });
  q.close();
  consumer.join();
  EXPECT_EQ(popped, 0);  // woken, nothing to hand out
  EXPECT_TRUE(q.closed());
  EXPECT_FALSE(q.push(1));
  EXPECT_EQ(q.count(), 0);

  q.reopen();
  q.setCapacity(1);
  ASSERT_TRUE(q.push(1));
  bool pushed = true;
  std::thread producer([&] { pushed = q.push(2); });
  ASSERT_TRUE(waitUntil([&] { return q.producerWaiting(); }));
  q.close();
  producer.join();
  EXPECT_FALSE(pushed);
  EXPECT_FALSE(q.producerWaiting());
  // What is held still comes out, then pops fail at once instead of waiting.
  int v = 0;
  EXPECT_EQ(q.pop(v), 1);
  EXPECT_EQ(v, 1);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(q.pop(v), 0);
  EXPECT_EQ(q.popFor(v, 60s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  q.close();  // again: nothing more
  q.reopen();
  EXPECT_TRUE(q.push(3));
  EXPECT_EQ(q.popFor(v, 60s), 1);
  EXPECT_EQ(v, 3);
}

TEST(BlockingQueue, BlockedQueueHoldsBothSidesUntilUnblockedOrClosed) {
  BlockingQueue<int> q;
  q.push(1);
  q.setBlocked(true);
  EXPECT_TRUE(q.blocked());
  // Neither side passes while blocked, though an item is held and there is room.
  int v = 0;
  EXPECT_EQ(q.popFor(v, kQuietWindow), 0);
  int item = 2;
  EXPECT_EQ(q.pushFor(item, kQuietWindow), 0);
  std::atomic<int64_t> popped{-1};
  std::atomic<bool> pushed{false};
  std::thread consumer([&] {
    int got = 0;
    popped = q.pop(got);
  });
  std::thread producer([&] { pushed = q.push(3); });
  ASSERT_TRUE(waitUntil([&] { return q.producerWaiting(); }));
  EXPECT_FALSE(waitUntil([&] { return popped != -1 || pushed; }, kQuietWindow));
  EXPECT_EQ(q.count(), 1);
  q.setBlocked(false);  // wakes both
  consumer.join();
  producer.join();
  EXPECT_GE(popped, 1);
  EXPECT_TRUE(pushed);
  EXPECT_FALSE(q.blocked());

  // close overrides the block: pushes fail and what is held comes out.
  q.setBlocked(true);
  std::thread waiter([&] {
    int got = 0;
    popped = q.pop(got);
  });
  q.close();  // before or after the waiter waits: the held item comes out either way
  waiter.join();
  EXPECT_EQ(popped, 1);
  EXPECT_FALSE(q.push(4));
  EXPECT_EQ(q.pop(v), 0);
}

TEST(BlockingQueue, LowMarkDecidesWhenAPopWakesProducers) {
  BlockingQueue<int> q;
  q.setCapacity(3);
  q.setLowMark(1);
  for (int i = 0; i < 3; ++i) q.push(i);
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    q.push(9);
    pushed = true;
  });
  ASSERT_TRUE(waitUntil([&] { return q.producerWaiting(); }));
  int v = 0;
  q.pop(v);  // two left: not low, the producer keeps waiting
  EXPECT_FALSE(waitUntil([&] { return pushed.load(); }, kQuietWindow));
  q.pop(v);  // one left: low
  producer.join();
  EXPECT_TRUE(pushed.load());
  EXPECT_EQ(q.count(), 2);
}

TEST(BlockingQueue, AProducerWaitingWithABatchIsWokenOnceTheConsumerTookIt) {
  struct Case {
    uint64_t held;  // a full queue of this many items
    size_t batch;
    int popsToWake;  // the batch, or half of what was held when that is less, at least one
  };
  for (const Case& c : {Case{20, 4, 4}, Case{4, 16, 2}, Case{20, 1, 1}, Case{1, 16, 1}}) {
    BlockingQueue<int> q;
    q.setCapacity(c.held);
    for (uint64_t i = 0; i < c.held; ++i) q.push(static_cast<int>(i));
    std::atomic<int> pushed{-2};
    std::thread producer([&] {
      int item = 100;
      pushed = q.pushFor(item, 60s, c.batch);
    });
    ASSERT_TRUE(waitUntil([&] { return q.producerWaiting(); })) << c.held << "/" << c.batch;
    int v = 0;
    for (int i = 1; i < c.popsToWake; ++i) {
      ASSERT_EQ(q.pop(v), static_cast<int64_t>(c.held) - i + 1);
      EXPECT_FALSE(waitUntil([&] { return pushed != -2; }, kQuietWindow)) << c.held << "/" << c.batch << " pop " << i;
    }
    q.pop(v);
    producer.join();
    EXPECT_EQ(pushed, 1) << c.held << "/" << c.batch;
    EXPECT_EQ(q.count(), static_cast<int64_t>(c.held) - c.popsToWake + 1) << c.held << "/" << c.batch;
  }
}

TEST(BlockingQueue, ABatchNotYetTakenHoldsTheProducerOnlyUntilItsTimeOut) {
  BlockingQueue<int> q;
  q.setCapacity(8);
  for (int i = 0; i < 8; ++i) q.push(i);
  std::atomic<int> pushed{-2};
  std::thread producer([&] {
    int item = 100;
    pushed = q.pushFor(item, 200ms, 16);
  });
  ASSERT_TRUE(waitUntil([&] { return q.producerWaiting(); }));
  int v = 0;
  q.pop(v);  // room for one: the time-out finds it
  producer.join();
  EXPECT_EQ(pushed, 1);
  EXPECT_EQ(q.count(), 8);
}

}  // namespace
}  // namespace zel
