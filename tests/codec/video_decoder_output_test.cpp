// The video decoder's frame path: the output queue, the re-order release, the drop target, alpha repacking
// and the frame-rate drops.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "codec/alpha_repack.h"
#include "codec/frame_rate_drops.h"
#include "core/mem_buffer.h"
#include "support/log_capture.h"
#include "support/scripted_codecs.h"

namespace zel::test {
namespace {

using abi::VideoDecoder;
using abi::VideoFrame;

TEST(VideoDecoderOutput, QueueHandsFramesOutInArrivalOrder) {
  ScriptedVideoDecoder decoder;
  // A step is the result of one decode call and the times of the frames it delivers, so the first
  // call yields two frames and the second one.
  decoder.script.steps = {{0, {0.08, 0.0}}, {0, {0.04}}};
  EXPECT_EQ(decoder.decode(abi::Packet()), 0);
  EXPECT_EQ(decoder.decode(abi::Packet()), 0);
  EXPECT_EQ(decoder.decode(abi::Packet::make(abi::Packet::End)), INT_MAX);
  EXPECT_EQ(decoder.decoded(), 3);
  // Deliberately not sorted: this decoder has no re-order depth, so the queue must not rearrange
  // the times.
  const double order[] = {0.08, 0.0, 0.04};
  for (int expected = 3; expected >= 1; --expected) {
    VideoFrame frame;
    // take() returns the number of frames queued before the call, counting the one it hands out:
    // 3, 2, 1. The index 3 - expected walks order from its start.
    EXPECT_EQ(decoder.take(&frame), expected);
    EXPECT_DOUBLE_EQ(frame.timestamp(), order[3 - expected]);
  }
  VideoFrame untouched = makeVideoFrame(9.0);
  // An empty queue returns 0 and leaves the caller's frame as it was, which the time 9.0 proves.
  EXPECT_EQ(decoder.take(&untouched), 0);
  EXPECT_DOUBLE_EQ(untouched.timestamp(), 9.0);
}

TEST(VideoDecoderOutput, ReorderReleasesTheEarliestFrameOnlyWhenTheGapsAreRegular) {
  struct Case {
    const char* what;
    int depth;
    std::vector<double> times;  // arrival order, duration 0.04 each
    int result;                 // of one take
    double released;
  };
  // Gaps of 0.1 with frames lasting 0.04 are never regular, so the limit on waiting frames has to
  // force the release. 17 is the first count above 16.
  std::vector<double> irregular;
  for (int i = 0; i < 17; ++i) irregular.push_back(i * 0.1);
  // A depth of 2 needs a third frame before the earliest goes out. The 0.10 gap after the first
  // frame holds it back until four regular gaps follow, 0.10 to 0.26. The result counts the
  // released frame too, so 6 means that all six were still queued.
  const Case cases[] = {
      {"regular gap", 2, {0.0, 0.04, 0.08}, 3, 0.0},
      {"out of order", 2, {0.08, 0.04, 0.0}, 3, 0.0},
      {"two frames wait", 2, {0.0, 0.04}, 0, 0},
      {"depth 1 sorts without waiting", 1, {0.04, 0.0}, 2, 0.0},
      {"three regular gaps after a hole", 2, {0.0, 0.10, 0.14, 0.18, 0.22}, 0, 0},
      {"four regular gaps after a hole", 2, {0.0, 0.10, 0.14, 0.18, 0.22, 0.26}, 6, 0.0},
      {"more than 16 frames", 2, irregular, 17, 0.0},
      {"nothing queued", 2, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedVideoDecoder decoder("sorting", c.depth);
    for (double t : c.times) decoder.frameDecoded(makeVideoFrame(t));
    VideoFrame frame;
    EXPECT_EQ(decoder.take(&frame), c.result);
    // With result 0 no frame was handed out, and the released column means nothing.
    if (c.result > 0) {
      EXPECT_DOUBLE_EQ(frame.timestamp(), c.released);
    }
  }
}

TEST(VideoDecoderOutput, ProducersOnCodecThreadsLoseNothing) {
  constexpr int kProducers = 4;
  constexpr int kFrames = 2000;
  constexpr double kSpan = 10000;  // timestamps of producer p: p * kSpan + frame number
  ScriptedVideoDecoder decoder;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&decoder, p] {
      for (int i = 0; i < kFrames; ++i) decoder.frameDecoded(makeVideoFrame(p * kSpan + i));
    });
  }
  std::vector<double> received;
  // Takes while the producers are still delivering, so both sides of the queue run at once. The
  // loop ends only when all 8000 frames have arrived.
  while (received.size() < static_cast<size_t>(kProducers * kFrames)) {
    VideoFrame frame;
    if (decoder.take(&frame) > 0) received.push_back(frame.timestamp());
  }
  for (auto& t : producers) t.join();
  std::vector<int> next(kProducers, 0);
  for (double t : received) {
    // 20005 belongs to producer 2 and is its frame 5. kFrames must stay below kSpan or the ranges
    // would overlap. The times are whole numbers that a double holds exactly, so the comparison
    // below can be exact.
    const int p = static_cast<int>(t / kSpan);
    // Frames of different producers may mix freely, but those of one producer must come out in the
    // order it sent them.
    ASSERT_EQ(t - p * kSpan, next[p]) << "producer " << p << " out of order";
    ++next[p];
  }
  EXPECT_EQ(decoder.take(nullptr), 0);
  EXPECT_EQ(decoder.decoded(), kProducers * kFrames);
}

