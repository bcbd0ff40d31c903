// The lock-free LIFO pool behind the per-thread frame processor pools.
#include "core/mpmc_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zel {
namespace {

// The holder count is used by the concurrent test to notice two threads having the same object at
// once.
struct Item {
  int id;
  std::atomic<int> holders{0};
};

using ItemPool = mpmc_pool<Item, 16>;

TEST(MpmcPool, PopsInLastInFirstOutOrderAndCallsThePutBackHook) {
  std::vector<int> destroyed;
  std::vector<int> putBack;
  {
    ItemPool pool([&](Item* item) { destroyed.push_back(item->id); });
    pool.setPutBackHook([&](Item* item) { putBack.push_back(item->id); });
    Item a{1}, b{2}, c{3};
    EXPECT_EQ(pool.pop(), nullptr);
    pool.push(&a);
    pool.push(&b);
    pool.push(&c);
    EXPECT_EQ(putBack, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(pool.pop(), &c);
    EXPECT_EQ(pool.pop(), &b);
    // Only a is left at this point, so c goes on top of it and comes out first again.
    pool.push(&c);
    EXPECT_EQ(pool.pop(), &c);
    EXPECT_EQ(pool.pop(), &a);
    EXPECT_EQ(pool.pop(), nullptr);
    pool.push(&b);
    pool.push(&a);
    EXPECT_TRUE(destroyed.empty());
  }
  // Destruction hands every idle object to the deleter, top first.
  EXPECT_EQ(destroyed, (std::vector<int>{1, 2}));
}

TEST(MpmcPool, GetCreatesOnlyWhenEmpty) {
  // The pool deletes what is idle when it ends, so both objects must be pushed back before then or
  // they would leak.
  ItemPool pool([](Item* item) { delete item; });
  int created = 0;
  auto make = [&] {
    ++created;
    return new Item{created};
  };
  Item* first = pool.get(make);
  Item* second = pool.get(make);
  EXPECT_NE(first, second);
  EXPECT_EQ(created, 2);
  pool.push(first);
  // An idle object is handed out without calling the factory, so the creation count stays at 2.
  EXPECT_EQ(pool.get(make), first);
  EXPECT_EQ(created, 2);
  EXPECT_EQ(pool.get([] { return static_cast<Item*>(nullptr); }), nullptr);  // a factory may give nothing
  pool.push(first);
  pool.push(second);
}

TEST(MpmcPool, ConcurrentPushAndPopNeverHandsOneObjectToTwoThreads) {
  constexpr int kItems = 8, kThreads = 4, kRounds = 20000;
  std::vector<Item> items(kItems);
  for (int i = 0; i < kItems; ++i) items[i].id = i;
  std::atomic<int> doubleHandouts{0};
  {
    // The vector owns the items, so the deleter must do nothing.
    ItemPool pool([](Item*) {});
    for (auto& item : items) pool.push(&item);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int r = 0; r < kRounds; ++r) {
          Item* item = pool.pop();
          if (!item) continue;
          // fetch_add returns the previous count, so anything but 0 means another thread still
          // holds the item. The count must drop before the push; otherwise the next thread to pop
          // it could see a false conflict.
          if (item->holders.fetch_add(1) != 0) ++doubleHandouts;
          item->holders.fetch_sub(1);
          pool.push(item);
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(doubleHandouts.load(), 0);
    // Every object is back exactly once.
    std::vector<int> seen(kItems, 0);
    while (Item* item = pool.pop()) ++seen[item->id];
    // A lost item would leave a 0 here, and one returned twice a 2.
    EXPECT_EQ(seen, std::vector<int>(kItems, 1));
  }
}

}  // namespace
}  // namespace zel
