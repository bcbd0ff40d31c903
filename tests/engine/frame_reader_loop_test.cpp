// The A-B range loop: range and loop settings, streams meeting at the range end across decode threads,
// the return to A from below it, sparse streams, wide stream indexes, and the pause hold.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <thread>

#include "engine/range_loop.h"
#include "support/log_capture.h"
#include "support/start_gate.h"
#include "support/wait_until.h"
#include "support/scripted_codecs.h"
#include "tests/engine/test_frame_reader.h"

namespace zel {
namespace {

using abi::MediaType;
using abi::SeekFlag;
using abi::State;
using test::TestFrameReader;

TEST(FrameReaderLoop, RangeAndLoopSettings) {
  TestFrameReader r;
  struct Case {
    int64_t a, b;
    std::pair<int64_t, int64_t> range;
  };
  const Case cases[] = {{1000, 0, {1000, INT64_MAX}}, {1000, -5, {1000, INT64_MAX}}, {1000, 5000, {1000, 5000}}};
  for (const Case& c : cases) {
    r.setRange(c.a, c.b);
    EXPECT_EQ(r.range(), c.range);
  }
  r.setLoop(-1);
  EXPECT_EQ(r.priv().loopLimit_, INT32_MAX);
  r.setLoop(0);
  EXPECT_EQ(r.priv().loopLimit_, 0);
}

TEST(FrameReaderLoop, RangesWhoseAIsNotBeforeBAreRefused) {
  struct Case {
    int64_t a, b;
    bool accepted;
    std::pair<int64_t, int64_t> range;  // afterwards
  } cases[] = {
      {2000, 1000, false, {0, INT64_MAX}},          {1000, 1000, false, {0, INT64_MAX}},
      {1000, 1001, true, {1000, 1001}},             {INT64_MAX, 0, false, {1000, 1001}},
      {INT64_MAX - 1, 0, true, {INT64_MAX - 1, INT64_MAX}}, {INT64_MAX, INT64_MAX, false, {INT64_MAX - 1, INT64_MAX}},
      {INT64_MIN, INT64_MIN, true, {INT64_MIN, INT64_MAX}}, {INT64_MIN, INT64_MAX, true, {INT64_MIN, INT64_MAX}},
      {0, 0, true, {0, INT64_MAX}},
  };
  TestFrameReader r;
  for (const Case& c : cases) {
    test::LogCapture log;
    EXPECT_EQ(r.setRange(c.a, c.b), c.accepted) << c.a << ", " << c.b;
    EXPECT_EQ(r.range(), c.range) << c.a << ", " << c.b;
    EXPECT_EQ(log.containing("A must lie before B").size(), c.accepted ? 0u : 1u) << c.a << ", " << c.b;
  }
}

TEST(FrameReaderLoop, FramesBelowAReturnToAOnlyWhenARangeIsSet) {
  struct Case {
    double t;           // frame time, seconds
    int64_t a, b;       // range
    bool returnsToA;
  } cases[] = {
      {-10.2, 0, 0, false},   {-0.001, 0, 0, false},   {0, 0, 0, false},
      {-10.2, 0, 5000, false}, {-0.001, 0, 5000, false},
      {-10.2, 1000, 0, true},  {-0.001, 1000, 0, true},  {0, 1000, 0, true}, {0.999, 1000, 0, false},
      {-10.2, -20000, 0, false}, {-30.0, -20000, 0, true},
  };
  for (const Case& c : cases) {
    TestFrameReader r;
    r.setMedia("clip.mp4");
    ASSERT_TRUE(r.setRange(c.a, c.b));
    ASSERT_TRUE(r.start(0));
    r.open(test::makeMediaInfo(1, 0, 0));
    r.completeAtOnce = true;
    r.onRead<abi::VideoFrame>([](const abi::VideoFrame&, int) { return true; });
    abi::VideoFrame f = test::makeVideoFrame(c.t);
    const bool handed = r.frameAvailable(f, 0);
    EXPECT_EQ(handed, !c.returnsToA) << c.t << " in " << c.a << ", " << c.b;
    EXPECT_EQ(r.seeks().size(), c.returnsToA ? 1u : 0u) << c.t << " in " << c.a << ", " << c.b;
  }
}

// Whether both checks answered within the time a stall is given; a stall releases the loop so that the
// test ends.
bool bothAnswered(RangeLoop& loop, std::future<int64_t>& a, std::future<int64_t>& b) {
  const bool met = a.wait_for(std::chrono::seconds(20)) == std::future_status::ready &&
                   b.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!met) loop.release();
  return met;
}

TEST(FrameReaderLoop, TheLoopSeekLetsTheReadThreadClearTracks) {
  // The seek's job clears the track set on the read thread before the seek has completed: it must not
  // wait for the stream that asked for the seek.
  RangeLoop loop;
  loop.loopA_ = 1000;
  loop.loopLimit_ = INT32_MAX;
  std::atomic<int> seeks{0};
  loop.loopSeek_ = [&] {
    ++seeks;
    auto job = std::async(std::launch::async, [&] { loop.clearTrack(-1); });
    return job.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  };
  // Below A (a return to A), then past B of an unbounded range at the end of a stream (a counted loop).
  EXPECT_EQ(loop.check(0, 40, 0, true), 1000);
  EXPECT_EQ(loop.check(INT64_MAX, 40, 0, true), 1000);
  EXPECT_EQ(seeks, 2);
  EXPECT_EQ(loop.loopCount_, 1);
}

TEST(FrameReaderLoop, StreamsArrivingDuringTheLoopSeekWaitForItAndDropTheirFrame) {
  RangeLoop loop;
  loop.loopA_ = 1000;
  loop.loopB_ = 2000;
  loop.loopLimit_ = 5;
  std::mutex m;
  std::condition_variable cv;
  bool inSeek = false;
  bool release = false;
  loop.loopSeek_ = [&] {
    std::unique_lock lock(m);
    inSeek = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return true;
  };
  // Stream 0 takes part; stream 1 registers inside the range, then its end clears it.
  EXPECT_EQ(loop.check(1500, 40, 1, true), 1500);
  loop.clearTrack(1);
  auto seeker = std::async(std::launch::async, [&] { return loop.check(2500, 40, 0, true); });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return inSeek; }));
  }
  // Stream 1 comes back past B while the seek runs: it waits for the seek, then drops its frame.
  auto late = std::async(std::launch::async, [&] { return loop.check(2600, 40, 1, true); });
  EXPECT_EQ(late.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(seeker.get(), 1000);
  EXPECT_EQ(late.get(), 1000);
  EXPECT_EQ(loop.loopCount_, 1);
}

