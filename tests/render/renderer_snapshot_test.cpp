// Snapshots: the request queue, the size rules, refused buffers, failed grabs and the presenter's
// file-writing answer with its events.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/mem_buffer.h"
#include "render/snapshot_event.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/media_tool.h"
#include "support/wait_until.h"
#include "tests/render/fake_video_renderer.h"

namespace zel {
namespace {

using namespace zel::test;
using abi::SnapshotRequest;
using abi::VideoFrame;

// Answers as they arrive; shared with the callback threads, which may outlive a failed test.
struct Answers {
  // When ok is false, request is only a default-made value, so a test must check ok before it
  // reads any field of it.
  struct Answer {
    int id;
    bool ok;
    SnapshotRequest request;
    double timestamp;
    std::thread::id thread;
  };
  std::mutex mutex;
  std::vector<Answer> list;
  void add(int id, const SnapshotRequest* r, double t) {
    std::lock_guard lock(mutex);
    // The request is copied out of the pointer here, and the calling thread's id is taken here
    // too, so the checks can run later on the test's own thread.
    list.push_back({id, r != nullptr, r ? *r : SnapshotRequest{}, t, std::this_thread::get_id()});
  }
  size_t size() {
    std::lock_guard lock(mutex);
    return list.size();
  }
  // Returns a copy, so the assertions run without the lock and a late callback can still add its
  // answer.
  std::vector<Answer> copy() {
    std::lock_guard lock(mutex);
    return list;
  }
};

// The lambda holds the shared_ptr by value, so the Answers object lives as long as the last
// callback does, even when an ASSERT has already left the test.
abi::VideoRenderer::SnapshotCallback answerTo(const std::shared_ptr<Answers>& answers, int id) {
  return [answers, id](const SnapshotRequest* r, double t) { answers->add(id, r, t); };
}

// A renderer that has already drawn one frame, so a following snapshot is served by the next
// redraw. The viewport is the left half of a 1000 x 500 surface, 0.5 * 1000 by 1 * 500, which
// gives the 500 x 500 that SizeRules expects for a viewport grab.
struct Shown {
  FakeVideoRenderer r;
  explicit Shown(int w = 1920, int h = 1080) {
    r.setSurfaceSize(1000, 500);
    r.setViewport(0, 0, 0.5f, 1);
    // 2.5 is the frame's timestamp; the failed grab test expects it back in the answer.
    r.process(hostFrame(2.5, w, h), nullptr);
    r.draw();
  }
};

// Ten requests wait at most: the eleventh pushes the first out, which is answered at once as failed (a
// request dropped unanswered left its caller waiting for ever); the others are served one per redraw.
TEST(RendererSnapshot, ElevenRequestsAnswerTheFirstAsFailedAndTheRestOnePerRedraw) {
  // A bare renderer instead of Shown: the test needs a queue that fills before any frame was
  // drawn.
  FakeVideoRenderer r;
  r.setSurfaceSize(64, 64);
  int updates = 0;
  r.onUpdate([&updates] { ++updates; });
  r.setAutoUpdate(false);
  auto answers = std::make_shared<Answers>();
  LogCapture log;
  for (int i = 0; i < 11; ++i) r.snapshot(nullptr, answerTo(answers, i));
  EXPECT_EQ(updates, 11);  // always, also without auto update
  ASSERT_TRUE(waitUntil([&] { return answers->size() == 1; }));
  EXPECT_EQ(log.containing("the oldest is answered as failed").size(), 1u);
  {
    const auto first = answers->copy().front();
    EXPECT_EQ(first.id, 0);
    EXPECT_FALSE(first.ok);
    // The first request is pushed out before process() has brought any frame, so its answer
    // carries -1 and not a frame time.
    EXPECT_EQ(first.timestamp, -1.0);
    EXPECT_NE(first.thread, std::this_thread::get_id());
  }
  r.process(hostFrame(1, 8, 8), nullptr);
  r.draw();  // nothing drawn before: served after it, with one more redraw asked for
  EXPECT_EQ(log.containing("will draw again for snapshot").size(), 1u);
  // Eleven updates came from the requests; the twelfth is the redraw asked for by the first draw.
  EXPECT_EQ(updates, 12);
  for (int i = 0; i < 10; ++i) {
    r.redraw();
    // One answer is the early failure and each redraw adds one, so after redraw i there are i + 2:
    // two after the first, eleven after the tenth. Waiting inside the loop shows that no redraw
    // serves more than it should.
    ASSERT_TRUE(waitUntil([&] { return answers->size() == static_cast<size_t>(i + 2); })) << i;
  }
  // The queue is empty by now; this redraw must add neither an answer nor a grab, which the counts
  // of 11 and 10 below confirm.
  r.redraw();
  std::vector<Answers::Answer> list = answers->copy();
  ASSERT_EQ(list.size(), 11u);
  // With the failed request 0 removed, list[i] belongs to request i + 1.
  list.erase(list.begin());
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(list[i].id, i + 1);
    EXPECT_TRUE(list[i].ok);
    EXPECT_EQ(list[i].timestamp, 1.0);
    EXPECT_NE(list[i].thread, std::this_thread::get_id());
  }
  const auto calls = r.calls();
  // Eleven requests but ten grabs: the one pushed out never reached the grab.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "grab"), 10);
}

TEST(RendererSnapshot, SizeRules) {
  // A wantW of 0 marks a request that must be refused. Two negative sizes form a ratio of the
  // frame: -1 and -2 give 1920 * 1/2 by 1080 * 1/2, or 960 x 540, with a stride of 960 * 4 = 3840.
  // With -1 and -100000 the width is 1920 / 100000, which rounds down to nothing.
  const struct {
    const char* what;
    int w, h, stride;
    bool pointMapLeftHalf;
    int wantW, wantH, wantStride;
    bool viewport;
  } cases[] = {
      {"frame size", 0, 0, 0, false, 1920, 1080, 7680, false},
      {"half by negative ratio", -1, -2, 0, false, 960, 540, 3840, false},
      {"one negative: the viewport as shown", -1, 0, 0, false, 500, 500, 2000, true},
      {"zero height takes the frame's", 100, 0, 0, false, 100, 1080, 400, false},
      {"point map part of the frame", 0, 0, 0, true, 960, 1080, 3840, false},
      {"stride kept", 64, 32, 512, false, 64, 32, 512, false},
      {"too wide", 20000, 10, 0, false, 0, 0, 0, false},
      {"ratio giving nothing", -1, -100000, 0, false, 0, 0, 0, false},
      {"stride below four bytes a pixel", 64, 32, 100, false, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    // Each case gets its own renderer, so the point map of one case can't change the size found in
    // the next.
    Shown s;
    if (c.pointMapLeftHalf) {
      // The region covers x from 0 to 0.5 at full height, so the default size becomes 960 x 1080
      // instead of the whole frame.
      const float video[4] = {0, 0, 0.5f, 1};
      s.r.setPointMap(video, nullptr, 2);
    }
    auto answers = std::make_shared<Answers>();
    SnapshotRequest request;
    request.width = c.w;
    request.height = c.h;
    request.stride = c.stride;
    // Set only to see that the answer hands the caller's own field back along with the sizes
    // filled in.
    request.flag = true;
    s.r.snapshot(&request, answerTo(answers, 0));
    s.r.redraw();
    ASSERT_TRUE(waitUntil([&] { return answers->size() == 1; })) << c.what;
    const auto a = answers->copy()[0];
    if (c.wantW == 0) {
      EXPECT_FALSE(a.ok) << c.what;
      continue;
    }
    ASSERT_TRUE(a.ok) << c.what;
    EXPECT_EQ(a.request.width, c.wantW) << c.what;
    EXPECT_EQ(a.request.height, c.wantH) << c.what;
    EXPECT_EQ(a.request.stride, c.wantStride) << c.what;
    EXPECT_EQ(a.request.format, abi::PixelFormat::rgba) << c.what;
    EXPECT_TRUE(a.request.flag) << c.what;
    ASSERT_TRUE(a.request.data) << c.what;
    // The buffer follows the stride and not the width: the "stride kept" case has 64 * 4 = 256
    // bytes of pixels a row but needs 512 * 32 = 16384 bytes.
    EXPECT_EQ(a.request.data->size(), static_cast<size_t>(c.wantStride) * c.wantH) << c.what;
    EXPECT_EQ(a.request.data->constData()[0], 0x7F) << c.what;
    EXPECT_EQ(s.r.grabViewport.load(), c.viewport) << c.what;
  }
}

TEST(RendererSnapshot, CallerBuffersTooSmallAreNeverWritten) {
  // The frame is 64 x 32 with four bytes a pixel, so a buffer needs rows of 256 bytes and 32 of
  // them. The refused cases miss by one row, by one byte of stride, and by asking for a stride of
  // 512 in a buffer whose rows hold 256.
  const struct {
    int stride;
    int64_t bufferStride, rows;
    bool ok;
  } cases[] = {{256, 256, 32, true}, {256, 256, 31, false}, {0, 255, 32, false}, {512, 256, 32, false}};
  for (const auto& c : cases) {
    Shown s(64, 32);
    auto answers = std::make_shared<Answers>();
    SnapshotRequest request;
    request.stride = c.stride;
    auto buffer = MemBuffer2D::create(c.bufferStride, c.rows);
    // Starting from zeros lets the first byte tell afterwards whether a grab wrote here: still 0
    // when refused, 0x7F when served.
    std::memset(buffer->data(), 0, buffer->size());
    request.data = buffer;
    s.r.snapshot(&request, answerTo(answers, 0));
    s.r.redraw();
    ASSERT_TRUE(waitUntil([&] { return answers->size() == 1; }));
    EXPECT_EQ(answers->copy()[0].ok, c.ok) << c.stride << " " << c.rows;
    EXPECT_EQ(buffer->constData()[0], c.ok ? 0x7F : 0) << c.stride << " " << c.rows;
    if (c.ok) {
      // Compares pointers: the answer must carry the caller's own buffer, not a new one with the
      // same content.
      EXPECT_EQ(answers->copy()[0].request.data, buffer);
    }
  }
}

TEST(RendererSnapshot, FailedGrabIsAnsweredOffTheRenderThread) {
  Shown s(16, 16);
  s.r.grabSucceeds = false;
  auto answers = std::make_shared<Answers>();
  LogCapture log;
  s.r.snapshot(nullptr, answerTo(answers, 0));
  s.r.redraw();
  ASSERT_TRUE(waitUntil([&] { return answers->size() == 1; }));
  const auto a = answers->copy()[0];
  EXPECT_FALSE(a.ok);
  // The test thread calls redraw() itself and so plays the render thread; the answer must come
  // from another one.
  EXPECT_NE(a.thread, std::this_thread::get_id());
  EXPECT_EQ(a.timestamp, 2.5);
  EXPECT_EQ(log.containing("snapshot failed @").size(), 1u);
}

// Failed and grabbed requests mixed: each answered once, in the order served, one callback at a time.
TEST(RendererSnapshot, FailedAndGrabbedAnswersKeepTheirOrder) {
  Shown s(16, 16);
  auto answers = std::make_shared<Answers>();
  // The number of callbacks now inside their body. It is shared like the answers because the
  // callbacks may run on after the test has returned.
  auto running = std::make_shared<std::atomic<int>>(0);
  auto overlapped = std::make_shared<std::atomic<bool>>(false);
  // Failures and grabs stand both alone and in pairs, so each kind follows the other and itself.
  // Eight requests stay under the limit of ten, so none is pushed out of the queue.
  const bool fails[] = {true, false, true, true, false, false, true, false};
  constexpr int kCount = static_cast<int>(sizeof fails / sizeof fails[0]);
  for (int i = 0; i < kCount; ++i) {
    SnapshotRequest request;
    request.width = fails[i] ? 20000 : 0;  // beyond the largest side: refused
    s.r.snapshot(&request, [answers, running, overlapped, i](const SnapshotRequest* r, double t) {
      // fetch_add returns the count before this callback entered; anything but 0 means another one
      // was still running.
      if (running->fetch_add(1) != 0) *overlapped = true;
      // Gives another callback the chance to enter while this one is counted, which makes an
      // overlap easier to catch.
      std::this_thread::yield();
      answers->add(i, r, t);
      running->fetch_sub(1);
    });
  }
  for (int i = 0; i < kCount; ++i) s.r.redraw();
  ASSERT_TRUE(waitUntil([&] { return answers->size() == static_cast<size_t>(kCount); }));
  s.r.redraw();  // nothing left to answer
  const auto list = answers->copy();
  ASSERT_EQ(list.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(list[i].id, i);
    EXPECT_EQ(list[i].ok, !fails[i]) << i;
    EXPECT_NE(list[i].thread, std::this_thread::get_id()) << i;
  }
  EXPECT_FALSE(overlapped->load());
}

TEST(RendererSnapshot, ThrowingCallbackIsLoggedOnItsThread) {
  Shown s(16, 16);
  LogCapture log;
  // An exception that left a std::thread's function would end the process through std::terminate,
  // so the test reaching its end is part of what is checked.
  s.r.snapshot(nullptr, [](const SnapshotRequest*, double) { throw std::runtime_error("disk full"); });
  s.r.redraw();
  // This callback records nothing, so the log line is the only sign that it ran, and the wait is
  // on the log.
  EXPECT_TRUE(waitUntil([&] { return !log.containing("snapshot callback failed: disk full").empty(); }));
}

// ---- the presenter's answer ------------------------------------------------------------------------------

struct Events {
  // Guards both list and pathCalls, which are changed from the callbacks and read by the test.
  std::mutex mutex;
  std::vector<abi::MediaEvent> list;
  int pathCalls = 0;
  size_t size() {
    std::lock_guard lock(mutex);
    return list.size();
  }
};

TEST(RendererSnapshot, SavingAnswerReportsEveryOutcomeAsAnEvent) {
  // Files are written through FFmpeg's byte IO (and encoded by FFmpeg): those cases need the Linux build.
  const std::string dir = mediaToolsAvailable() ? fixtureDirectory() : std::string("zel-no-such-dir");
  const struct {
    const char* what;
    bool grab;
    std::string path;
    int64_t error;  // 1: any non-zero
    // Compared as a prefix, since the text after "encode snapshot error: " is not fixed; an empty
    // one means that the event's detail must be empty.
    std::string detail;
    size_t fileBytes;  // 0: no file; 1: an encoded file of the requested size
  } cases[] = {
      {"grab failed", false, dir + "/never.rgba", -1, "capture error", 0},
      {"empty path writes nothing", true, "", 0, "", 0},
      {"raw planes written", true, dir + "/shot.rgba", 0, dir + "/shot.rgba", 32 * 4 * 24},
      {"encoded", true, dir + "/shot.png", 0, dir + "/shot.png", 1},
      {"cannot be written", true, dir + "/missing/dir/shot.rgba", 1, "encode snapshot error: ", 0},
  };
  for (const auto& c : cases) {
    // The frame is 64 x 48 and the request 32 x 24, so a file written at the frame's size would
    // not pass. The raw file holds 32 * 4 * 24 = 3072 bytes.
    Shown s(64, 48);
    s.r.grabSucceeds = c.grab;
    auto events = std::make_shared<Events>();
    const std::string path = c.path;
    // The first function names the file, or returns an empty string for none; the second receives
    // the event that reports the outcome.
    auto callback = snapshotSavingCallback(
        [events, path](const SnapshotRequest*, double) {
          std::lock_guard lock(events->mutex);
          ++events->pathCalls;
          return path;
        },
        [events](const abi::MediaEvent& e) {
          std::lock_guard lock(events->mutex);
          events->list.push_back(e);
        });
    SnapshotRequest request;
    request.width = 32;
    request.height = 24;
    LogCapture log;
    s.r.snapshot(&request, callback);
    s.r.redraw();
    ASSERT_TRUE(waitUntil([&] { return events->size() == 1; })) << c.what;
    // Held to the end of the iteration because e refers into the list, and another push_back could
    // move its elements.
    std::lock_guard lock(events->mutex);
    const abi::MediaEvent& e = events->list[0];
    // Comes after the wait: even where no file can be written, the one event must still arrive.
    if (c.fileBytes > 0 && !mediaToolsAvailable()) continue;
    if (c.fileBytes == 1 && !log.containing("no frame writer in this build").empty()) continue;
    EXPECT_EQ(events->pathCalls, 1) << c.what;
    EXPECT_EQ(e.category, "snapshot") << c.what;
    if (c.error == 1) {
      EXPECT_NE(e.error, 0) << c.what;
    } else {
      EXPECT_EQ(e.error, c.error) << c.what;
    }
    EXPECT_EQ(e.detail.substr(0, c.detail.size()), c.detail) << c.what;
    // The prefix comparison above passes for any text when the expected detail is empty, so that
    // case needs its own check.
    if (c.detail.empty()) {
      EXPECT_TRUE(e.detail.empty()) << c.what;
    }
    if (c.fileBytes == 1) {
      // The size of an encoded file is not known beforehand, so the dimensions are read back
      // instead of counting bytes.
      const ProbedStream probed = probeVideo(c.path);
      EXPECT_EQ(probed.fields.count("width") ? probed.fields.at("width") : "", "32");
      EXPECT_EQ(probed.fields.count("height") ? probed.fields.at("height") : "", "24");
      continue;
    }
    std::FILE* f = c.path.empty() ? nullptr : std::fopen(c.path.c_str(), "rb");
    EXPECT_EQ(f != nullptr, c.fileBytes > 0) << c.what;
    if (!f) continue;
    // One byte more than expected, so a file that is too long shows up as well: a raw file with
    // extra bytes would read as 3073 and not 3072.
    std::vector<uint8_t> bytes(c.fileBytes + 1);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), c.fileBytes) << c.what;
    EXPECT_EQ(bytes[0], 0x7F) << c.what;
    std::fclose(f);
  }
}

