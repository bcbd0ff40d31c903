// PacketQueue: fill rules by buffered playing time, byte and key-frame bookkeeping, dropping down to two
// groups of pictures, skipTo result codes.
#include "io/packet_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <list>
#include <thread>
#include <vector>

#include "core/mem_buffer.h"
#include "support/wait_until.h"

namespace zel {
namespace {

using abi::MediaType;
using abi::Packet;
using namespace std::chrono_literals;
using test::waitUntil;

Packet packet(double pts, bool key = false, MediaType type = MediaType::Video, int64_t bytes = 10) {
  Packet p;
  p.type = type;
  p.hasKeyFrame = key;
  p.pts = p.dts = pts;
  p.duration = 0.04;
  p.buffer = std::make_shared<MemBuffer>(bytes);
  return p;
}

// Groups of pictures: a key frame every `gop` packets, 40 ms apart.
void pushGops(PacketQueue& q, int packets, int gop, double start = 0) {
  for (int i = 0; i < packets; ++i) q.push(packet(start + i * 0.04, i % gop == 0));
}

TEST(PacketQueue, FullAndLowByMaximumDuration) {
  struct Case {
    int64_t maxDuration;
    bool fullAfter3s;
    bool lowAfter3s;
  } cases[] = {
      {INT64_MAX, false, true}, {0, false, false}, {-1, false, true}, {5000, false, true},
  };
  for (const auto& c : cases) {
    PacketQueue q;
    q.setMaxDuration(c.maxDuration);
    for (int i = 0; i <= 31; ++i) q.push(packet(i * 0.1, i == 0));
    EXPECT_EQ(q.full(), c.fullAfter3s) << c.maxDuration;
    EXPECT_EQ(q.low(), c.lowAfter3s) << c.maxDuration;
  }
}

TEST(PacketQueue, ReadyNeedsTheReadyDurationOnlyWithAThreshold) {
  PacketQueue always(1000);
  always.push(packet(0, true));
  EXPECT_TRUE(always.ready());  // threshold 0: always ready

  PacketQueue q(1000);
  q.setReadyThreshold(1);
  for (int i = 0; i < 4; ++i) q.push(packet(i * 0.25));  // 0 .. 0.75 s
  EXPECT_EQ(q.bufferedMs(), 750);
  EXPECT_FALSE(q.ready());
  q.push(packet(1.0));  // the packets now span 1000 ms
  EXPECT_EQ(q.bufferedMs(), 1000);
  EXPECT_TRUE(q.ready());
  q.clear();
  EXPECT_TRUE(q.underrun());
  EXPECT_FALSE(q.ready());
  EXPECT_EQ(q.bytes(), 0);
  EXPECT_EQ(q.keyCount(), 0);
}

TEST(PacketQueue, BookkeepingSkipsMarkersAndTracksBytesKeysAndTime) {
  PacketQueue q;
  q.push(packet(1.0, true, MediaType::Audio, 100));
  q.push(packet(1.5, false, MediaType::Audio, 50));
  q.push(Packet::make(Packet::End));
  q.push(packet(2.0, true, MediaType::Audio, 25));
  EXPECT_EQ(q.count(), 4);
  EXPECT_EQ(q.bytes(), 175);
  EXPECT_EQ(q.keyCount(), 2);
  // Measured from the oldest packet to the newest one not older than it (a marker's NaN time included).
  Packet out;
  EXPECT_EQ(q.pop(out), 4);
  EXPECT_EQ(out.pts, 1.0);
  EXPECT_EQ(q.bytes(), 75);
  EXPECT_EQ(q.keyCount(), 1);
  q.pop(out);
  q.pop(out);
  EXPECT_TRUE(out.isEnd());
  EXPECT_EQ(q.bytes(), 25);  // markers change nothing
  q.pop(out);
  EXPECT_EQ(q.bytes(), 0);
  EXPECT_EQ(q.keyCount(), 0);
  EXPECT_EQ(q.bufferedMs(), 0);
}

TEST(PacketQueue, PushBlocksWhileFullAndAPopToLowWakesIt) {
  PacketQueue q;
  q.setMaxDuration(1000);
  for (int i = 0; i <= 10; ++i) q.push(packet(i * 0.1, true));
  EXPECT_FALSE(q.full());  // 1000 ms held: not above the maximum
  q.push(packet(1.1, true));  // not full before it: appended at once, now 1100 ms
  EXPECT_TRUE(q.full());
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    q.push(packet(1.2, true));  // the queue is full: waits for room
    pushed = true;
  });
  ASSERT_TRUE(test::waitUntil([&] { return q.producerWaiting(); }));
  EXPECT_FALSE(pushed.load());
  EXPECT_TRUE(q.full());
  // The pop that makes the queue low wakes the producer (and clears the waiting flag).
  Packet out;
  q.pop(out);  // 0.1 .. 1.1 s: 1000 ms, low again, the producer goes on
  producer.join();
  EXPECT_EQ(q.count(), 12);
  EXPECT_NEAR(q.back()->pts, 1.2, 1e-9);
  EXPECT_NEAR(q.bufferedMs(), 1100, 1);  // 1.2 - 0.1, truncated
}