TEST(FrameReaderLoop, AStreamThatTookTheSeekMarkerBeforeTheSeekerWokeWaitsForItAtTheNextEnd) {
  // Under load the seeking stream can wake from the seek after another stream has taken the seek's
  // marker and decoded its whole next pass: that stream's end is a real one, not a stale frame.
  RangeLoop loop;
  loop.loopA_ = 1000;
  loop.loopB_ = 2000;
  loop.loopLimit_ = 5;
  std::mutex m;
  std::condition_variable cv;
  int seeks = 0;
  bool release = false;
  loop.loopSeek_ = [&] {
    std::unique_lock lock(m);
    ++seeks;
    cv.notify_all();
    if (seeks == 1) cv.wait(lock, [&] { return release; });
    return true;
  };
  // Stream 0 alone takes part so far: at B it seeks, and stays in the seek.
  EXPECT_EQ(loop.check(1500, 40, 0, true), 1500);
  auto seeker = std::async(std::launch::async, [&] { return loop.check(2500, 40, 0, true); });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return seeks == 1; }));
  }
  // Meanwhile stream 1 takes the seek's marker and decodes on to B.
  loop.seekMarkerTaken(1);
  EXPECT_EQ(loop.check(1000, 40, 1, true), 1000);
  auto fresh = std::async(std::launch::async, [&] { return loop.check(2600, 40, 1, true); });
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(seeker.get(), 1000);
  // Stream 1 now waits for stream 0's pass instead of taking the loop it already did for a stale frame.
  EXPECT_EQ(fresh.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  auto second = std::async(std::launch::async, [&] { return loop.check(2500, 40, 0, true); });
  ASSERT_TRUE(bothAnswered(loop, second, fresh)) << "the two streams wait for each other";
  EXPECT_EQ(second.get(), 1000);
  EXPECT_EQ(fresh.get(), 1000);
  EXPECT_EQ(seeks, 2);
  EXPECT_EQ(loop.loopCount_, 2);
}