TEST(VideoDecoderOutput, DropTargetDiscardsUntilTheFirstFrameReachingIt) {
  struct Case {
    bool cancel;  // dropFramesUntil(0) after the discarded frames
    std::vector<double> taken;
  };
  // With frames of 0.04, the one at 4.94 ends at 4.98, before the target, while the one at 4.98
  // lasts until 5.02 and covers 5.0. Cancelling also brings back 4.94, the last frame discarded,
  // but not 4.90.
  const Case cases[] = {{false, {4.98, 5.02}}, {true, {4.94, 4.98, 5.02}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cancel ? "cancelled" : "reached");
    ScriptedVideoDecoder decoder;
    decoder.dropFramesUntil(5.0);
    decoder.frameDecoded(makeVideoFrame(4.90));
    decoder.frameDecoded(makeVideoFrame(4.94));
    EXPECT_EQ(decoder.take(nullptr), 0);
    if (c.cancel) decoder.dropFramesUntil(0);
    decoder.frameDecoded(makeVideoFrame(4.98));
    // The target is gone in both cases: the frame at 4.98 reached it, or it was cancelled before.
    EXPECT_EQ(decoder.dropFramesUntil(), 0);
    decoder.frameDecoded(makeVideoFrame(5.02));
    std::vector<double> taken;
    for (VideoFrame f; decoder.take(&f) > 0;) taken.push_back(f.timestamp());
    EXPECT_EQ(taken, c.taken);
    // Discarded frames count as decoded: four were delivered, though two or three are taken.
    EXPECT_EQ(decoder.decoded(), 4);
  }
}

// Pictures 67 ms apart whose frames say 33 ms (variable frame rate): the drop keeps the picture on screen
// at the target once the spacing is known from pictures decoded one after another, and falls back to the
// frames' duration when it is not (nothing played yet).
TEST(VideoDecoderOutput, DropTargetUsesTheSpacingOfThePicturesDecoded) {
  struct Case {
    const char* what;
    std::vector<double> played;  // decoded before the drop
    double landed;
  };
  // The target is 1.04. With a spacing of 0.067 the picture at 1.0 lasts until 1.067 and covers
  // it; with the frames' own 0.033 it ends at 1.033, and 1.067 is the first to reach it. The
  // single gap of 0.2 must not be taken as the spacing, or 0.933 would seem to last until 1.133.
  const Case cases[] = {
      {"spacing known", {0.0, 0.067, 0.133}, 1.0},
      {"one gap among regular spans", {0.0, 0.2, 0.267, 0.333}, 1.0},
      {"nothing played", {}, 1.067},
      {"one picture played", {0.0}, 1.067},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedVideoDecoder decoder;
    for (double t : c.played) decoder.frameDecoded(makeVideoFrame(t, 0.033));
    // Empties the queue, so that what is taken later was delivered after the target was set.
    for (VideoFrame f; decoder.take(&f) > 0;) {
    }
    decoder.dropFramesUntil(1.04);
    for (double t : {0.933, 1.0, 1.067, 1.133}) decoder.frameDecoded(makeVideoFrame(t, 0.033));
    std::vector<double> taken;
    for (VideoFrame f; decoder.take(&f) > 0;) taken.push_back(f.timestamp());
    ASSERT_FALSE(taken.empty());
    EXPECT_DOUBLE_EQ(*std::min_element(taken.begin(), taken.end()), c.landed);
  }
}

