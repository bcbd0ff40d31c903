// Byte and packet IO driven with hostile input, odd times and races: "mem:" URL texts, seek whences,
// huge stream writes, time-out callbacks that use their io, corrupt packet durations and times in the live
// end-of-stream wait, writeAsync against close, untimed packets in a recording, and registrations made
// before the built-ins are set up.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/config.h"
#include "core/format_string.h"
#include "io/fake_media_io.h"
#include "io/fake_packet_io.h"
#include "support/child_process.h"
#include "support/wait_until.h"
#include "support/log_capture.h"
#include "zel/media_io.h"
#include "zel/packet_io.h"

namespace zel {
namespace {

using abi::MediaIO;
using abi::MediaStatus;
using abi::MediaType;
using abi::Packet;
using abi::PacketIO;
using test::FakePacketIOState;
using test::makePacket;
using namespace std::chrono_literals;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Runs body on its own thread; false when it has not finished after `limit` (the thread is then left
// behind with what it shares, so a hang fails the test instead of stalling the program).
bool finishesWithin(std::function<void()> body, std::chrono::milliseconds limit = 10s) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([body = std::move(body), done] {
    body();
    done->set_value();
  }).detach();
  return finished.wait_for(limit) == std::future_status::ready;
}

std::string hex(const void* p) {
  return formatString("0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
}

// ---- "mem:" URLs ----

TEST(HostileMemUrl, OnlyAStrictAddressAndSizeOpen) {
  static const uint8_t block[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const std::string a = hex(block);
  struct Case {
    std::string text;  // after "mem:"
    int64_t size;      // 0: refused
  } cases[] = {
      {a + " 16", 16},
      {a + " 0x10", 16},
      {a + " 020", 16},  // C notation: octal
      {"  " + a + "\t\n16", 16},
      {"//" + a + " 8", 8},
      {a + " 99999999999999999999", 0},  // out of range
      {a + " 9223372036854775807", 0},   // in range, but the block wraps
      {a + " -5", 0},
      {a + " -0", 0},
      {a + " 0", 0},
      {a + " 16abc", 0},
      {a + "xyz 16", 0},
      {a + " 4096abc", 0},
      {a + " 08", 0},  // not octal
      {a + " 0x", 0},
      {a + " 16 ", 0},  // nothing may follow the size
      {a + " 16 16", 0},
      {a + "+16", 0},  // white space separates the two
      {a + ":16", 0},
      {a, 0},
      {"", 0},
      {" 16", 0},
      {"99999999999999999999 16", 0},
      {"-4096 16", 0},
      {"-0x1000 16", 0},
      {"0 16", 0},
      {"0x7fffffffffffffff 1", 0},  // wraps
      {"0x8000000000000000 1", 0},  // beyond int64
      {std::string("0x1000\0 16", 10), 0},
  };
  std::unique_ptr<MediaIO> io(MediaIO::create("Mem"));
  ASSERT_TRUE(io);
  for (const auto& c : cases) {
    const std::string url = "mem:" + c.text;
    // From an open block each time: a failed open must not keep anything of it.
    ASSERT_TRUE(io->setUrl("mem:" + a + " 4"));
    test::LogCapture log;
    EXPECT_EQ(io->setUrl(url), c.size > 0) << url;
    EXPECT_EQ(io->isOpen(), c.size > 0) << url;
    EXPECT_EQ(io->size(), c.size) << url;
    EXPECT_EQ(io->position(), 0) << url;
    uint8_t out[32] = {};
    EXPECT_EQ(io->read(out, sizeof out), c.size) << url;
    if (c.size > 0) {
      EXPECT_EQ(std::memcmp(out, block, static_cast<size_t>(c.size)), 0) << url;
    } else {
      EXPECT_FALSE(io->seek(0, 0)) << url;
      EXPECT_FALSE(log.containing("url open error").empty()) << url;
    }
  }
}

TEST(HostileMemUrl, UnknownWhenceFailsAndKeepsThePosition) {
  static const uint8_t block[8] = {};
  std::unique_ptr<MediaIO> io(MediaIO::createForUrl("mem:" + hex(block) + " 8"));
  ASSERT_TRUE(io);
  ASSERT_TRUE(io->seek(5, 0));
  for (const int whence : {3, -1, 99, INT_MIN, INT_MAX}) {
    EXPECT_FALSE(io->seek(0, whence)) << whence;
    EXPECT_EQ(io->position(), 5) << whence;
  }
  for (const auto& [offset, whence] : {std::pair<int64_t, int>{INT64_MIN, 2}, {INT64_MAX, 2}, {INT64_MIN, 1}}) {
    EXPECT_FALSE(io->seek(offset, whence)) << offset << "/" << whence;
    EXPECT_EQ(io->position(), 5);
  }
}

// ---- "stream:" IO ----

std::shared_ptr<MediaIO> openStream() { return std::shared_ptr<MediaIO>(MediaIO::createForUrl("stream:hostile")); }

// Reads up to 16 bytes into *out; returns what read returned.
int64_t readSome(MediaIO& io, std::string* out) {
  char buffer[16];
  const int64_t n = io.read(reinterpret_cast<uint8_t*>(buffer), sizeof buffer);
  out->assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  return n;
}

int64_t writeText(MediaIO& io, const std::string& s) {
  return io.write(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int64_t>(s.size()));
}

TEST(HostileStreamIO, HugeWritesFailWithoutAnExceptionAndQueueNothing) {
  auto io = openStream();
  ASSERT_TRUE(io);
  const uint8_t small[4] = {'a', 'b', 'c', 'd'};
  test::LogCapture log;
  for (const int64_t size : {INT64_MAX, int64_t{1} << 60, (int64_t{1} << 40) + 1}) {
    int64_t r = 0;
    EXPECT_NO_THROW(r = io->write(small, size)) << size;  // the size lies: nothing may be read from it
    EXPECT_EQ(r, -1) << size;
    EXPECT_EQ(io->size(), 0) << size;
  }
  EXPECT_EQ(log.containing("bytes refused: too large").size(), 3u);
  EXPECT_EQ(io->write(nullptr, 5), -1);
  EXPECT_EQ(io->write(small, -1), -1);
  EXPECT_EQ(io->write(small, INT64_MIN), -1);
  EXPECT_EQ(writeText(*io, "ok"), 2);
  std::string got;
  EXPECT_EQ(readSome(*io, &got), 2);
  EXPECT_EQ(got, "ok");
}

TEST(HostileStreamIO, TimeOutCallbackMayUseItsIo) {
  struct Case {
    const char* name;
    std::function<void(MediaIO&)> call;
    int64_t next;  // what the following read returns
  } cases[] = {
      {"position", [](MediaIO& s) { EXPECT_EQ(s.position(), 0); }, -1},
      {"size", [](MediaIO& s) { EXPECT_EQ(s.size(), 0); }, -1},
      {"setTimeout", [](MediaIO& s) { s.setTimeout(0, nullptr); }, -1},  // replaces the running callback
      {"abort", [](MediaIO& s) { s.abort(); }, -1},
      {"write", [](MediaIO& s) { s.write(reinterpret_cast<const uint8_t*>("w"), 1); }, 1},
  };
  for (const auto& c : cases) {
    auto io = openStream();
    ASSERT_TRUE(io);
    int calls = 0;
    io->setTimeout(5, [&, io = io.get()](int64_t) {
      ++calls;
      c.call(*io);
      return false;
    });
    int64_t first = 99, next = 99;
    std::string got;
    ASSERT_TRUE(finishesWithin([&, io] {
      first = readSome(*io, &got);
      io->setTimeout(0, nullptr);
      next = readSome(*io, &got);
    })) << c.name;
    EXPECT_EQ(calls, 1) << c.name;
    EXPECT_EQ(first, 0) << c.name;  // the callback said keep going: 0
    EXPECT_EQ(next, c.next) << c.name;
  }
}

TEST(HostileStreamIO, OtherThreadsGoOnWhileTheCallbackRuns) {
  auto io = openStream();
  ASSERT_TRUE(io);
  std::mutex m;
  std::condition_variable cv;
  bool inCallback = false, othersDone = false;
  io->setTimeout(5, [&](int64_t) {
    std::unique_lock lock(m);
    inCallback = true;
    cv.notify_all();
    cv.wait_for(lock, 10s, [&] { return othersDone; });
    return true;
  });
  int64_t result = 0;
  std::string got;
  std::thread reader([&] { result = readSome(*io, &got); });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return inCallback; }));
  }
  // Each of these deadlocked while the reader held the io's locks around the callback.
  std::thread other([&] {
    writeText(*io, "xyz");
    EXPECT_EQ(io->size(), 3);
    EXPECT_EQ(io->position(), 0);
    io->setTimeout(-1, nullptr);
    {
      std::lock_guard lock(m);
      othersDone = true;
    }
    cv.notify_all();
  });
  other.join();
  reader.join();
  EXPECT_TRUE(othersDone);
  EXPECT_EQ(result, -1);      // the callback gave up
  EXPECT_EQ(readSome(*io, &got), 3);  // the write arrived meanwhile and cleared the time-out
  EXPECT_EQ(got, "xyz");
}

