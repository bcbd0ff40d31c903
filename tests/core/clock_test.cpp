// Precise sleep, semaphore, moving statistics, thread-local objects, thread names and URL encoding.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "core/clock.h"
#include "core/platform/platform.h"
#include "core/moving_stats.h"
#include "core/percent_encode.h"
#include "core/semaphore.h"
#include "core/thread_local.h"
#include "core/thread_name.h"
#include "support/log_capture.h"

namespace zel {
namespace {

TEST(Clock, SleepUntilReachesTheDeadline) {
  const int64_t t0 = nowNs();
  sleepUntil(t0 - 1000000);  // past: at once
  EXPECT_LT(nowNs() - t0, 1000000);
  for (const int64_t ahead : {100000LL, 3000000LL}) {  // below and above the spin margin of a coarse timer
    const int64_t deadline = nowNs() + ahead;
    sleepUntil(deadline);
    EXPECT_GE(nowNs(), deadline);
  }
  const int64_t before = nowNs();
  sleepForMs(2);
  EXPECT_GE(nowNs() - before, 2000000);
}

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Frame pacing sleeps to deadlines a few ms off all the time: where the timer is precise, the thread
// sleeps the whole way instead of spinning the last stretch. A spin of half of each 1 ms sleep shows as
// about half the wall time in CPU; a sleep costs a few µs a call, however loaded the machine is.
TEST(Clock, SleepUntilDoesNotSpinWhereTheTimerIsPrecise) {
  if (platform::sleepSpinMarginNs() > 0) GTEST_SKIP() << "this system's timer needs the last stretch spun";
  constexpr int kSleeps = 100;
  const double cpu0 = threadCpuSeconds();
  const int64_t t0 = nowNs();
  for (int i = 0; i < kSleeps; ++i) {
    const int64_t deadline = nowNs() + 1000000;
    sleepUntil(deadline);
    ASSERT_GE(nowNs(), deadline);
  }
  const double wall = static_cast<double>(nowNs() - t0) / 1e9;
  const double cpu = threadCpuSeconds() - cpu0;
  EXPECT_LT(cpu, wall * 0.2) << "CPU " << cpu << " s over " << wall << " s of sleeps";
}

TEST(Clock, SleepForMsSaturatesInsteadOfOverflowing) {
  const int64_t t0 = nowNs();
  for (const int64_t ms : {INT64_MIN, INT64_MIN / 1000000 - 1, int64_t{-1}, int64_t{0}}) sleepForMs(ms);
  EXPECT_LT(nowNs() - t0, 1000000000);  // none of them slept
}

TEST(Semaphore, PermitsAndTimeouts) {
  Semaphore s;
  EXPECT_FALSE(s.tryAcquire(0));
  EXPECT_EQ(s.available(), 0);
  const int64_t t0 = nowNs();
  EXPECT_FALSE(s.tryAcquire(20));
  EXPECT_GE(nowNs() - t0, 19000000);
  s.release(2);
  EXPECT_TRUE(s.tryAcquire(50));
  EXPECT_EQ(s.available(), 1);
  s.release(0);
  EXPECT_EQ(s.available(), 1);
  EXPECT_TRUE(s.tryAcquire(-1));
  EXPECT_EQ(s.available(), 0);
  EXPECT_EQ(s.releaseUpTo(3, 4), 3);
  EXPECT_EQ(s.releaseUpTo(3, 4), 4) << "never past the limit";
  EXPECT_EQ(s.releaseUpTo(1, 2), 4) << "a count above the limit stays";
  EXPECT_EQ(s.releaseUpTo(-1, 8), 4);
}

TEST(Semaphore, AcquireWaitsForAllPermits) {
  Semaphore s;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    s.acquire(3);
    done = true;
  });
  s.release(1);
  s.release(1);
  sleepForMs(20);
  EXPECT_FALSE(done);
  s.release(1);
  waiter.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(s.available(), 0);
  // A waiter with a timeout is woken by a release from another thread.
  std::thread releaser([&] {
    sleepForMs(10);
    s.release(1);
  });
  EXPECT_TRUE(s.tryAcquire(5000));
  releaser.join();
}

