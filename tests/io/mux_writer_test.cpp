// The asynchronous mux writer: discontinuity rules, copyts modes, the wait for a video key frame, write
// failures, and draining on close.
#include <gtest/gtest.h>

#include <cmath>

#include "io/fake_media_io.h"
#include "io/fake_packet_io.h"
#include "support/wait_until.h"

namespace zel {
namespace {

using abi::MediaType;
using abi::Packet;
using abi::PacketIO;
using test::FakePacketIOState;
using test::makePacket;

constexpr int V = 0;  // video stream index
constexpr int A = 1;  // audio stream index

struct Writer {
  explicit Writer(int copyts = -1, bool withVideo = true) {
    test::registerFakeMediaIOs();
    state = std::make_shared<FakePacketIOState>();
    if (withVideo) {
      state->info.video.resize(1);
      state->info.video[0].index = V;
    }
    state->info.audio.resize(1);
    state->info.audio[0].index = A;
    io = test::createFake(state);
    io->setAccessMode(PacketIO::AccessMode::Write);
    io->setMedia("file:/out/a.mkv");
    io->set("copyts", std::to_string(copyts));
    EXPECT_TRUE(io->open());
  }
  // Closes (which drains the queue) and returns what reached the back-end.
  std::vector<Packet> drain() {
    io->close();
    return state->writtenPackets();
  }
  std::shared_ptr<FakePacketIOState> state;
  PacketIO::Ptr io;
};

Packet video(double t, bool key = false) { return makePacket(MediaType::Video, V, t, key, 0.04); }
Packet audio(double t) { return makePacket(MediaType::Audio, A, t, true, 0.02); }

TEST(MuxWriter, FirstPacketStartsNearZeroAndVideoWaitsForAKeyFrame) {
  Writer w;
  EXPECT_EQ(w.io->writeAsync(audio(10.0)), 0);  // waiting for a video key frame
  EXPECT_EQ(w.io->writeAsync(video(10.0)), 0);
  EXPECT_EQ(w.io->writeAsync(video(10.04, true)), 1);
  EXPECT_EQ(w.io->writeAsync(video(10.08)), 1);
  EXPECT_EQ(w.io->writeAsync(audio(10.05)), 1);
  const auto out = w.drain();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_NEAR(out[0].pts, 0.04, 1e-9);  // max(duration, 0.01)
  EXPECT_NEAR(out[0].dts, 0.04, 1e-9);
  EXPECT_NEAR(out[1].pts, 0.08, 1e-9);
  EXPECT_NEAR(out[2].pts, 0.05, 1e-9);
}

TEST(MuxWriter, DiscontinuityByDtsStepBack) {
  struct Case {
    const char* name;
    Packet first, second;
    bool newSegment;
    bool waitsForKey;  // the following packets are dropped until a video key frame
  } cases[] = {
      {"video reorder within 3x duration", video(10.0, true), video(9.98), false, false},
      {"video step back beyond the threshold", video(10.0, true), video(8.0), true, true},
      {"video threshold is at least 30 ms", makePacket(MediaType::Video, V, 10.0, true, 0.001),
       makePacket(MediaType::Video, V, 9.975, false, 0.001), false, false},
      {"video threshold is at most 1 s", makePacket(MediaType::Video, V, 10.0, true, 2.0),
       makePacket(MediaType::Video, V, 8.9, false, 2.0), true, true},
      {"unknown video duration counts as 0.1 s", makePacket(MediaType::Video, V, 10.0, true, -1),
       makePacket(MediaType::Video, V, 9.75, false, -1), false, false},
      // Audio steps back by any amount; the video stays continuous, so nothing waits.
      {"audio steps back", audio(10.0), audio(9.999), true, false},
  };
  for (const auto& c : cases) {
    Writer w;
    ASSERT_EQ(w.io->writeAsync(video(0, true)), 1);
    ASSERT_EQ(w.io->writeAsync(c.first), 1) << c.name;
    EXPECT_EQ(w.io->writeAsync(c.second), c.waitsForKey ? 0 : 1) << c.name;
    EXPECT_EQ(w.io->writeAsync(audio(20.0)), c.waitsForKey ? 0 : 1) << c.name;
    EXPECT_EQ(w.io->writeAsync(video(20.0, true)), 1) << c.name;
    const auto out = w.drain();
    ASSERT_EQ(out.size(), c.waitsForKey ? 3u : 5u) << c.name;
    if (c.waitsForKey) {
      EXPECT_GT(out[2].pts, out[1].pts) << c.name;  // the new segment continues after what was written
    } else if (c.newSegment) {
      EXPECT_NEAR(out[2].pts, out[1].pts + 0.02, 1e-9) << c.name;
    } else {
      EXPECT_NEAR(out[2].pts - out[1].pts, c.second.pts - c.first.pts, 1e-9) << c.name;
    }
  }
}

TEST(MuxWriter, NewSegmentContinuesAfterTheLargestWrittenTime) {
  Writer w;
  w.io->writeAsync(video(5.0, true));   // -> 0.04
  w.io->writeAsync(video(5.04));        // -> 0.08
  w.io->writeAsync(video(1.0, true));   // steps back: new segment at 0.08 + 0.04
  w.io->writeAsync(video(1.04));
  const auto out = w.drain();
  ASSERT_EQ(out.size(), 4u);
  EXPECT_NEAR(out[2].pts, 0.12, 1e-9);
  EXPECT_NEAR(out[3].pts, 0.16, 1e-9);
}

TEST(MuxWriter, FlushPacketsAndForceMux) {
  Writer w;
  w.io->writeAsync(video(3.0, true));
  EXPECT_EQ(w.io->writeAsync(Packet::make(Packet::Flush)), 1);
  EXPECT_EQ(w.io->writeAsync(video(7.0)), 0);
  EXPECT_EQ(w.io->writeAsync(video(7.04), /*forceMux=*/true), 1);  // accepted without a key frame
  EXPECT_EQ(w.io->writeAsync(audio(7.05)), 1);
  const auto out = w.drain();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_NEAR(out[1].pts, 0.08, 1e-9);
  EXPECT_NEAR(out[2].pts, 0.09, 1e-9);
}

TEST(MuxWriter, WithoutVideoNothingIsDroppedAfterADiscontinuity) {
  Writer w(-1, /*withVideo=*/false);
  EXPECT_EQ(w.io->writeAsync(audio(10.0)), 1);
  EXPECT_EQ(w.io->writeAsync(audio(5.0)), 1);
  EXPECT_EQ(w.io->writeAsync(Packet::make(Packet::Flush)), 1);
  EXPECT_EQ(w.io->writeAsync(audio(2.0)), 1);
  EXPECT_EQ(w.drain().size(), 3u);
}

TEST(MuxWriter, CopytsModes) {
  {
    Writer w(1);  // packets keep their own times, also after a flush
    w.io->writeAsync(video(10.0, true));
    w.io->writeAsync(video(8.0));  // no step-back test
    w.io->writeAsync(Packet::make(Packet::Flush));
    EXPECT_EQ(w.io->writeAsync(video(3.0)), 0);  // the flush still waits for a key frame
    w.io->writeAsync(video(3.04, true));
    const auto out = w.drain();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].pts, 10.0);
    EXPECT_EQ(out[1].pts, 8.0);
    EXPECT_EQ(out[2].pts, 3.04);
  }
  {
    Writer w(0);  // offset applied, but no step-back test
    w.io->writeAsync(video(10.0, true));
    EXPECT_EQ(w.io->writeAsync(video(8.0)), 1);
    const auto out = w.drain();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NEAR(out[1].pts, 8.0 - 10.0 + 0.04, 1e-9);
  }
  {
    Writer w(-2);  // a flush only logs: the timeline continues unchanged
    w.io->writeAsync(video(10.0, true));
    EXPECT_EQ(w.io->writeAsync(Packet::make(Packet::Flush)), 1);
    EXPECT_EQ(w.io->writeAsync(video(10.04)), 1);
    const auto out = w.drain();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NEAR(out[1].pts, 0.08, 1e-9);
  }
}