TEST(FrameReaderLoop, AStreamBackAtBBeforeTheOthersRegisteredWaitsForThem) {
  // The seek job clears the set before the loop seek completes; a stream whose next pass reaches B before
  // the other stream delivered any frame of it (its decoder is slow to reach A) must wait for it, not loop
  // alone.
  RangeLoop loop;
  loop.loopA_ = 1000;
  loop.loopB_ = 2000;
  loop.loopLimit_ = 5;
  std::atomic<int> seeks{0};
  loop.loopSeek_ = [&] {
    ++seeks;
    loop.clearTrack(-1);
    return true;
  };
  EXPECT_EQ(loop.check(1500, 40, 0, true), 1500);
  EXPECT_EQ(loop.check(1500, 20, 1, true), 1500);
  auto first = std::async(std::launch::async, [&] { return loop.check(2500, 40, 0, true); });
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  EXPECT_EQ(loop.check(2600, 20, 1, true), 1000);  // the last one out seeks
  EXPECT_EQ(first.get(), 1000);
  auto again = std::async(std::launch::async, [&] { return loop.check(2600, 20, 1, true); });
  EXPECT_EQ(again.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout) << "looped alone";
  EXPECT_EQ(seeks, 1);
  auto zero = std::async(std::launch::async, [&] { return loop.check(2500, 40, 0, true); });
  ASSERT_TRUE(bothAnswered(loop, zero, again)) << "the two streams wait for each other";
  EXPECT_EQ(zero.get(), 1000);
  EXPECT_EQ(again.get(), 1000);
  EXPECT_EQ(seeks, 2);
  EXPECT_EQ(loop.loopCount_, 2);
}