// ---- the live end-of-stream wait ----

// A scripted back-end that counts its failed reads where another thread can see them.
class CountingFake : public test::FakePacketIO {
 public:
  using FakePacketIO::FakePacketIO;
  bool read() override {
    const bool ok = FakePacketIO::read();
    if (!ok) ++failures;
    return ok;
  }
  static std::atomic<int> failures;
};
std::atomic<int> CountingFake::failures{0};

PacketIO::Ptr createCounting(std::shared_ptr<FakePacketIOState> state) {
  static std::shared_ptr<FakePacketIOState> next;
  static const bool registered = PacketIO::registerOnce("HostileFake", [] {
    return static_cast<PacketIO*>(new CountingFake(next));
  });
  (void)registered;
  next = std::move(state);
  CountingFake::failures = 0;
  return PacketIO::create("HostileFake");
}

abi::MediaInfo videoInfo(int64_t startTime = 0) {
  abi::MediaInfo info = test::mediaInfoWithStreams(false);
  info.startTime = startTime;
  return info;
}

// An opened reader of a stream that grows to 10 steps with packets of the given duration; then reads
// fail.
struct LiveStream {
  LiveStream(double duration, int64_t liveTimeoutMs, double step = 1.0) {
    test::registerFakeMediaIOs();
    state = std::make_shared<FakePacketIOState>();
    state->info = videoInfo();
    for (int i = 0; i <= 10; ++i)
      state->steps.push_back({makePacket(MediaType::Video, 0, i * step, true, duration)});
    auto& config = globalConfig();
    const int64_t old = config.liveEosTimeoutMs.load();
    config.liveEosTimeoutMs = liveTimeoutMs;
    io = createCounting(state);
    config.liveEosTimeoutMs = old;
    io->setMedia("file:/media/live.ts");
    EXPECT_TRUE(io->open());
  }
  std::shared_ptr<FakePacketIOState> state;
  std::shared_ptr<PacketIO> io;
};

