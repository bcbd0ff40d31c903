// The packet cache with time ranges: seeks to the right packet, the overlap check on re-delivered
// packets, the merge at the junction packet, the drop of key-frame-poor ranges on a missed seek, the
// caps on ranges and bytes, bad input; and the cache behind the wrapper with "buffer.ranges".
#include "io/ranged_packet_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <limits>
#include <thread>

#include "io/fake_packet_io.h"
#include "io/fake_media_io.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

namespace zel {
namespace {

using abi::MediaType;
using abi::Packet;
using abi::SeekFlag;
using test::makePacket;

Packet video(double t, bool key = false, int64_t bytes = 100) { return makePacket(MediaType::Video, 0, t, key, 0.04, bytes); }
Packet audio(double t) { return makePacket(MediaType::Audio, 1, t); }

// Adds packets as a live read does; the results of add in order.
std::vector<double> feed(PacketCache& cache, const std::vector<Packet>& packets, int* changed = nullptr) {
  std::vector<double> results;
  for (const Packet& p : packets) {
    int c = 0;
    results.push_back(cache.add(p, &c));
    if (changed && c != 0) *changed = c;
  }
  return results;
}

// Everything cached reading serves now, as (type, dts).
std::vector<std::pair<MediaType, double>> drain(PacketCache& cache) {
  std::vector<std::pair<MediaType, double>> served;
  Packet p;
  while (cache.read(&p)) served.emplace_back(p.type, p.dts);
  return served;
}

// Ends the current range the way a seek outside the cache does.
void missSeek(PacketCache& cache) {
  double x = 1e6;
  EXPECT_LT(cache.seek(&x, true), 0);
}

// Video every 0.04 s with key frames at 0 and 0.12, audio in between.
std::vector<Packet> mixedRange() {
  return {video(0, true), audio(0.02), video(0.04), video(0.08), audio(0.10),
          video(0.12, true), audio(0.14), video(0.16), video(0.2)};
}

TEST(PacketCache, SeekPositionsOnTheFoundPacketOrTheKeyFrameBefore) {
  struct Case {
    const char* what;
    bool audioOnly;
    double target;
    bool keyFrame;
    MediaType type;  // of the packet reading resumes at
    double resume;
  } cases[] = {
      {"video packet, key frame before", false, 0.09, true, MediaType::Video, 0},
      {"video packet itself without keyFrame", false, 0.09, false, MediaType::Video, 0.08},
      {"the key frame itself", false, 0.15, true, MediaType::Video, 0.12},
      {"audio after a key frame", false, 0.17, true, MediaType::Video, 0.12},
      {"audio packet itself without keyFrame", false, 0.17, false, MediaType::Audio, 0.14},
      {"audio-only media: no key frame to look for", true, 0.05, true, MediaType::Audio, 0.02},
  };
  for (const Case& c : cases) {
    RangedPacketCache cache;
    std::vector<Packet> packets = mixedRange();
    if (c.audioOnly) packets = {audio(0), audio(0.02), audio(0.04), audio(0.06)};
    feed(cache, packets);
    EXPECT_TRUE(drain(cache).empty()) << c.what;  // live: nothing to serve
    double x = c.target;
    EXPECT_EQ(cache.seek(&x, c.keyFrame), 0) << c.what;  // the demuxer goes on from max(0, end - 1)
    EXPECT_DOUBLE_EQ(x, c.resume) << c.what;
    const auto served = drain(cache);
    ASSERT_FALSE(served.empty()) << c.what;
    EXPECT_EQ(served.front().first, c.type) << c.what;
    EXPECT_DOUBLE_EQ(served.front().second, c.resume) << c.what;
    EXPECT_DOUBLE_EQ(served.back().second, packets.back().dts) << c.what;  // then on to the end in order
  }
}

TEST(PacketCache, KeyFrameSeekBeforeTheFirstKeyFrameMisses) {
  RangedPacketCache cache;
  feed(cache, {video(0), video(0.04), video(0.08, true), video(0.12, true)});
  double x = 0.05;
  EXPECT_LT(cache.seek(&x, true), 0);
  EXPECT_EQ(x, 0.05);
  EXPECT_TRUE(drain(cache).empty());
}

TEST(PacketCache, ExactStartFindsItsRangeWithoutAScan) {
  test::LogCapture log;
  RangedPacketCache cache;
  feed(cache, {video(0, true), video(0.04, true), video(0.08)});
  missSeek(cache);
  feed(cache, {video(5, true), video(5.04, true), video(5.08)});
  missSeek(cache);
  log.clear();
  double x = 5;
  EXPECT_DOUBLE_EQ(cache.seek(&x, true), 5.08 - 1.0);
  EXPECT_TRUE(log.containing("check range").empty());
  EXPECT_EQ(log.containing("found range [5.000000, 5.080000]").size(), 1u);
  x = 5.05;
  EXPECT_GE(cache.seek(&x, false), 0);
  EXPECT_DOUBLE_EQ(x, 5.04);
  EXPECT_FALSE(log.containing("cache: seek 5.050000 check range").empty());
  // Recency: the range sought last comes first.
  x = 0.05;
  cache.seek(&x, true);
  const auto ranges = cache.bufferedTimeRanges();
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].start, 0);
  EXPECT_EQ(ranges[0].end, 80);
  EXPECT_EQ(ranges[1].start, 5000);
}