TEST(MovingStats, WindowMeanAndAverage) {
  MovingStats m(0.5f, 0);
  for (int v = 1; v <= 20; ++v) m.add(v);
  EXPECT_EQ(m.count, 16);
  EXPECT_EQ(m.mean(), 12);  // (5 + ... + 20) / 16
  EXPECT_EQ(m.sum, 200);
  EXPECT_EQ(m.next, 4);
  EXPECT_FLOAT_EQ(m.samples, 20);
  EXPECT_GT(m.average, 18.0f);
  m.reset();
  EXPECT_EQ(m.mean(), 0);
  EXPECT_FLOAT_EQ(m.weight, 0.5f);
  EXPECT_EQ(m.flags, 0);
}

TEST(MovingStats, MaximumIsRecomputedWhenItsSlotIsOverwritten) {
  MovingStats m(0, MovingStats::KeepMaximum);
  m.add(100);
  for (int i = 0; i < 15; ++i) m.add(i);
  EXPECT_EQ(m.maximum, 100);
  m.add(3);  // overwrites the 100
  EXPECT_EQ(m.maximum, 14);
}

TEST(MovingStats, RateKeepsThePreviousValueWhenSamplesShareAMillisecond) {
  MovingStats m(0, MovingStats::KeepRate);
  m.addAt(10, 1000);
  m.addAt(10, 1000);  // no time between the samples: no rate
  EXPECT_EQ(m.rate, 0.0);
  m.addAt(10, 1500);  // (30 - 10) * 1000 / 500
  EXPECT_DOUBLE_EQ(m.rate, 40.0);
  m.addAt(10, 1000);  // back to the oldest sample's millisecond
  EXPECT_DOUBLE_EQ(m.rate, 40.0);
  m.addAt(std::numeric_limits<int32_t>::max(), 2000);
  EXPECT_TRUE(std::isfinite(m.rate));
}

struct Counted {
  static std::atomic<int> alive;
  int value = 0;
  Counted() { ++alive; }
  ~Counted() { --alive; }
};
std::atomic<int> Counted::alive{0};

TEST(ThreadLocal, OnePerThreadDestroyedAtThreadExit) {
  static ThreadLocal<Counted> local;
  local.get()->value = 1;
  test::LogCapture log;
  const int aliveBefore = Counted::alive;
  std::thread([&] {
    Counted* mine = local.get();
    EXPECT_EQ(mine->value, 0);
    mine->value = 2;
    EXPECT_EQ(local.get(), mine);
    EXPECT_EQ(Counted::alive, aliveBefore + 1);
  }).join();
  EXPECT_EQ(Counted::alive, aliveBefore);  // destroyed on the exiting thread
  EXPECT_EQ(local.get()->value, 1);
  EXPECT_TRUE(log.messages().empty());  // creating and destroying a value is not worth a line
}

TEST(ThreadLocal, CustomCreatorAndDestroyer) {
  std::atomic<int> destroyed{0};
  // No destroyer: the object belongs to someone else and outlives the thread.
  static int shared = 42;
  static ThreadLocal<int> local([] { return &shared; }, nullptr);
  ThreadLocal<int> counted([] { return new int(7); }, [&](int* p) {
    destroyed += *p;
    delete p;
  });
  std::thread([&] {
    EXPECT_EQ(*local.get(), 42);
    EXPECT_EQ(*counted.get(), 7);
  }).join();
  EXPECT_EQ(destroyed, 7);
}

TEST(ThreadName, NamesTheCallingThread) {
  std::string seen;
  std::thread([&] {
    setThreadName("zel.vdec0@1a2b3c4d");
    seen = platform::currentThreadName();
  }).join();
  if (seen.empty()) GTEST_SKIP() << "the system reports no thread names";
  EXPECT_EQ(seen.rfind("zel.vdec0@1a2b3", 0), 0u) << seen;
}

TEST(PercentEncode, Cases) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a/b c?k=/v#%zz", "a/b%20c?k=%2Fv#%25zz"},
      {"a%41", "a%41"},
      {"\xC3\xA9", "%C3%A9"},
      {"http://h/p#x/y", "http://h/p#x%2Fy"},
      {"a%4", "a%254"},
      {"A-Z.a_z~0&9:=@", "A-Z.a_z~0&9:=@"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percentEncodeUrl(in), out) << in;
}

}  // namespace
}  // namespace zel
