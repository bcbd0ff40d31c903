/*
 * Checks how pools of native video buffers are found by name, in which order the built-in ones are
 * registered, and how released buffers go round for reuse. The name tests register tagged host
 * pools in the process-wide registry and read the tag back to see which factory answered. The
 * lookup also depends on the global interop flag, so tests that rely on it set it for a scope and
 * restore it. The reuse tests follow a buffer from getTracked through its release back to the
 * pool, first in one thread, then in eight. The last test drives the lock-shared list type on its
 * own, without a pool.
 */
#include "zel/native_video_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/mpmc_pool.h"
#include "hwbuffer/builtin_buffer_pools.h"
#include "support/log_capture.h"
#include "support/host_test_pool.h"

using namespace zel::abi;
using zel::test::HostTestBuffer;
using zel::test::HostTestPool;

namespace {

// Pools registered by these tests; the tag tells which factory made a pool.
constexpr int kTagPlain = 1, kTagInterop = 2, kTagOther = 3;

// The function-local static runs the registrations once per process, so each test can call this
// first and none depends on another having run.
void registerTestPools() {
  static bool done = [] {
    NativeVideoBufferPool::registerOnce("TestHost", [] { return std::make_shared<HostTestPool>(kTagPlain); });
    NativeVideoBufferPool::registerOnce("ROFA.TestHost",
                                        [] { return std::make_shared<HostTestPool>(kTagInterop); });
    NativeVideoBufferPool::registerOnce("TestOther", [] { return std::make_shared<HostTestPool>(kTagOther); });
    return true;
  }();
  (void)done;
}

// Gives 0 for an empty pointer and for a pool of another class, since dynamic_cast answers null
// for both. The registered tags therefore start at 1.
int tagOf(const std::shared_ptr<NativeVideoBufferPool>& pool) {
  auto* host = dynamic_cast<HostTestPool*>(pool.get());
  return host ? host->tag : 0;
}

// Sets the interop flag for a scope. The exchange stores the new value and fetches the old one in
// a single step, and the destructor puts the old one back even when an ASSERT leaves the test
// early.
class InteropFlag {
 public:
  explicit InteropFlag(bool on) : saved_(zel::globalConfig().rofaEnabled.exchange(on)) {}
  ~InteropFlag() { zel::globalConfig().rofaEnabled = saved_; }