TEST(PacketCache, RedeliveredPacketsAreDroppedUpToTheRangesEnd) {
  test::LogCapture log;
  RangedPacketCache cache;
  std::vector<Packet> packets;
  for (int i = 0; i < 10; ++i) packets.push_back(video(i * 0.04, i % 5 == 0));
  feed(cache, packets);
  double x = 0.3;
  cache.seek(&x, true);
  EXPECT_DOUBLE_EQ(x, 0.2);
  EXPECT_EQ(drain(cache).size(), 5u);  // 0.2 .. 0.36 from memory
  // The demuxer, moved back, delivers the range's tail again, then new packets.
  std::vector<Packet> again(packets.begin() + 5, packets.end());
  EXPECT_EQ(feed(cache, again), std::vector<double>(5, -1.0));
  EXPECT_EQ(log.containing("already in range").size(), 4u);  // the last one ends the check instead
  EXPECT_EQ(feed(cache, {video(0.40), video(0.44)}), (std::vector<double>{0, 0}));
  EXPECT_TRUE(drain(cache).empty());  // live again: handed on, not served
  // Each packet is in the range once.
  x = 0.21;
  cache.seek(&x, false);
  EXPECT_DOUBLE_EQ(x, 0.2);
  std::vector<double> times;
  for (const auto& [type, dts] : drain(cache)) times.push_back(dts);
  ASSERT_EQ(times.size(), 7u);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 0.04, 1e-9);

  // A packet that matches the range's end in time and flags but not in size is refused too.
  double y = 0.3;
  cache.seek(&y, true);
  drain(cache);
  EXPECT_EQ(feed(cache, {video(0.44, false, 7)}), std::vector<double>{-1});
  EXPECT_EQ(log.containing("internal error").size(), 1u);
  EXPECT_EQ(feed(cache, {video(0.48)}), std::vector<double>{0});
}

TEST(PacketCache, ReadingIntoTheNextRangeMergesAtTheJunctionPacket) {
  RangedPacketCache cache;
  int changed = 0;
  feed(cache, {video(0, true), video(0.25), video(0.5, true), video(0.75)}, &changed);
  EXPECT_EQ(changed, 1);
  missSeek(cache);  // two key frames: kept
  const std::vector<Packet> later = {video(3, true), video(3.25), video(3.5, true), video(3.75)};
  feed(cache, later);
  missSeek(cache);
  EXPECT_EQ(cache.rangeCount(), 2);
  changed = 0;
  EXPECT_EQ(feed(cache, {video(1.5, true), video(1.75), video(2.0, true), video(2.25)}, &changed),
            std::vector<double>(4, 0.0));
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(cache.rangeCount(), 3);
  changed = 0;
  // The junction packet is handed on; the demuxer is sent past the merged range.
  EXPECT_EQ(cache.add(later.front(), &changed), 3.75 - 1.0);
  EXPECT_EQ(changed, -1);
  EXPECT_EQ(cache.rangeCount(), 2);
  const auto ranges = cache.bufferedTimeRanges();
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].start, 1500);
  EXPECT_EQ(ranges[0].end, 3750);
  // The rest of the next range comes from memory; the junction is there once.
  EXPECT_EQ(drain(cache),
            (std::vector<std::pair<MediaType, double>>{{MediaType::Video, 3.25}, {MediaType::Video, 3.5}, {MediaType::Video, 3.75}}));
  double x = 2.27;
  cache.seek(&x, true);
  EXPECT_EQ(x, 2.0);
  std::vector<double> times;
  for (const auto& [type, dts] : drain(cache)) times.push_back(dts);
  EXPECT_EQ(times, (std::vector<double>{2.0, 2.25, 3.0, 3.25, 3.5, 3.75}));
  // The demuxer's re-delivery of the range's tail is dropped; reading then continues live.
  EXPECT_EQ(feed(cache, {video(3.25), video(3.5, true), video(3.75), video(4.0)}),
            (std::vector<double>{-1, -1, -1, 0}));
}