TEST(HostileLiveEnd, CorruptPacketDurationsWaitNoLongerThanTheTimeout) {
  for (const double duration : {1e6, 1e13, 1e300, kInf, kNaN, -kInf, -1e6}) {
    LiveStream s(duration, 200);
    auto io = s.io;
    bool ended = false;
    ASSERT_TRUE(finishesWithin([io, &ended] {
      Packet p;
      while (io->read()) io->take(&p);
      ended = abi::test(io->mediaStatus(), MediaStatus::End);
    })) << duration;
    EXPECT_TRUE(ended) << duration;
    EXPECT_EQ(io->mediaInfo()->duration, 10000) << duration;
  }
}

TEST(HostileLiveEnd, AbortEndsTheWait) {
  LiveStream s(1e6, 600000, 100.0);  // 1000 s grown, ten minutes of time-out, 11 days per packet
  auto io = s.io;
  std::atomic<bool> ended{false};
  std::thread reader([io, &ended] {
    Packet p;
    while (io->read()) io->take(&p);
    ended = true;
  });
  // The second failure starts the wait.
  ASSERT_TRUE(test::waitUntil([] { return CountingFake::failures.load() >= 2; }));
  io->abort();
  const bool stopped = test::waitUntil([&] { return ended.load(); });
  EXPECT_TRUE(stopped);
  if (stopped) {
    reader.join();
  } else {
    reader.detach();
    new std::shared_ptr<PacketIO>(io);  // left to the stuck reader
  }
  EXPECT_TRUE(abi::test(io->mediaStatus(), MediaStatus::End));
  // An aborted reader does not wait any more; the next open clears the abort.
  EXPECT_FALSE(io->read());
}