// The process exits while a snapshot is being written (encoded to PNG through the writer): the statics
// exit destroys must not be what the snapshot thread still uses, so the child exits with 0 and no
// sanitizer report. Neighbours: the raw-plane write, and an exit just before the answer thread starts.
TEST(RendererSnapshot, ExitWhileASnapshotIsSavedIsClean) {
  if (!mediaToolsAvailable()) GTEST_SKIP() << "files are encoded through FFmpeg only in the Linux build";
  for (const char* extension : {"png", "rgba"}) {
    // "saving" exits once the path has been asked for, "requested" directly after the redraw
    // without waiting for the answer thread.
    for (const char* when : {"saving", "requested"}) {
      const std::string path = fixtureDirectory() + "/exit_snapshot." + extension;
      const ChildResult r = runTestInChild("RendererSnapshotChild.DISABLED_ExitsWhileSaving",
                                           {{"ZEL_TEST_SNAPSHOT_PATH", path}, {"ZEL_TEST_SNAPSHOT_EXIT", when}});
      // Exit code 0 alone could also come from a child that matched no test; this value shows that
      // it got as far as its exit.
      EXPECT_EQ(childValue(r.output, "exiting"), when) << extension << " " << when << "\n" << r.output;
      EXPECT_EQ(r.exitCode, 0) << extension << " " << when << "\n" << r.output;
      EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << extension << " " << when << "\n" << r.output;
    }
  }
}