TEST(PacketCache, MissedSeekDropsTheCurrentRangeWithFewerThanTwoVideoKeyFrames) {
  struct Case {
    const char* what;
    std::vector<Packet> packets;
    bool kept;
  } cases[] = {
      {"one key frame", {video(0, true), video(0.04), video(0.08)}, false},
      {"two key frames", {video(0, true), video(0.04), video(0.08, true)}, true},
      {"no video seen", {audio(0), audio(0.02), audio(0.04)}, true},
  };
  for (const Case& c : cases) {
    RangedPacketCache cache;
    feed(cache, c.packets);
    missSeek(cache);
    EXPECT_EQ(cache.rangeCount(), c.kept ? 1 : 0) << c.what;
  }
}

TEST(PacketCache, LeastRecentlyUsedRangeGoesBeyondTheMaximumRanges) {
  RangedPacketCache cache;
  cache.setMaxRanges(1);
  feed(cache, {video(0, true), video(0.04, true)});
  missSeek(cache);
  int changed = 0;
  feed(cache, {video(5, true)}, &changed);
  EXPECT_EQ(changed, -1);
  ASSERT_EQ(cache.rangeCount(), 1);
  EXPECT_EQ(cache.bufferedTimeRanges()[0].start, 5000);

  RangedPacketCache two;
  two.setMaxRanges(2);
  for (double t : {0.0, 10.0}) {
    feed(two, {video(t, true), video(t + 0.04, true), video(t + 0.08)});
    missSeek(two);
  }
  double x = 0.05;  // the first range becomes the recent one
  ASSERT_GE(two.seek(&x, true), 0);
  missSeek(two);
  feed(two, {video(20, true)});
  const auto ranges = two.bufferedTimeRanges();
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].start, 20000);
  EXPECT_EQ(ranges[1].start, 0);
}

TEST(PacketCache, ByteCapDropsOldRangesAndThenTrimsTheLiveRangeToAKeyFrame) {
  constexpr int64_t kBytes = 10000;  // per packet, far above the per-packet bookkeeping
  RangedPacketCache cache;
  cache.setMaxBytes(5 * kBytes + 5000);
  feed(cache, {video(0, true, kBytes), video(0.04, true, kBytes)});
  missSeek(cache);
  feed(cache, {video(10, true, kBytes), video(10.04, true, kBytes)});
  missSeek(cache);
  int changed = 0;
  feed(cache, {video(20, true, kBytes)}, &changed);  // five packets: still within the cap
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(cache.rangeCount(), 3);
  changed = 0;
  feed(cache, {video(20.04, false, kBytes)}, &changed);
  EXPECT_EQ(changed, -1);
  auto ranges = cache.bufferedTimeRanges();
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[1].start, 10000);  // the least recently used went

  // Reading on live: the other range goes, then the live range loses whole GOPs from its front.
  std::vector<Packet> live;
  for (int i = 2; i < 40; ++i) live.push_back(video(20 + i * 0.04, i % 3 == 0, kBytes));
  for (const Packet& p : live) {
    EXPECT_EQ(cache.add(p, &changed), 0);
    ranges = cache.bufferedTimeRanges();
    ASSERT_FALSE(ranges.empty());
    EXPECT_LE(std::llround((ranges.front().end - ranges.front().start) / 40.0) + 1, 5);  // at most 5 packets
  }
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].end, 21560);
  // The range now starts on a key frame and still serves a seek to its start.
  double x = ranges[0].start / 1000.0 + 0.001;
  ASSERT_GE(cache.seek(&x, true), 0);
  const int frame = static_cast<int>(std::lround((x - 20) / 0.04));
  EXPECT_EQ(frame % 3, 0);
  EXPECT_FALSE(drain(cache).empty());
}