TEST(VideoDecoderOutput, DropTargetChangesWhileACodecThreadDeliversFrames) {
  ScriptedVideoDecoder decoder;
  std::atomic<bool> stop{false};
  std::thread codec([&] {
    // The times run from 0 to 7.96 and start again, so the target of 4.0 is passed in both
    // directions while the other thread sets and cancels it.
    for (int i = 0; !stop.load(); ++i) decoder.frameDecoded(makeVideoFrame((i % 200) * 0.04));
  });
  for (int i = 0; i < 2000; ++i) {
    decoder.dropFramesUntil(i % 2 ? 4.0 : 0.0);
    decoder.take(nullptr);
  }
  stop.store(true);
  // The thread must have ended before the flush; a frame delivered after it would be queued again
  // and break the checks below.
  codec.join();
  decoder.onFlush();
  EXPECT_EQ(decoder.take(nullptr), 0);
  EXPECT_EQ(decoder.dropFramesUntil(), 0);
}

TEST(VideoDecoderOutput, AlphaRepackViewsThePictureWithoutCopying) {
  struct Case {
    const char* alpha;
    int width, height;
    int outWidth, outHeight;
    bool repacked;
  };
  // Each half is rounded down to an even height where needed: 1081 rows give 1080. Half of a
  // one-row picture has no rows, so that frame passes through unchanged with one log line.
  const Case cases[] = {
      {"right", 1920, 1081, 960, 1080, true},
      {"bottom", 640, 480, 640, 240, true},
      {"bottom", 640, 1, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.alpha) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    LogCapture log;
    ScriptedVideoDecoder decoder;
    decoder.set("alpha", c.alpha);
    const VideoFrame source = makeVideoFrame(1.0, 0.04, c.width, c.height);
    // Hands over a copy and keeps source, whose planes are compared with the output's below.
    decoder.frameDecoded(VideoFrame(source));
    VideoFrame out;
    ASSERT_EQ(decoder.take(&out), 1);
    if (!c.repacked) {
      EXPECT_EQ(out.id(), source.id());
      EXPECT_EQ(log.containing("alpha repack").size(), 1u);
      continue;
    }
    EXPECT_EQ(out.width(), c.outWidth);
    EXPECT_EQ(out.height(), c.outHeight);
    EXPECT_EQ(out.format(), abi::PixelFormat::yuva420p);
    EXPECT_DOUBLE_EQ(out.timestamp(), 1.0);
    const auto luma = source.buffer(0);
    // Where the alpha half starts in the luma plane: 960 bytes into the first row for "right", 240
    // whole rows down for "bottom". Equal addresses show that the planes are views and not copies.
    const size_t offset = std::string(c.alpha) == "right" ? 960 : 240 * luma->stride();
    EXPECT_EQ(out.buffer(3)->constData(), luma->constData() + offset);
    EXPECT_EQ(out.buffer(3)->stride(), luma->stride());
    EXPECT_EQ(out.buffer(0)->constData(), luma->constData());
    // The alpha view starts inside the plane, so its size must shrink by the offset or it would
    // reach past the end.
    EXPECT_LE(offset + out.buffer(3)->size(), luma->size());
  }
}

TEST(VideoDecoderOutput, AlphaRepackRefusesPlanesTooSmallForTheViews) {
  struct Case {
    AlphaPacking packing;
    int64_t lumaRows;  // of a 64 x 64 picture
  };
  // The lower half of a 64-row picture is rows 32 to 63, so 63 rows are one short. The right half
  // needs all 64 rows, and 62 are there.
  const Case cases[] = {{AlphaPacking::Bottom, 63}, {AlphaPacking::Right, 62}};
  for (const Case& c : cases) {
    LogCapture log;
    VideoFrame frame(64, 64, abi::PixelFormat::yuv420p);
    frame.addBuffer(std::make_shared<MemBuffer2D>(64, c.lumaRows), 0);
    frame.addBuffer(std::make_shared<MemBuffer2D>(32, 32), 1);
    frame.addBuffer(std::make_shared<MemBuffer2D>(32, 32), 2);
    EXPECT_FALSE(repackAlpha(frame, c.packing).isValid());
    EXPECT_EQ(log.containing("alpha repack").size(), 1u);
  }
  // Refused for its format, not its size: rgb24 is packed and has no luma plane to take alpha
  // from.
  VideoFrame gray = makeVideoFrame(0, 0.04, 64, 64, abi::PixelFormat::rgb24);
  EXPECT_FALSE(repackAlpha(gray, AlphaPacking::Right).isValid());
}