// The DISABLED_ prefix keeps this out of ordinary runs, where its std::exit would end the whole
// test program; the test above starts it by name with both variables set.
TEST(RendererSnapshotChild, DISABLED_ExitsWhileSaving) {
  const char* path = std::getenv("ZEL_TEST_SNAPSHOT_PATH");
  const char* when = std::getenv("ZEL_TEST_SNAPSHOT_EXIT");
  ASSERT_TRUE(path && when);
  // Never destroyed (the answer thread may still use it while exit runs), but reachable.
  static Shown* s = new Shown(1920, 1080);
  auto saving = std::make_shared<std::atomic<bool>>(false);
  const std::string target = path;
  auto callback = snapshotSavingCallback(
      [saving, target](const SnapshotRequest*, double) {
        // The file can be written only after this function has returned its path, so once the flag
        // is seen the save is just beginning.
        saving->store(true);
        return target;
      },
      [](const abi::MediaEvent&) {});
  SnapshotRequest request;
  request.width = 1920;
  request.height = 1080;
  s->r.snapshot(&request, callback);
  s->r.redraw();
  if (std::string(when) == "saving") {
    ASSERT_TRUE(waitUntil([&] { return saving->load(); }));
  }
  // Must come before the exit, after which nothing more of this test runs.
  printChildValue("exiting", when);
  // Runs the static destructors and exit handlers while the snapshot thread may still be working,
  // which is the situation under test.
  std::exit(0);
}

}  // namespace
}  // namespace zel