TEST(PacketCache, BadInputIsRefusedOrKeptWithoutHarm) {
  test::LogCapture log;
  RangedPacketCache cache;
  cache.setMaxRanges(0);
  cache.setMaxBytes(0);
  cache.setMaxBytes(-5);
  EXPECT_EQ(log.containing("maximum ranges 0 refused, keeping 8").size(), 1u);
  EXPECT_EQ(log.containing("refused, keeping 536870912").size(), 2u);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Packet untimed = video(0, true);
  untimed.dts = nan;
  int changed = 0;
  EXPECT_EQ(cache.add(untimed, &changed), 0);  // handed on, not cached: nothing to key a range by
  EXPECT_EQ(cache.add(untimed, nullptr), 0);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(cache.rangeCount(), 0);
  EXPECT_EQ(log.containing("without a time").size(), 1u);

  // Inside a range untimed packets are kept so cached reading misses nothing; out of order packets,
  // zero-size ones and huge or negative times keep the cache sound.
  Packet empty = audio(-2);
  empty.buffer.reset();
  Packet infinite = audio(0.5);
  infinite.dts = inf;
  feed(cache, {video(-3, true), empty, untimed, video(-1, true), video(-2.5), infinite, video(1e300), video(-2.9)});
  const auto ranges = cache.bufferedTimeRanges();
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].start, -3000);
  EXPECT_EQ(ranges[0].end, INT64_MAX);
  double x = -2.9;
  EXPECT_GE(cache.seek(&x, false), 0);
  EXPECT_FALSE(drain(cache).empty());
  for (double bad : {nan, inf, -inf}) {
    x = bad;
    EXPECT_LT(cache.seek(&x, true), 0);
  }
  EXPECT_LT(cache.seek(nullptr, true), 0);
  EXPECT_EQ(log.containing("not a time").size(), 3u);
}

// The cache as the wrapper installs it at load, behind a scripted back-end on a network URL.
TEST(PacketCache, WrapperServesASeekIntoARangeFromMemoryAndSkipsRedeliveredPackets) {
  test::registerFakeMediaIOs();
  auto state = std::make_shared<test::FakePacketIOState>();
  state->info = test::mediaInfoWithStreams(false);
  for (int i = 0; i < 50; ++i) state->steps.push_back({makePacket(MediaType::Video, 0, i * 0.04, i % 10 == 0)});
  auto io = test::createFake(state);
  io->setMedia("https://host/live.ts");
  io->set("buffer.ranges", "2");
  std::vector<int64_t> events;
  io->onEvent(
      [&](const abi::MediaEvent& e) {
        if (e.category == "cache.ranges") events.push_back(e.error);
        return false;
      },
      nullptr);
  ASSERT_TRUE(io->open());
  const auto takeAll = [&] {
    std::vector<double> times;
    Packet p;
    while (io->read())
      while (io->take(&p) == 1) times.push_back(p.dts);
    return times;
  };
  EXPECT_EQ(takeAll().size(), 50u);
  EXPECT_EQ(events, std::vector<int64_t>{1});
  const auto ranges = io->bufferedTimeRanges();
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].end, 1960);

  // From memory: the key frame before 1.3 s, the back-end moved to a second before the range's end.
  EXPECT_EQ(io->seek(1300, SeekFlag::Default), 1200);
  ASSERT_TRUE(test::waitUntil([&] { return !state->seekList().empty(); }));
  EXPECT_EQ(state->seekList()[0].first, 960);
  EXPECT_EQ(state->seekList()[0].second, SeekFlag::Fast | SeekFlag::Backward);
  // The back-end delivers from 0.96 s again, then new packets: each time reaches the reader once.
  for (int i = 24; i < 60; ++i) state->steps.push_back({makePacket(MediaType::Video, 0, i * 0.04, i % 10 == 0)});
  const auto times = takeAll();
  ASSERT_EQ(times.size(), 30u);
  for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], 1.2 + 0.04 * static_cast<double>(i), 1e-9);
  EXPECT_EQ(io->bufferedTimeRanges()[0].end, 2360);
  io->close();
}