TEST(VideoDecoderLifecycle, OpenReportsTheNameAndFlushOrCloseEmptyTheOutput) {
  ScriptedVideoDecoder decoder("codec", 1);
  std::vector<std::string> names;
  decoder.onDecoderChange([&](const char* name) { names.push_back(name); });
  ASSERT_TRUE(decoder.open());
  EXPECT_TRUE(decoder.isOpen());
  // open() has already reported this name, so it is not reported again; the different name on the
  // next line is.
  decoder.decoderReady("codec");
  decoder.decoderReady("codec (hardware)");
  decoder.frameDecoded(makeVideoFrame(0));
  decoder.frameDecoded(makeVideoFrame(0.04));
  decoder.dropFramesUntil(3.0);
  // Even when the codec's own flush fails, and flush() returns false, the queue and the drop
  // target must be cleared.
  decoder.flushResult = false;
  EXPECT_FALSE(decoder.flush(true));
  EXPECT_EQ(decoder.script.codecFlushes, 1);
  EXPECT_EQ(decoder.take(nullptr), 0);
  EXPECT_EQ(decoder.dropFramesUntil(), 0);
  EXPECT_EQ(decoder.decoded(), 2);  // a flush keeps the count
  decoder.frameDecoded(makeVideoFrame(1.0));
  // Called with false, flush() leaves the codec alone: the scripted failure does not show in the
  // result, and codecFlushes stays at 1.
  EXPECT_TRUE(decoder.flush(false));
  EXPECT_EQ(decoder.script.codecFlushes, 1);
  EXPECT_EQ(decoder.take(nullptr), 0);
  decoder.frameDecoded(makeVideoFrame(2.0));
  decoder.close();
  EXPECT_FALSE(decoder.isOpen());
  EXPECT_EQ(decoder.take(nullptr), 0);
  ASSERT_TRUE(decoder.open());  // the name is reported again after a close
  // Opening after a close starts the count afresh, unlike a flush.
  EXPECT_EQ(decoder.decoded(), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"codec", "codec (hardware)", "codec"}));
}

TEST(FrameRateDrops, LateFramesRequestDrops) {
  struct Event {
    bool sent;
    int64_t us;
    int requested;  // for a decoded event
  };
  struct Case {
    const char* what;
    std::vector<Event> events;
    int drops;  // takeDrop successes afterwards
    const char* line;
  };
  // At 25 fps a frame has 40 ms. One that comes 120 ms after its packet was sent is 80 ms over,
  // worth 2 drops; 60 ms is 20 ms over, less than a frame, and requests none. The rate is drops
  // over packets sent plus drops: 2 / (1 + 2) = 66.7% and 1 / (2 + 1) = 33.3%.
  const Case cases[] = {
      {"120 ms late at 25 fps", {{true, 0, 0}, {false, 120000, 2}}, 2,
       "DropForFps: drop 2 packet(s), rate: 66.7% (2/3)"},
      {"in time", {{true, 0, 0}, {false, 30000, 0}}, 0, nullptr},
      {"lateness carries over", {{true, 0, 0}, {false, 60000, 0}, {true, 60000, 0}, {false, 140000, 1}}, 1,
       "DropForFps: drop 1 packet(s), rate: 33.3% (1/3)"},
      {"no send time", {{false, 500000, 0}}, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    FrameRateDrops drops;
    for (const Event& e : c.events) {
      if (e.sent)
        drops.sent(e.us);
      else
        EXPECT_EQ(drops.decoded(e.us, 25.0), e.requested);
    }
    int taken = 0;
    while (drops.takeDrop()) ++taken;
    EXPECT_EQ(taken, c.drops);
    EXPECT_EQ(log.containing("DropForFps").size(), c.line ? 1u : 0u);
    // The EXPECT above does not stop the test, so the list is checked again before its first entry
    // is read.
    if (c.line && !log.containing("DropForFps").empty()) {
      EXPECT_EQ(log.containing("DropForFps")[0].second, std::string(c.line) + "\n");
    }
  }
}

TEST(FrameRateDrops, TheRingKeepsTheLatest64SendTimes) {
  FrameRateDrops drops;
  // 100 send times in a ring of 64 leave those of packets 36 to 99. They are a second apart, so
  // pairing a frame with the wrong packet would shift its lateness by whole seconds.
  for (int i = 0; i < 100; ++i) drops.sent(i * 1000000);
  // The oldest kept time is that of packet 36.
  EXPECT_EQ(drops.decoded(36 * 1000000 + 40000, 25.0), 0);
  // The previous call used up the time of packet 36, so this frame belongs to packet 37: 120 ms
  // after sending is 80 ms over, which is 2 frames.
  EXPECT_EQ(drops.decoded(37 * 1000000 + 120000, 25.0), 2);
}

}  // namespace
}  // namespace zel::test