TEST(PacketQueue, DroppingWithoutLimitKeepsTheLastTwoGroupsOfPictures) {
  PacketQueue q;
  q.setMaxDuration(INT64_MAX);
  q.setDropping(true);
  for (int i = 0; i < 40; ++i) {
    q.push(packet(i * 0.04, i % 5 == 0));
    ASSERT_LE(q.keyCount(), 2) << i;
    Packet* front = q.front();
    ASSERT_TRUE(front);
    if (i >= 5) {
      EXPECT_TRUE(front->hasKeyFrame) << i;
    }
  }
  EXPECT_LE(q.count(), 10);
  EXPECT_GE(q.count(), 6);
  // Audio is never trimmed without a limit.
  PacketQueue audio;
  audio.setMaxDuration(INT64_MAX);
  audio.setDropping(true);
  for (int i = 0; i < 40; ++i) audio.push(packet(i * 0.04, true, MediaType::Audio));
  EXPECT_EQ(audio.count(), 40);
}

TEST(PacketQueue, SwitchingDroppingOnTrimsTheFrontAndNeverBlocks) {
  PacketQueue q;
  pushGops(q, 30, 10);  // 0 .. 1.16 s, key frames at 0, 0.4, 0.8
  q.setMaxDuration(1000);
  ASSERT_TRUE(q.full());
  const int64_t before = q.count();
  q.setDropping(true);
  EXPECT_FALSE(q.full());  // dropping never reports full
  EXPECT_LE(q.bufferedMs(), 1000);
  EXPECT_LT(q.count(), before);
  EXPECT_EQ(q.keyCount(), 2);  // the first group went
  // Whole groups go: what is left starts at a key frame, not inside a group.
  Packet* first = q.front();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->hasKeyFrame);
  EXPECT_NEAR(first->pts, 0.4, 1e-9);
  // In dropping mode a push that goes beyond the limit trims whole groups instead of waiting.
  for (int i = 30; i < 80; ++i) q.push(packet(i * 0.04, i % 10 == 0));
  EXPECT_LE(q.keyCount(), 3);
  Packet* front = q.front();
  ASSERT_TRUE(front);
  EXPECT_TRUE(front->hasKeyFrame);
}