 private:
  bool saved_;
};

// With the flag on the two names swap pools: "TestHost" is looked up as "ROFA.TestHost" and gives
// tag 2, while "ROFA.TestHost" loses its prefix and gives tag 1. A type without an interop pool
// gives nothing and does not fall back to the built-in one.
TEST(NativeVideoBufferPool, NameRule) {
  registerTestPools();
  const struct {
    const char* name;
    bool interop;
    int tag;  // 0: empty pointer
  } cases[] = {
      {"TestHost", false, kTagPlain},
      {"ROFA.TestHost", false, kTagPlain},  // the prefix is dropped
      {"TestHost", true, kTagInterop},      // the interop library's pool of that type
      {"ROFA.TestHost", true, kTagPlain},   // the prefixed name reaches the built-in one
      {"TestOther", true, 0},               // no interop pool of that type
      {"TestOther", false, kTagOther},
      {"ROFA.", false, 0},                  // the empty name
      {"ROFATestHost", false, 0},           // four letters without the point stay
      {"rofa.TestHost", false, 0},          // the prefix is case-sensitive
      {"rofa.TestHost", true, 0},
      {"testhost", false, 0},               // so are names
      {"NoSuchPool", false, 0},
  };
  for (const auto& c : cases) {
    // Lives for one row, so each row starts from the saved flag value.
    InteropFlag flag(c.interop);
    EXPECT_EQ(tagOf(NativeVideoBufferPool::create(c.name)), c.tag) << c.name << " interop " << c.interop;
  }
  // A null name means the first registered name.
  const std::string first = NativeVideoBufferPool::registered().front();
  InteropFlag off(false);
  EXPECT_EQ(tagOf(NativeVideoBufferPool::create(nullptr)), tagOf(NativeVideoBufferPool::create(first.c_str())));
}

TEST(NativeVideoBufferPool, RegisterOnceReplacesAndCreateMakesNewPools) {
  registerTestPools();
  InteropFlag off(false);
  EXPECT_TRUE(NativeVideoBufferPool::registerOnce("TestReplace", [] { return std::make_shared<HostTestPool>(7); }));
  // False here means that the name was already known, not that the call was ignored: the new
  // factory takes over, as tag 8 shows, and the name stays in the list once.
  EXPECT_FALSE(NativeVideoBufferPool::registerOnce("TestReplace", [] { return std::make_shared<HostTestPool>(8); }));
  EXPECT_EQ(tagOf(NativeVideoBufferPool::create("TestReplace")), 8);
  const auto& names = NativeVideoBufferPool::registered();
  EXPECT_EQ(std::count(names.begin(), names.end(), "TestReplace"), 1);

  auto a = NativeVideoBufferPool::create("TestHost");
  auto b = NativeVideoBufferPool::create("TestHost");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
}

TEST(NativeVideoBufferPool, BuiltinRegistrationOrder) {
  const std::vector<std::string> expected = {"ROFA.", "VAAPI", "D3D12", "D3D11", "D3D9", "CUDA", "Compressed"};
  // ASSERT and not EXPECT, because the loop below indexes the built-in table by the size of the
  // expected list.
  ASSERT_EQ(zel::kBuiltinBufferPoolCount, expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(zel::kBuiltinBufferPools[i].name, expected[i]);

  // The runner calls the registrations in list order and skips pools that are not built.
  static std::vector<std::string> calls;
  // The vector is static so that lambdas without captures can reach it. It outlives the test, so a
  // repeated run has to empty it first.
  calls.clear();
  const zel::BuiltinBufferPool list[] = {
      {"A", [] { calls.push_back("A"); }},
      {"B", nullptr},
      {"C", [] { calls.push_back("C"); }},
      {"D", [] { calls.push_back("D"); }},
  };
  zel::runBufferPoolRegistrations(list, std::size(list));
  EXPECT_EQ(calls, (std::vector<std::string>{"A", "C", "D"}));
}

TEST(NativeVideoBufferPool, BaseBehaviour) {
  HostTestPool pool;
  // The qualified name bypasses virtual dispatch and reaches the base class's own getBuffer,
  // whatever HostTestPool overrides.
  EXPECT_EQ(pool.NativeVideoBufferPool::getBuffer(VideoFormat(nv12), 64, 64, nullptr), nullptr);
  EXPECT_EQ(pool.nativeResource("any"), nullptr);
  HostTestBuffer buffer;
  NativeVideoBuffer& base = buffer;
  EXPECT_FALSE(base.present());
  EXPECT_TRUE(base.refCounted());
  EXPECT_EQ(base.type(), NativeVideoBuffer::Native);
  MapParameter p;
  EXPECT_EQ(base.map(NativeVideoBuffer::GL, &p), nullptr);
}

TEST(NativeVideoBufferPool, TrackedBuffersAreReused) {
  auto pool = std::make_shared<HostTestPool>();
  NativeVideoBuffer* first = nullptr;
  zel::test::LogCapture log;
  {
    auto b = pool->getTracked();
    EXPECT_EQ(log.containing("LIFO pool is empty. create a new one").size(), 1u);
    ASSERT_TRUE(b);
    // Kept only to compare addresses later; it holds no reference.
    first = b.get();
    EXPECT_EQ(pool->created, 1);
    EXPECT_EQ(pool->recycled, 0);
  }
  // The end of the block dropped the last reference, which put the buffer back in the pool instead
  // of deleting it.
  EXPECT_EQ(pool->recycled, 1);
  auto again = pool->getTracked();
  EXPECT_EQ(again.get(), first);
  EXPECT_EQ(log.containing("LIFO pool is empty").size(), 1u);  // reuse logs nothing
  EXPECT_EQ(pool->created, 1);
  // The buffer in again is still held, so the pool has to create another.
  auto second = pool->getTracked();  // the list is empty again
  EXPECT_NE(second.get(), first);
  EXPECT_EQ(pool->created, 2);
}

// A tracked buffer may outlive its pool. One buffer is idle and one is held when the pool goes, so
// the count of destroyed buffers rises in two separate steps, to 1 and then to 2.
TEST(NativeVideoBufferPool, TrackedBuffersAndPoolDeath) {
  std::atomic<int> destroyed{0};
  std::shared_ptr<NativeVideoBuffer> outstanding;
  {
    auto pool = std::make_shared<HostTestPool>(0, &destroyed);
    auto idle = pool->getTracked();
    outstanding = pool->getTracked();
    idle.reset();  // back in the list
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);  // the idle buffer went with the pool
  outstanding.reset();      // released after its pool: deleted, not recycled
  EXPECT_EQ(destroyed, 2);

  auto empty = std::make_shared<HostTestPool>();
  // Makes the pool's creation step yield no buffer; getTracked must pass that on as null.
  empty->createNothing = true;
  EXPECT_EQ(empty->getTracked(), nullptr);
}

TEST(NativeVideoBufferPool, TrackedBuffersUnderConcurrency) {
  auto pool = std::make_shared<HostTestPool>();
  constexpr int kThreads = 8, kRounds = 20000;
  std::atomic<int> doubleUse{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto b = pool->getTracked();
        auto* host = static_cast<HostTestBuffer*>(b.get());
        // The exchange returns the former value, so true means that another thread holds the same
        // buffer at this moment.
        if (host->inUse.exchange(true)) ++doubleUse;
        if (i % 3 == 0) std::this_thread::yield();
        // Must be cleared before b leaves scope: once released, the buffer can be taken by another
        // thread, which would then see a stale mark.
        host->inUse = false;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(doubleUse, 0);
  // Each thread holds one buffer at a time, so at most 8 are in use together. The 8 x 20000 =
  // 160000 releases must all be counted as recycled.
  EXPECT_LE(pool->created, kThreads);  // a buffer is created only while all are in use
  EXPECT_EQ(pool->recycled, kThreads * kRounds);
}

TEST(ReuseList, ConcurrentPushAndPopKeepEveryObjectOnce) {
  constexpr int kObjects = 64, kThreads = 8, kRounds = 50000;
  std::vector<int> objects(kObjects);
  std::atomic<int> deleted{0};
  {
    // Declared in an inner block so that its destructor runs before the final check of deleted.
    // The deleter only counts, because the ints belong to the vector.
    zel::mpmc_pool<int, 16> list([&](int*) { ++deleted; });
    for (int& o : objects) list.push(&o);
    // One counter per object, found by the object's offset in the vector; a value above 1 would
    // mean two holders.
    std::vector<std::atomic<int>> holders(kObjects);
    std::atomic<int> doubleUse{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::vector<int*> held;
        for (int i = 0; i < kRounds; ++i) {
          // Hold up to three objects at once so pops and pushes interleave in every order.
          if (held.size() < 3 && (i + t) % 4 != 0) {
            if (int* o = list.pop()) {
              if (holders[o - objects.data()].fetch_add(1) != 0) ++doubleUse;
              held.push_back(o);
            }
          } else if (!held.empty()) {
            int* o = held.back();
            held.pop_back();
            // Lowered before the push, because another thread may pop the object and raise its
            // counter at once.
            holders[o - objects.data()].fetch_sub(1);
            list.push(o);
          }
        }
        // Returns what the thread still holds, at most three objects, so that all 64 are in the
        // list for the drain below.
        for (int* o : held) {
          holders[o - objects.data()].fetch_sub(1);
          list.push(o);
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(doubleUse, 0);
    std::set<int*> seen;
    while (int* o = list.pop()) EXPECT_TRUE(seen.insert(o).second);
    // A duplicate would have failed the insert above, and a lost object would leave the set
    // smaller than 64.
    EXPECT_EQ(seen.size(), size_t(kObjects));
    for (int* o : seen) list.push(o);
  }
  EXPECT_EQ(deleted, kObjects);  // the destructor hands every idle object to the deleter
}

}  // namespace