TEST(FrameReaderLoop, TheLastStreamOutSeeksWhenAWaitingStreamLeftTheSet) {
  // A seek clears the set on the read thread, which can drop a stream already waiting at B from it: the
  // stream that comes out last must still make the loop seek instead of waking the others for nothing.
  RangeLoop loop;
  loop.loopA_ = 1000;
  loop.loopB_ = 2000;
  loop.loopLimit_ = INT32_MAX;
  std::atomic<int> seeks{0};
  loop.loopSeek_ = [&] {
    ++seeks;
    return true;
  };
  EXPECT_EQ(loop.check(1500, 40, 0, true), 1500);
  EXPECT_EQ(loop.check(1500, 40, 1, true), 1500);
  auto waiting = std::async(std::launch::async, [&] { return loop.check(2600, 40, 1, true); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  loop.clearTrack(1);
  auto last = std::async(std::launch::async, [&] { return loop.check(2500, 40, 0, true); });
  ASSERT_TRUE(bothAnswered(loop, last, waiting));
  EXPECT_EQ(last.get(), 1000);
  EXPECT_EQ(waiting.get(), 1000);
  EXPECT_EQ(seeks, 1);
  EXPECT_EQ(loop.loopCount_, 1);
}

TEST(FrameReaderLoop, ReleaseEndsEveryWaitAndLaterChecksUntilReset) {
  RangeLoop loop;
  loop.loopA_ = 1000;
  loop.loopB_ = 2000;
  loop.loopLimit_ = INT32_MAX;
  int seeks = 0;
  loop.loopSeek_ = [&] {
    ++seeks;
    return true;
  };
  EXPECT_EQ(loop.check(1500, 40, 1, true), 1500);
  // Stream 0 ends and waits at B for stream 1, which will never come (its thread is being stopped). An
  // end: whether the wait has begun before the release or not, the answer is -1.
  auto waiting = std::async(std::launch::async, [&] { return loop.check(INT64_MAX - 1, 40, 0, true); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  loop.release();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), -1);
  EXPECT_EQ(loop.check(1500, 40, 0, true), 1500);
  EXPECT_EQ(loop.check(INT64_MAX - 1, 40, 0, true), -1);
  EXPECT_EQ(seeks, 0);
  loop.reset();
  EXPECT_EQ(loop.check(2500, 40, 0, true), 1000);
  EXPECT_EQ(seeks, 1);
}

// Media with one video and one audio stream at the given container indexes (and room for both).
abi::MediaInfo twoStreams(int videoIndex, int audioIndex) {
  abi::MediaInfo info = test::makeMediaInfo(1, 1, 1);
  info.video[0].index = videoIndex;
  info.audio[0].index = audioIndex;
  info.subtitle[0].index = std::max(videoIndex, audioIndex) + 1;
  info.streams = info.subtitle[0].index + 1;
  return info;
}

struct StreamResult {
  int delivered = 0;
  int passes = 1;
  bool ended = false;
};

// One decode thread: frames from `from` in steps of `step` s until the range loop ends the stream, then
// the end marker. After a loop begin the stream starts again at A, as a seek back to A would make it.
template <typename MakeFrame>
StreamResult runStream(TestFrameReader& r, MediaType type, double from, double step, test::StartGate& started,
                       MakeFrame make) {
  StreamResult result;
  const int k = static_cast<int>(type);
  double t = from;
  bool first = true;
  for (int guard = 0; guard < 10000; ++guard) {
    const int begins = r.loopBeginsByType[k];
    const int ends = r.loopEndsByType[k];
    auto frame = make(t);
    const bool handed = r.frameAvailable(frame, 0);
    if (first) {
      started.arriveAndWait();  // both streams take part before either reaches B
      first = false;
    }
    if (r.loopBeginsByType[k] != begins) {
      ++result.passes;
      t = static_cast<double>(r.range().first) / 1000.0;
      continue;
    }
    if (handed) ++result.delivered;
    if (r.loopEndsByType[k] != ends) {
      result.ended = true;
      break;
    }
    t += step;
  }
  auto end = make(0);
  end = decltype(end)();
  end.setTimestamp(DBL_MAX);
  r.frameAvailable(end, 0);
  return result;
}

// A started reader over twoStreams whose sinks take every frame and whose loop seeks complete at once.
void prepare(TestFrameReader& r, int64_t a, int64_t b, int loops, int videoIndex = 0, int audioIndex = 1) {
  r.setMedia("clip.mp4");
  r.setRange(a, b);
  r.setLoop(loops);
  ASSERT_TRUE(r.start(0));
  r.open(twoStreams(videoIndex, audioIndex));
  r.completeAtOnce = true;
  r.onRead<abi::VideoFrame>([](const abi::VideoFrame&, int) { return true; });
  r.onRead<abi::AudioFrame>([](const abi::AudioFrame&, int) { return true; });
}

// The video (25 fps) and audio (20 ms frames) decode threads of one pass set, both from `from` s.
class TwoStreamRun {
 public:
  TwoStreamRun(TestFrameReader& r, double from)
      : video_(std::async(std::launch::async,
                          [&r, from, this] {
                            return runStream(r, MediaType::Video, from, 0.04, started_,
                                             [](double t) { return test::makeVideoFrame(t); });
                          })),
        audio_(std::async(std::launch::async, [&r, from, this] {
          return runStream(r, MediaType::Audio, from, 0.02, started_, [](double t) { return test::makeAudioFrame(t); });
        })) {}
  std::pair<StreamResult, StreamResult> results() { return {video_.get(), audio_.get()}; }

 private:
  test::StartGate started_{2};
  std::future<StreamResult> video_;
  std::future<StreamResult> audio_;
};

TEST(FrameReaderLoop, StreamsMeetAtBAndLoopTheSetNumberOfTimes) {
  // Stream indexes across the width of one machine word too.
  const std::pair<int, int> indexes[] = {{0, 1}, {40, 70}, {31, 63}};
  for (const auto& [videoIndex, audioIndex] : indexes) {
    TestFrameReader r;
    std::vector<int> loops;
    r.onLoop([&](int n) { loops.push_back(n); });
    prepare(r, 1000, 2000, 2, videoIndex, audioIndex);
    TwoStreamRun run(r, 1.0);
    const auto [v, a] = run.results();
    const std::string label = std::to_string(videoIndex) + "/" + std::to_string(audioIndex);
    EXPECT_EQ(loops, (std::vector<int>{0, 1})) << label;
    EXPECT_EQ(v.passes, 3) << label;
    EXPECT_EQ(a.passes, 3) << label;
    EXPECT_TRUE(v.ended && a.ended) << label;
    EXPECT_EQ(r.priv().loopCount_, 2) << label;
    // Each loop is one seek to A from the start, completing as soon as the demuxer is there.
    const auto seeks = r.seeks();
    ASSERT_EQ(seeks.size(), 2u) << label;
    for (const auto& s : seeks) {
      EXPECT_EQ(s.position, 1000);
      EXPECT_EQ(static_cast<uint32_t>(s.flags), 0x60002u);
    }
  }
}

TEST(FrameReaderLoop, StreamsBelowABringTheReaderToAWithoutCountingALoop) {
  TestFrameReader r;
  // One loop allowed: had the return to A counted, the pass from A would end at B without a loop seek.
  prepare(r, 2000, 2500, 1);
  // Both streams begin at 0, below A.
  TwoStreamRun run(r, 0.0);
  const auto [v, a] = run.results();
  EXPECT_GE(v.passes, 2);
  EXPECT_GE(a.passes, 2);
  EXPECT_GE(r.seeks().size(), 2u);  // the return to A, then one loop from B
  EXPECT_EQ(r.priv().loopCount_, 1);
}

TEST(FrameReaderLoop, SubtitlesNeverBlockTheLoop) {
  TestFrameReader r;
  r.setMedia("clip.mp4");
  r.setRange(1000, 2000);
  r.setLoop(5);
  ASSERT_TRUE(r.start(0));
  r.open(twoStreams(0, 1));
  r.onRead<abi::SubtitleFrame>([](const abi::SubtitleFrame&, int) { return true; });
  abi::SubtitleFrame early = test::makeSubtitleFrame(0.5, 1.0);
  EXPECT_TRUE(r.frameAvailable(early, 0));  // below A: delivered, no wait
  abi::SubtitleFrame inside = test::makeSubtitleFrame(1.5, 1.0);
  EXPECT_TRUE(r.frameAvailable(inside, 0));
  abi::SubtitleFrame late = test::makeSubtitleFrame(2.5, 1.0);
  EXPECT_TRUE(r.frameAvailable(late, 0));  // past B: loop end at once
  EXPECT_EQ(r.loopEndsByType[2], 1);
  EXPECT_TRUE(r.seeks().empty());
}

TEST(FrameReaderLoop, PauseHoldLetsVideoPassAndHoldsAudio) {
  TestFrameReader r;
  r.setMedia("clip.mp4");
  ASSERT_TRUE(r.start(0));
  r.open(twoStreams(0, 1));
  std::atomic<int> videoSeen{0}, audioSeen{0};
  r.onRead<abi::VideoFrame>([&](const abi::VideoFrame&, int) { return ++videoSeen, true; });
  r.onRead<abi::AudioFrame>([&](const abi::AudioFrame&, int) { return ++audioSeen, true; });
  ASSERT_TRUE(r.pause(true));
  auto video = std::async(std::launch::async, [&] {
    abi::VideoFrame f = test::makeVideoFrame(0.0);
    return r.frameAvailable(f, 0);
  });
  auto audio = std::async(std::launch::async, [&] {
    abi::AudioFrame f = test::makeAudioFrame(0.0);
    return r.frameAvailable(f, 0);
  });
  EXPECT_TRUE(test::waitUntil([&] { return videoSeen == 1; }));  // handed on, then waits while paused
  EXPECT_EQ(audio.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  EXPECT_EQ(audioSeen, 0);
  ASSERT_TRUE(r.pause(false));
  EXPECT_TRUE(video.get());
  EXPECT_TRUE(audio.get());
  EXPECT_EQ(audioSeen, 1);
}

}  // namespace
}  // namespace zel