TEST(PacketCache, WrapperMergesRangesWhenReadingRunsIntoTheNextOne) {
  test::registerFakeMediaIOs();
  auto state = std::make_shared<test::FakePacketIOState>();
  state->info = test::mediaInfoWithStreams(false);
  // Packet i is at i / 10 s, a key frame every fifth; the back-end serves what the script lists next.
  const auto script = [&](int from, int to) {
    for (int i = from; i < to; ++i) state->steps.push_back({makePacket(MediaType::Video, 0, i * 0.1, i % 5 == 0)});
  };
  script(0, 10);
  auto io = test::createFake(state);
  io->setMedia("https://host/live.ts");
  io->set("buffer.ranges", "4");
  std::vector<int64_t> counts;
  io->onEvent(
      [&](const abi::MediaEvent& e) {
        if (e.category == "cache.ranges") counts.push_back(e.error);
        return false;
      },
      nullptr);
  ASSERT_TRUE(io->open());
  const auto takeAll = [&] {
    std::vector<int> frames;
    Packet p;
    while (io->read())
      while (io->take(&p) == 1) frames.push_back(static_cast<int>(std::lround(p.dts * 10)));
    return frames;
  };
  EXPECT_EQ(takeAll().size(), 10u);
  io->seek(3000, SeekFlag::Default);  // not cached: the back-end seeks
  script(30, 40);
  EXPECT_EQ(takeAll().size(), 10u);
  io->seek(1500, SeekFlag::Default);
  ASSERT_EQ(state->seekList().size(), 2u);
  // Reading from 1.5 s reaches 3.0 s, the first packet of the later range: the rest of that range comes
  // from memory while the back-end moves to a second before its end and delivers its tail again.
  script(15, 31);
  script(25, 45);
  std::vector<int> expected;
  for (int i = 15; i < 45; ++i) expected.push_back(i);
  EXPECT_EQ(takeAll(), expected);
  ASSERT_TRUE(test::waitUntil([&] { return state->seekList().size() == 3u; }));
  EXPECT_EQ(state->seekList()[2].first, 2900);
  EXPECT_EQ(state->seekList()[2].second, SeekFlag::Fast | SeekFlag::Backward);
  EXPECT_EQ(counts, (std::vector<int64_t>{1, 2, 3, 2}));
  const auto ranges = io->bufferedTimeRanges();
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].start, 1500);
  EXPECT_EQ(ranges[0].end, 4400);
  EXPECT_EQ(ranges[1].end, 900);
  io->close();
}

TEST(PacketCache, WrapperAppliesTheByteCapSetting) {
  test::registerFakeMediaIOs();
  struct Case {
    const char* bytes;
    size_t packetsKept;  // of 40 packets of 10000 bytes with a key frame on each
  } cases[] = {{"100000", 8}, {"", 40}, {"lots", 40}};
  for (const Case& c : cases) {
    test::LogCapture log(abi::LogLevel::Warning);
    auto state = std::make_shared<test::FakePacketIOState>();
    state->info = test::mediaInfoWithStreams(false);
    for (int i = 0; i < 40; ++i)
      state->steps.push_back({makePacket(MediaType::Video, 0, i * 0.04, true, 0.04, 10000)});
    auto io = test::createFake(state);
    io->setMedia("https://host/live.ts");
    io->set("buffer.ranges", "2");
    if (*c.bytes) io->set("buffer.bytes", c.bytes);
    ASSERT_TRUE(io->open());
    Packet p;
    while (io->read())
      while (io->take(&p) == 1) {
      }
    const auto ranges = io->bufferedTimeRanges();
    ASSERT_EQ(ranges.size(), 1u) << c.bytes;
    EXPECT_EQ(static_cast<size_t>(std::llround((ranges[0].end - ranges[0].start) / 40.0) + 1), c.packetsKept)
        << c.bytes;
    EXPECT_EQ(log.containing("buffer.bytes").size(), std::string(c.bytes) == "lots" ? 1u : 0u) << c.bytes;
    io->close();
  }
}

// The application asks for the buffered ranges from its own thread while the reader reads and trims.
TEST(PacketCache, RangesCanBeAskedForWhileReading) {
  test::registerFakeMediaIOs();
  auto state = std::make_shared<test::FakePacketIOState>();
  state->info = test::mediaInfoWithStreams(false);
  for (int i = 0; i < 400; ++i)
    state->steps.push_back({makePacket(MediaType::Video, 0, i * 0.04, i % 5 == 0, 0.04, 1000)});
  auto io = test::createFake(state);
  io->setMedia("https://host/live.ts");
  io->set("buffer.ranges", "2");
  io->set("buffer.bytes", "20000");
  ASSERT_TRUE(io->open());
  std::atomic<bool> done{false};
  std::atomic<int> asked{0};
  std::atomic<bool> sound{true};
  std::thread application([&] {
    while (!done) {
      for (const auto& r : io->bufferedTimeRanges())
        if (r.start > r.end) sound = false;
      ++asked;
    }
  });
  ASSERT_TRUE(test::waitUntil([&] { return asked > 0; }));
  Packet p;
  int read = 0;
  while (io->read())
    while (io->take(&p) == 1) ++read;
  done = true;
  application.join();
  EXPECT_EQ(read, 400);
  EXPECT_TRUE(sound);
  io->close();
}

}  // namespace
}  // namespace zel