TEST(PacketQueue, SkipToResultCodesAndTrimming) {
  PacketQueue empty;
  EXPECT_EQ(empty.skipTo(0), -1);

  struct Case {
    int64_t target;
    int64_t result;
    double front;  // pts of the oldest packet left; NaN when none
    bool hasKey;
  } cases[] = {
      {900, -2, 1.0, false},   // before the buffered range
      {3000, -3, 1.0, false},  // after it
      {1000, 1000, 1.0, true},
      {1500, 1520, 1.4, true},  // packet 1.52 is not a key frame: keep from the key frame at 1.4
      {1400, 1400, 1.4, true},
  };
  for (const auto& c : cases) {
    PacketQueue q;
    pushGops(q, 30, 10, 1.0);  // 1.00 .. 2.16 s, key frames at 1.0, 1.4, 1.8
    bool hasKey = false;
    EXPECT_EQ(q.skipTo(c.target, &hasKey), c.result) << c.target;
    EXPECT_EQ(hasKey, c.hasKey) << c.target;
    Packet* front = q.front();
    ASSERT_TRUE(front) << c.target;
    EXPECT_NEAR(front->pts, c.front, 1e-9) << c.target;
  }

  // No key frame before the target: nothing is removed.
  PacketQueue noKeys;
  for (int i = 0; i < 10; ++i) noKeys.push(packet(i * 0.1));
  bool hasKey = true;
  EXPECT_EQ(noKeys.skipTo(450, &hasKey), 500);
  EXPECT_FALSE(hasKey);
  EXPECT_EQ(noKeys.count(), 10);
}

// The marked skip puts its marker in front of what it keeps: a flush marker when that starts at a key
// frame, else a drain marker; none when the target is not held.
TEST(PacketQueue, SkipToMarkedPutsTheMarkerInFront) {
  struct Case {
    const char* label;
    int64_t target;
    bool keys;        // key frames at 1.0, 1.4, 1.8; else none
    int64_t result;
    int64_t marker;   // position of the front packet afterwards; 0 for no marker
    double next;      // pts of the packet after the marker
  } cases[] = {
      {"inside a group", 1500, true, 1520, Packet::Flush, 1.4},
      {"no key frame before", 1500, false, 1520, Packet::Drain, 1.0},
      {"after the queue", 2200, true, -3, 0, 1.0},
      {"before the queue", 900, true, -2, 0, 1.0},
  };
  for (const Case& c : cases) {
    PacketQueue q;
    for (int i = 0; i < 30; ++i) q.push(packet(1.0 + i * 0.04, c.keys && i % 10 == 0));
    Packet marker = Packet::make(Packet::Flush);
    marker.dts = 7;
    bool startsWithKey = !c.keys;
    const int64_t before = q.bufferedMs();
    EXPECT_EQ(q.skipToMarked(c.target, marker, &startsWithKey), c.result) << c.label;
    Packet front;
    ASSERT_EQ(q.pop(front) > 0, c.marker != 0 || c.result < 0) << c.label;
    if (c.marker == 0) {
      EXPECT_NEAR(front.pts, c.next, 1e-9) << c.label;
      EXPECT_EQ(q.bufferedMs(), before - 40) << c.label;
      continue;
    }
    EXPECT_EQ(front.position, c.marker) << c.label;
    EXPECT_EQ(front.dts, 7) << c.label;
    EXPECT_EQ(startsWithKey, c.marker == Packet::Flush) << c.label;
    Packet next;
    ASSERT_TRUE(q.pop(next) > 0) << c.label;
    EXPECT_NEAR(next.pts, c.next, 1e-9) << c.label;
  }
}

