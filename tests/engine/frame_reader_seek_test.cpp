// FrameReader seeking: refusals, ids, deferral, supersession, answers at unload, completion callbacks
// that seek, and ids across their wrap.
#include <gtest/gtest.h>

#include <climits>
#include <map>

#include "support/log_capture.h"
#include "tests/engine/test_frame_reader.h"

namespace zel {
namespace {

using abi::MediaStatus;
using abi::SeekFlag;
using test::TestFrameReader;

// A reader with loaded media whose seeks wait for the test to complete them.
struct LoadedReader {
  LoadedReader() {
    reader.setMedia("clip.mp4");
    reader.start(0);
    reader.open(test::makeMediaInfo(1, 1, 0));
  }
  // The completion for one request, recording its result under a name.
  abi::FrameReader::SeekCallback result(const char* name) {
    return [this, name](int64_t r) { results[name].push_back(r); };
  }
  // A seek the reader accepts and leaves running; its id.
  int running(int64_t position, SeekFlag flags, const char* name) {
    EXPECT_TRUE(reader.seek(position, flags, result(name))) << name;
    return reader.lastSeek().id;
  }
  TestFrameReader reader;
  std::map<std::string, std::vector<int64_t>> results;
};

TEST(FrameReaderSeek, RefusedRequestsAreAnsweredAtOnce) {
  {
    TestFrameReader r;  // no media
    int64_t got = 0;
    EXPECT_FALSE(r.seek(1000, SeekFlag::Default, [&](int64_t v) { got = v; }));
    EXPECT_EQ(got, -6);
  }
  LoadedReader l;
  l.reader.setRange(1000, 5000);
  struct Case {
    int64_t position;
    SeekFlag flags;
    int64_t answer;  // 0: accepted
  };
  const Case cases[] = {{6000, SeekFlag::Default, -4},
                        {500, SeekFlag::Default, -4},
                        {6000, SeekFlag::NoRangeCheck, 0},
                        {3000, SeekFlag::Default, 0}};
  for (const Case& c : cases) {
    int64_t got = 0;
    l.reader.completeAtOnce = true;
    const bool accepted = l.reader.seek(c.position, c.flags, [&](int64_t v) { got = v; });
    EXPECT_EQ(accepted, c.answer == 0) << c.position;
    EXPECT_EQ(got, c.answer == 0 ? c.position : c.answer) << c.position;
  }
  // From0 takes the media start time off before the range check.
  l.reader.priv().info_.startTime = 2000;
  int64_t got = 0;
  EXPECT_TRUE(l.reader.seek(6500, SeekFlag::From0, [&](int64_t v) { got = v; }));
  EXPECT_EQ(got, 6500);
  // A stop request refuses seeks too.
  l.reader.update(abi::State::Stopped, false);
  EXPECT_FALSE(l.reader.seek(2000, SeekFlag::Default, [&](int64_t v) { got = v; }));
  EXPECT_EQ(got, -6);
}

TEST(FrameReaderSeek, ThreeQuickSeeksDeferTheLatest) {
  LoadedReader l;
  TestFrameReader& r = l.reader;
  EXPECT_TRUE(r.seek(1000, SeekFlag::Default, l.result("first")));
  EXPECT_TRUE(abi::test(r.mediaStatus(), MediaStatus::Seeking));
  EXPECT_EQ(r.priv().pendingSeeks_, 1);
  EXPECT_FALSE(r.seek(2000, SeekFlag::Default, l.result("second")));
  EXPECT_FALSE(r.seek(3000, SeekFlag::Default, l.result("third")));
  EXPECT_EQ(l.results["second"], std::vector<int64_t>{-2});
  ASSERT_EQ(r.seeks().size(), 1u);
  const int firstId = r.lastSeek().id;
  r.seekComplete(1000, firstId);
  EXPECT_EQ(l.results["first"], std::vector<int64_t>{1000});
  // The deferred seek started with a new id.
  ASSERT_EQ(r.seeks().size(), 2u);
  EXPECT_EQ(r.lastSeek().position, 3000);
  EXPECT_NE(r.lastSeek().id, firstId);
  r.seekComplete(3000, r.lastSeek().id);
  EXPECT_EQ(l.results["third"], std::vector<int64_t>{3000});
  EXPECT_EQ(l.results["second"], std::vector<int64_t>{-2});
  EXPECT_EQ(r.priv().pendingSeeks_, 0);
  EXPECT_FALSE(abi::test(r.mediaStatus(), MediaStatus::Seeking));
}

TEST(FrameReaderSeek, NoDeferralSupersedesTheRunningSeek) {
  LoadedReader l;
  TestFrameReader& r = l.reader;
  const int oldId = l.running(1000, SeekFlag::Default, "old");
  const int newId = l.running(2000, SeekFlag::NoDeferral, "new");
  EXPECT_NE(newId, oldId);
  r.seekComplete(2000, newId);
  EXPECT_EQ(l.results["old"], std::vector<int64_t>{-2});
  EXPECT_EQ(l.results["new"], std::vector<int64_t>{2000});
  test::LogCapture log;
  r.seekComplete(1000, oldId);  // already answered
  EXPECT_EQ(l.results["old"], std::vector<int64_t>{-2});
  EXPECT_EQ(log.containing("not found").size(), 1u);
}

TEST(FrameReaderSeek, UnloadAnswersPendingAndDeferredSeeks) {
  LoadedReader l;
  TestFrameReader& r = l.reader;
  const int id = l.running(1000, SeekFlag::Default, "running");
  EXPECT_FALSE(r.seek(2000, SeekFlag::Default, l.result("deferred")));
  test::LogCapture log;
  r.stop();
  EXPECT_EQ(l.results["running"], std::vector<int64_t>{-3});
  EXPECT_EQ(l.results["deferred"], std::vector<int64_t>{-3});
  EXPECT_EQ(log.containing("unfinished seek id: #" + std::to_string(id)).size(), 1u);
  EXPECT_EQ(r.priv().pendingSeeks_, 0);
  // The deferred seek went with its media: the next load's first completion starts nothing.
  r.start(0);
  r.open(test::makeMediaInfo(1, 1, 0));
  EXPECT_TRUE(r.seek(4000, SeekFlag::Default, l.result("next")));
  const size_t seeks = r.seeks().size();
  r.seekComplete(4000, r.lastSeek().id);
  EXPECT_EQ(r.seeks().size(), seeks);
  EXPECT_EQ(l.results["deferred"], std::vector<int64_t>{-3});
}

TEST(FrameReaderSeek, CompletionCallbacksMaySeek) {
  LoadedReader l;
  TestFrameReader& r = l.reader;
  int64_t second = 0;
  EXPECT_TRUE(r.seek(1000, SeekFlag::Default, [&](int64_t) {
    // Called after the seek mutex is released: a new seek is accepted and, here, completes at once.
    r.completeAtOnce = true;
    EXPECT_TRUE(r.seek(2000, SeekFlag::Default, [&](int64_t v) { second = v; }));
  }));
  r.seekComplete(1000, r.lastSeek().id);
  EXPECT_EQ(second, 2000);
  // At unload as well.
  r.completeAtOnce = false;
  bool again = false;
  EXPECT_TRUE(r.seek(3000, SeekFlag::Default, [&](int64_t v) {
    if (v == -3) again = !r.seek(3000, SeekFlag::Default, [](int64_t) {});  // refused: no media
  }));
  r.stop();
  EXPECT_TRUE(again);
}

TEST(FrameReaderSeek, IdsKeepTheirOrderAcrossTheWrap) {
  LoadedReader l;
  TestFrameReader& r = l.reader;
  r.priv().lastSeekId_ = INT32_MAX - 1;
  const int a = l.running(1000, SeekFlag::NoDeferral, "a");
  const int b = l.running(2000, SeekFlag::NoDeferral, "b");
  const int c = l.running(3000, SeekFlag::NoDeferral, "c");
  EXPECT_EQ(a, INT32_MAX);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(c, 2);
  // Completing the middle one supersedes the one given before the wrap, not the later one.
  r.seekComplete(2000, b);
  EXPECT_EQ(l.results["a"], std::vector<int64_t>{-2});
  EXPECT_EQ(l.results["b"], std::vector<int64_t>{2000});
  EXPECT_TRUE(l.results["c"].empty());
  r.seekComplete(3000, c);
  EXPECT_EQ(l.results["c"], std::vector<int64_t>{3000});
  EXPECT_EQ(r.priv().pendingSeeks_, 0);
}

TEST(FrameReaderSeek, FailedSeeksAtTheEndPutTheEndBack) {
  LoadedReader l;
  TestFrameReader& r = l.reader;
  r.update(r.mediaStatus() | MediaStatus::End);
  r.seekToResult = false;
  int64_t got = 0;
  EXPECT_FALSE(r.seek(1000, SeekFlag::Default, [&](int64_t v) { got = v; }));
  EXPECT_EQ(got, -1);
  EXPECT_TRUE(abi::test(r.mediaStatus(), MediaStatus::End));
  EXPECT_FALSE(abi::test(r.mediaStatus(), MediaStatus::Seeking));
  // A successful one clears it.
  r.seekToResult = true;
  r.completeAtOnce = true;
  EXPECT_TRUE(r.seek(1000, SeekFlag::Default, [&](int64_t v) { got = v; }));
  EXPECT_FALSE(abi::test(r.mediaStatus(), MediaStatus::End));
}

TEST(FrameReaderSeek, SeekClearsTheFrameQueues) {
  LoadedReader l;
  TestFrameReader& r = l.reader;
  abi::VideoFrame frame(16, 16, abi::VideoFormat(abi::PixelFormat::yuv420p));
  r.priv().videoFrames_.push({frame, 0});
  EXPECT_EQ(r.take(static_cast<abi::VideoFrame*>(nullptr)), 1);
  r.completeAtOnce = true;
  EXPECT_TRUE(r.seek(1000, SeekFlag::Default));
  EXPECT_EQ(r.take(static_cast<abi::VideoFrame*>(nullptr)), 0);
}

}  // namespace
}  // namespace zel