TEST(HostileLiveEnd, SaturatedTimesKeepTheDurationInRange) {
  struct Case {
    double pts;
    int64_t startTime;
    int64_t duration;  // of the media after the packet
  } cases[] = {
      {1e300, -5000, INT64_MAX},
      {kInf, -1, INT64_MAX},
      {0.5, INT64_MIN, INT64_MAX},
      {-1e300, INT64_MAX, 0},
      {-kInf, 0, 0},
      {kNaN, INT64_MIN, INT64_MAX},  // an unknown time keeps the largest one (0)
      {9.3e15, 0, INT64_MAX},
  };
  for (const auto& c : cases) {
    test::registerFakeMediaIOs();
    auto state = std::make_shared<FakePacketIOState>();
    state->info = videoInfo(c.startTime);
    state->steps = {{makePacket(MediaType::Video, 0, c.pts, true, 0.04)}};
    auto io = test::createFake(state);
    io->setMedia("file:/media/odd.ts");
    ASSERT_TRUE(io->open());
    EXPECT_TRUE(io->read()) << c.pts << " " << c.startTime;
    EXPECT_EQ(io->mediaInfo()->duration, c.duration) << c.pts << " " << c.startTime;
  }
}

// ---- writeAsync ----

struct Recording {
  Recording() {
    test::registerFakeMediaIOs();
    state = std::make_shared<FakePacketIOState>();
    state->info = test::mediaInfoWithStreams(true);
    io = test::createFake(state);
    io->setAccessMode(PacketIO::AccessMode::Write);
    io->setMedia("file:/out/rec.mkv");
    EXPECT_TRUE(io->open());
  }
  std::shared_ptr<FakePacketIOState> state;
  std::shared_ptr<PacketIO> io;
};

Packet video(double pts, bool key = false, double duration = 0.04) {
  return makePacket(MediaType::Video, 0, pts, key, duration);
}

TEST(HostileWriteAsync, AfterCloseAndBeforeOpenItFails) {
  Recording r;
  EXPECT_EQ(r.io->writeAsync(video(0, true)), 1);
  r.io->close();
  ASSERT_EQ(r.state->writtenPackets().size(), 1u);
  test::LogCapture log;
  EXPECT_EQ(r.io->writeAsync(video(0.04, true)), -1);
  EXPECT_EQ(r.io->writeAsync(Packet::make(Packet::Flush)), -1);
  EXPECT_EQ(log.containing("writeAsync refused: the packet IO is not open").size(), 2u);
  r.io->close();
  EXPECT_EQ(r.state->writtenPackets().size(), 1u);  // no writer ran on the closed muxer

  auto state = std::make_shared<FakePacketIOState>();
  auto unopened = test::createFake(state);
  EXPECT_EQ(unopened->writeAsync(video(0, true)), -1);
  EXPECT_TRUE(state->writtenPackets().empty());
}

TEST(HostileWriteAsync, RacingCloseNeitherHangsNorLosesAcceptedPackets) {
  for (int round = 0; round < 20; ++round) {
    Recording r;
    auto io = r.io;
    auto state = r.state;
    std::atomic<int> accepted{0};
    std::atomic<bool> refused{false};
    std::thread producer([io, &accepted, &refused] {
      // One second per packet: the queue fills after 17 packets and the producer blocks for room.
      for (int i = 0;; ++i) {
        const int res = io->writeAsync(video(i * 1.0, i == 0));
        if (res < 0) {
          refused = true;
          return;
        }
        if (res == 1) ++accepted;
      }
    });
    ASSERT_TRUE(test::waitUntil([&] { return accepted.load() >= 1 + round; }));
    ASSERT_TRUE(finishesWithin([io] { io->close(); })) << round;
    const bool producerDone = test::waitUntil([&] { return refused.load(); });
    EXPECT_TRUE(producerDone) << round;
    if (!producerDone) {
      producer.detach();
      new std::shared_ptr<PacketIO>(io);  // left to the stuck producer
      return;
    }
    producer.join();
    EXPECT_EQ(state->writtenPackets().size(), static_cast<size_t>(accepted.load())) << round;
    EXPECT_EQ(io->writeAsync(video(1e6, true)), -1);
  }
}