TEST(PacketQueue, PutBackGoesInFrontWithItsCountsAndWakesTheConsumer) {
  struct Case {
    const char* label;
    bool marker;      // a seek marker leads the packets put back
    int queued;       // packets already held, from 1.2 s on, none a key frame
    int64_t buffered; // ms afterwards
  } cases[] = {
      {"in front of held packets", false, 5, 1360 - 1000},
      {"behind a leading marker", true, 5, 1360 - 1000},
      {"into an empty queue", false, 0, 160},
  };
  for (const Case& c : cases) {
    PacketQueue q;
    q.setReadyThreshold(0);
    for (int i = 0; i < c.queued; ++i) q.push(packet(1.2 + i * 0.04));
    std::list<Packet> back;
    if (c.marker) back.push_back(Packet::make(Packet::Flush));
    for (int i = 0; i < 5; ++i) back.push_back(packet(1.0 + i * 0.04, i == 0));
    const size_t n = back.size();
    q.putBack(std::move(back));
    EXPECT_EQ(q.count(), static_cast<int64_t>(n) + c.queued) << c.label;
    EXPECT_EQ(q.keyCount(), 1) << c.label;
    EXPECT_EQ(q.bytes(), 10 * (5 + c.queued)) << c.label;
    EXPECT_NEAR(q.bufferedMs(), c.buffered, 1) << c.label;
    Packet p;
    if (c.marker) {
      ASSERT_GT(q.pop(p), 0) << c.label;
      EXPECT_TRUE(p.isFlush()) << c.label;
    }
    std::vector<double> order;
    while (q.count() > 0 && q.pop(p) > 0) order.push_back(p.pts);
    ASSERT_EQ(order.size(), static_cast<size_t>(5 + c.queued)) << c.label;
    for (size_t i = 0; i < order.size(); ++i) EXPECT_NEAR(order[i], 1.0 + static_cast<double>(i) * 0.04, 1e-9) << c.label;
    EXPECT_EQ(q.keyCount(), 0) << c.label;
    EXPECT_EQ(q.bytes(), 0) << c.label;
  }
  // A consumer waiting on the empty queue (or arriving just after) takes the first packet put back.
  PacketQueue q;
  q.setReadyThreshold(0);
  q.setWakeOnReadyOnly(false);
  std::atomic<double> taken{-1};
  std::thread consumer([&] {
    Packet p;
    if (q.pop(p) > 0) taken = p.pts;
  });
  q.putBack({packet(2.0, true), packet(2.04)});
  consumer.join();
  EXPECT_EQ(taken.load(), 2.0);
  EXPECT_EQ(q.count(), 1);
}

// An untimed packet (NaN or infinite pts) or a marker; these take no part in the buffered time.
Packet untimed(double pts = std::numeric_limits<double>::quiet_NaN()) {
  Packet p = packet(0, true);
  p.pts = p.dts = pts;
  return p;
}

TEST(PacketQueue, BufferedTimeRunsBetweenTheTimedPackets) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const Packet flush = Packet::make(Packet::Flush);
  struct Case {
    const char* name;
    std::vector<Packet> packets;
    int64_t buffered;
    int64_t afterPop;  // once the oldest is popped
  } cases[] = {
      {"every packet counts", {packet(0), packet(0.5), packet(1.0)}, 1000, 500},
      {"untimed front", {untimed(), packet(0), packet(1.0)}, 1000, 1000},
      {"flush marker front", {flush, packet(0), packet(4.0)}, 4000, 4000},
      {"untimed front and back", {untimed(), untimed(), packet(2), untimed(), packet(3), untimed()}, 1000, 1000},
      {"infinite times are untimed", {untimed(kInf), packet(0), untimed(-kInf), packet(2.0)}, 2000, 2000},
      {"newest older than the oldest", {packet(1.0), packet(2.0), packet(0.5)}, 1000, 0},
      {"huge span saturates", {packet(-1e308), packet(1e308)}, INT64_MAX, 0},
      {"nothing timed", {untimed(), flush, untimed(kNaN)}, 0, 0},
      {"one timed packet", {untimed(), packet(5.0)}, 0, 0},
  };
  for (const auto& c : cases) {
    PacketQueue q;
    q.setMaxDuration(0);
    for (const Packet& p : c.packets) q.push(p);
    EXPECT_EQ(q.bufferedMs(), c.buffered) << c.name;
    Packet out;
    q.pop(out);
    EXPECT_EQ(q.bufferedMs(), c.afterPop) << c.name;
    while (q.count() > 0) q.pop(out);
    EXPECT_EQ(q.bufferedMs(), 0) << c.name;
    EXPECT_EQ(q.bytes(), 0) << c.name;
    EXPECT_EQ(q.keyCount(), 0) << c.name;
    for (const Packet& p : c.packets) q.push(p);  // the same again after emptying
    EXPECT_EQ(q.bufferedMs(), c.buffered) << c.name;
  }
}