TEST(MuxWriter, NegativeStreamIndexIsQueuedButNeverStartsASegment) {
  Writer w;
  w.io->writeAsync(video(10.0, true));
  Packet data = makePacket(MediaType::Data, -1, 4.0);
  EXPECT_EQ(w.io->writeAsync(data), 1);
  data.pts = data.dts = 2.0;
  EXPECT_EQ(w.io->writeAsync(data), 1);  // stepping back without a step-back check
  EXPECT_EQ(w.io->writeAsync(video(10.04)), 1);
  // Written to the queue; the wrapper's write accepts and skips packets of no described stream.
  EXPECT_EQ(w.drain().size(), 2u);
}

TEST(MuxWriter, AFailedWriteFailsEveryLaterCall) {
  Writer w;
  w.state->writeResult = false;
  EXPECT_EQ(w.io->writeAsync(video(0, true)), 1);
  // Accepted until the mux thread's first write has failed.
  int i = 0;
  EXPECT_TRUE(test::waitUntil([&] { return w.io->writeAsync(video(0.04 * ++i)) != 1; }));
  EXPECT_EQ(w.io->writeAsync(video(30.0, true)), -1);
  EXPECT_EQ(w.io->writeAsync(Packet::make(Packet::Flush)), -1);
  EXPECT_FALSE(w.io->close());  // what was queued did not all reach the muxer
  // The next open starts afresh.
  w.state->writeResult = true;
  ASSERT_TRUE(w.io->open());
  EXPECT_EQ(w.io->writeAsync(video(0, true)), 1);
}

TEST(MuxWriter, CloseDrainsEveryQueuedPacketAndReopenWorks) {
  Writer w;
  const int n = 2000;  // 80 s of video: more than the queue holds, so producers block on the way
  for (int i = 0; i < n; ++i) ASSERT_EQ(w.io->writeAsync(video(i * 0.04, i % 25 == 0)), 1);
  const auto out = w.drain();
  ASSERT_EQ(out.size(), static_cast<size_t>(n));
  EXPECT_EQ(w.state->writeThread, "zel.mux");
  for (int i = 1; i < n; ++i) ASSERT_GT(out[i].pts, out[i - 1].pts);
  ASSERT_TRUE(w.io->open());
  EXPECT_EQ(w.io->writeAsync(video(100.0, true)), 1);
  const auto again = w.drain();
  ASSERT_EQ(again.size(), static_cast<size_t>(n + 1));
  EXPECT_NEAR(again.back().pts, 0.04, 1e-9);  // a new open starts a new timeline
}

}  // namespace
}  // namespace zel