TEST(HostileWriteAsync, UntimedPacketsDoNotSpoilTheTimeline) {
  struct Case {
    const char* name;
    Packet first;
    double firstOut;  // pts written for the first packet (NaN: untimed)
    double secondOut;
  } cases[] = {
      {"no pts or dts", [] {
         Packet p = video(kNaN, true);
         p.dts = kNaN;
         return p;
       }(), kNaN, 0.04},
      {"no pts, a dts", [] {
         Packet p = video(10.0, true);
         p.pts = kNaN;
         return p;
       }(), kNaN, 0.08},
      {"infinite pts and dts", video(kInf, true), kNaN, 0.04},
      {"no duration", video(10.0, true, kNaN), 0.01, 0.05},
      {"infinite duration", video(10.0, true, kInf), 0.01, 0.05},
  };
  for (const auto& c : cases) {
    Recording r;
    ASSERT_EQ(r.io->writeAsync(c.first), 1) << c.name;
    ASSERT_EQ(r.io->writeAsync(video(10.04)), 1) << c.name;
    ASSERT_EQ(r.io->writeAsync(video(10.08)), 1) << c.name;
    r.io->close();
    const auto out = r.state->writtenPackets();
    ASSERT_EQ(out.size(), 3u) << c.name;
    if (std::isnan(c.firstOut)) {
      EXPECT_FALSE(std::isfinite(out[0].pts)) << c.name;
    } else {
      EXPECT_NEAR(out[0].pts, c.firstOut, 1e-9) << c.name;
    }
    EXPECT_NEAR(out[1].pts, c.secondOut, 1e-9) << c.name;
    EXPECT_NEAR(out[2].pts, c.secondOut + 0.04, 1e-9) << c.name;
    EXPECT_NEAR(out[2].dts, c.secondOut + 0.04, 1e-9) << c.name;
  }
}

TEST(HostileWriteAsync, OneCorruptTimeMidStreamStartsNoNewSegment) {
  for (const double t : {kInf, -kInf, kNaN}) {
    Recording r;
    ASSERT_EQ(r.io->writeAsync(video(10.0, true)), 1);
    ASSERT_EQ(r.io->writeAsync(video(10.04)), 1);
    ASSERT_EQ(r.io->writeAsync(video(t)), 1) << t;
    EXPECT_EQ(r.io->writeAsync(video(10.08)), 1) << t;  // not dropped to wait for a key frame
    EXPECT_EQ(r.io->writeAsync(video(10.12)), 1) << t;
    r.io->close();
    const auto out = r.state->writtenPackets();
    ASSERT_EQ(out.size(), 5u) << t;
    EXPECT_NEAR(out[3].pts, 0.12, 1e-9) << t;
    EXPECT_NEAR(out[4].dts, 0.16, 1e-9) << t;
  }
}

// ---- registrations before the built-ins are set up ----

MediaIO* mineFactory() { return new test::FakeMediaIO("MineMem", {"mem"}); }

TEST(HostileRegistryChild, DISABLED_RegisterBeforeTheFirstLookup) {
  // No lookup has happened in this process yet: the built-ins come from the load sequence only.
  const bool replaced = MediaIO::registerOnce("Mem", [] { return mineFactory(); });
  const bool added = MediaIO::registerOnce("HostileNew", [] { return mineFactory(); });
  const auto& names = MediaIO::registered();  // the one-time set-up of the built-ins
  std::unique_ptr<MediaIO> mem(MediaIO::create("Mem"));
  std::unique_ptr<MediaIO> byScheme(MediaIO::createForProtocol("mem:0x1000 16"));
  test::printChildValue("answers", formatString("%d %d", replaced ? 1 : 0, added ? 1 : 0));
  test::printChildValue("mem", mem ? mem->name() : "null");
  test::printChildValue("scheme", byScheme ? byScheme->name() : "null");
  std::string list;
  for (const auto& n : names) list += n + ",";
  test::printChildValue("names", list);
}

TEST(HostileRegistry, WhatRegisterOnceAnsweredHolds) {
  const test::ChildResult r = test::runTestInChild("HostileRegistryChild.DISABLED_RegisterBeforeTheFirstLookup", {});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // "Mem" was registered at load: replaced (false), and the replacement stays.
  EXPECT_EQ(test::childValue(r.output, "answers"), "0 1");
  EXPECT_EQ(test::childValue(r.output, "mem"), "MineMem");
  EXPECT_EQ(test::childValue(r.output, "scheme"), "MineMem");
  const std::string names = test::childValue(r.output, "names");
  EXPECT_EQ(names.rfind("WinRT,Mem,Stream,DiskCache,", 0), 0u) << names;  // the built-ins keep their places
  EXPECT_NE(names.find("HostileNew,"), std::string::npos) << names;
}

}  // namespace
}  // namespace zel