TEST(PacketQueue, AnUntimedFrontDoesNotKeepTheQueueFromFilling) {
  for (const Packet& front : {untimed(), Packet::make(Packet::Flush)}) {
    PacketQueue q;
    q.setMaxDuration(1000);
    q.push(front);
    int pushed = 0;
    while (!q.full() && pushed < 1000) q.push(packet(0.04 * pushed++));
    EXPECT_EQ(pushed, 27);  // 0 .. 1.04 s: more than 1000 ms
  }
}

TEST(PacketQueue, ClearDuringABlockedPushKeepsTheCountsTrue) {
  PacketQueue q;
  q.setMaxDuration(1000);
  for (int i = 0; i <= 11; ++i) q.push(packet(i * 0.1, i == 0));
  ASSERT_TRUE(q.full());
  std::thread producer([&] { q.push(packet(5.0, true, MediaType::Video, 100)); });
  ASSERT_TRUE(waitUntil([&] { return q.producerWaiting(); }));
  q.clear();
  producer.join();
  EXPECT_EQ(q.count(), 1);
  EXPECT_EQ(q.bytes(), 100);
  EXPECT_EQ(q.keyCount(), 1);
  EXPECT_EQ(q.bufferedMs(), 0);
  Packet out;
  EXPECT_EQ(q.pop(out), 1);
  EXPECT_EQ(q.bytes(), 0);
  EXPECT_EQ(q.keyCount(), 0);
}

TEST(PacketQueue, SkipToWithUntimedAndExtremeTimes) {
  PacketQueue nothingTimed;
  nothingTimed.push(untimed());
  nothingTimed.push(Packet::make(Packet::Flush));
  EXPECT_EQ(nothingTimed.skipTo(0), -1);
  EXPECT_EQ(nothingTimed.count(), 2);

  struct Case {
    const char* name;
    std::vector<Packet> packets;
    int64_t target;
    int64_t result;
    double front;
  } cases[] = {
      {"untimed front", {untimed(), packet(1.0, true), packet(1.5)}, 1000, 1000, 1.0},
      {"huge pts saturates", {packet(0, true), packet(1e300)}, 5000, INT64_MAX, 0},
      {"target beyond every time", {packet(0, true), packet(1.0)}, INT64_MAX, -3, 0},
      {"target before every time", {packet(0, true), packet(1.0)}, INT64_MIN, -2, 0},
  };
  for (const auto& c : cases) {
    PacketQueue q;
    for (const Packet& p : c.packets) q.push(p);
    EXPECT_EQ(q.skipTo(c.target), c.result) << c.name;
    ASSERT_TRUE(q.front()) << c.name;
    EXPECT_EQ(q.front()->pts, c.front) << c.name;
  }
}

TEST(PacketQueue, APoppedOrClearedPacketKeepsNoHoldOnItsPayload) {
  // Queues keep the list nodes of popped packets for later pushes: what they held must be gone with them.
  PacketQueue q;
  auto payload = std::make_shared<MemBuffer>(int64_t{64});
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 8; ++i) {
      Packet p = packet(round + i * 0.04, i == 0);
      p.buffer = payload;
      p.sideData[1] = {1, 2, 3};
      q.push(std::move(p));
    }
    Packet out;
    for (int i = 0; i < 5; ++i) {
      q.pop(out);
      EXPECT_EQ(out.sideData.at(1).size(), 3u) << round;
    }
    out = Packet();
    EXPECT_EQ(payload.use_count(), 1 + 3) << round;  // the three still queued
    q.clear();
    EXPECT_EQ(payload.use_count(), 1) << round;
    EXPECT_EQ(q.bytes(), 0) << round;
  }
}

}  // namespace
}  // namespace zel
