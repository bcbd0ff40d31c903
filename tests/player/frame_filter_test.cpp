// The controller's filter parts: pad labels to tracks, the filter step with a scripted "AVFilter"
// processor (in a child process, as it replaces the real one), the application callback loop, and the real
// libavfilter graph on Linux.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/key_text.h"
#include "core/platform/platform.h"
#include "player/frame_filter.h"
#include "support/child_process.h"
#include "support/fresh_registries.h"
#include "support/log_capture.h"
#include "support/watchdog.h"
#include "tests/player/fake_avfilter.h"
#include "zel/audio_frame.h"
#include "zel/global_option.h"
#include "zel/video_frame.h"

namespace {

using zel::abi::AudioFrame;
using zel::FrameFilter;
using zel::abi::LogLevel;
using zel::abi::PixelFormat;
using zel::abi::VideoFormat;
using zel::abi::VideoFrame;
using zel::test::fakeAVFilter;
using zel::test::LogCapture;

constexpr const char* kNotInPads = "not in graph pads";

// Each call makes a new frame. A copy keeps the id of its source, so the tests filter a copy and
// compare id() with the source to tell an untouched frame from one that was replaced.
VideoFrame grayFrame(int w, int h, double ts) {
  int strides[1] = {0};
  VideoFrame f(w, h, VideoFormat(PixelFormat::gray), strides);
  std::memset(f.buffer(0)->data(), 100, f.buffer(0)->size());
  f.setTimestamp(ts);
  return f;
}

// What reached the hook.
template <typename T>
struct Handed {
  // frames and tracks grow together: index i of both belongs to the same hook call.
  std::vector<T> frames;
  std::vector<int> tracks;
  // The hook keeps a pointer to this object, so the object must stay in place while frames are
  // filtered. It appends without a lock; the tests with a decoder thread count with an atomic
  // instead.
  typename FrameFilter<T>::Hook hook() {
    return [this](T& f, int t) {
      frames.push_back(f);
      tracks.push_back(t);
    };
  }
};

// ---- pad labels ----------------------------------------------------------------------------------------

struct TrackCase {
  const char* text;
  std::set<int> tracks;
};

// The number that ends a label is the track: "v3" gives 3, "a[6" gives 6, while "3a" gives none.
// "in" stands for track 0 and "out" for nothing. 1024 is the highest number accepted, and digits
// too long for an int are dropped rather than wrapped.
TEST(FilterTracks, PadLabelsNameTracks) {
  const TrackCase cases[] = {
      {"", {}},
      {"scale=320:240", {}},
      {"[in]scale=320:240", {0}},
      {"[in]null[out]", {0}},
      {"[1][2]overlay", {1, 2}},
      {"[0][1]overlay", {0, 1}},
      {"[a]null", {}},
      {"[2000]null", {}},
      {"[1024]null", {1024}},
      {"[1025]null", {}},
      {"[v3]null", {3}},
      {"[007]null", {7}},
      {"[3a]null", {}},
      {"[]null", {}},
      {"[99999999999999999999999]null", {}},
      {"[1]null[", {1}},            // an unmatched "[" ends the scan
      {"[1]null[2", {1}},
      {"[5", {}},
      {"null]x[4]", {4}},           // a "]" before any "[" is plain text
      {"[a[6]null[7]", {6, 7}},     // the label runs from the first "[" to the next "]"
      {"[in][in]overlay", {0}},
  };
  for (const TrackCase& c : cases) EXPECT_EQ(zel::parseFilterTracks(c.text), c.tracks) << c.text;
}

// A new text replaces the track set instead of adding to it: {1, 2} becomes {0}, and the empty
// text leaves no tracks.
TEST(FilterTracks, SetTextRebuildsTheTrackSet) {
  FrameFilter<VideoFrame> part;
  part.setText("[1][2]overlay");
  EXPECT_EQ(part.tracks(), (std::set<int>{1, 2}));
  part.setText("[in]null");
  EXPECT_EQ(part.tracks(), (std::set<int>{0}));
  EXPECT_EQ(part.text(), "[in]null");
  part.setText("");
  EXPECT_TRUE(part.tracks().empty());
}

// ---- the callback loop (no filter text: no processor) --------------------------------------------------

TEST(FrameFilterCallback, WithoutCallbackTheFrameGoesOnOnce) {
  FrameFilter<VideoFrame> part;
  Handed<VideoFrame> handed;
  // Kept apart from the frame passed in, because callbacks and hooks get a non-const reference and
  // may replace what it holds.
  const VideoFrame in = grayFrame(8, 8, 1.0);
  VideoFrame frame = in;
  part.filter(frame, 2, 5, handed.hook());
  ASSERT_EQ(handed.frames.size(), 1u);
  EXPECT_EQ(handed.frames[0].id(), in.id());
  EXPECT_EQ(handed.tracks[0], 2);  // no processor: outTrack is not used
  EXPECT_FALSE(part.hasProcessor());
}

// Scripted answers of the application callback, one per call; what it was called with.
struct ScriptedCallback {
  // Calls past the end of the list answer 0, which ends the asking.
  std::vector<int> answers;
  // -1 matches no call, so no frame is replaced.
  int fillOnCall = -1;  // the call (0-based) on which an empty frame is replaced by a frame of its own
  VideoFrame own = grayFrame(4, 4, 9.0);
  std::vector<bool> calledValid;
  std::vector<int> calledTracks;
  FrameFilter<VideoFrame>::Callback callback() {
    return [this](VideoFrame& f, int t) {
      // The number of calls recorded so far is the index of this one, so it must be read before
      // the push_back below.
      const int call = static_cast<int>(calledValid.size());
      calledValid.push_back(f.isValid());
      calledTracks.push_back(t);
      // Assigned after validity was recorded, so calledValid tells what the filter passed in and
      // not what the callback left behind.
      if (call == fillOnCall) f = own;
      return call < static_cast<int>(answers.size()) ? answers[call] : 0;
    };
  }
};

// A positive answer hands the frame on and asks again with an empty one; zero or less hands on
// what is in hand and stops. With answers {1, 1, 0} and a fill on call 1: call 0 hands on the
// input, call 1 gets an empty frame, fills it and hands on its own, and call 2 leaves its frame
// empty, which still goes to the hook. That gives the kinds 0, 1, 2.
TEST(FrameFilterCallback, PositiveAnswersHandOnAndAskAgain) {
  struct Case {
    const char* name;
    std::vector<int> answers;
    int fillOnCall;
    std::vector<bool> calledValid;   // the frame of each call
    std::vector<int> handedKinds;    // 0 input, 1 the callback's own frame, 2 empty
  };
  const Case cases[] = {
      {"zero keeps it in hand", {0}, -1, {true}, {0}},
      {"negative like zero", {-7}, -1, {true}, {0}},
      {"one then zero", {1, 0}, -1, {true, false}, {0, 2}},
      {"second call fills the empty frame", {1, 0}, 1, {true, false}, {0, 1}},
      {"filled and handed on by a positive answer", {1, 1, 0}, 1, {true, false, false}, {0, 1, 2}},
      {"large answers count as positive", {42, 0}, -1, {true, false}, {0, 2}},
      // A callback answering 1 forever is asked once with the empty frame, which then goes on.
      {"always positive ends", {1, 1, 1, 1, 1, 1}, -1, {true, false}, {0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameFilter<VideoFrame> part;
    ScriptedCallback script;
    script.answers = c.answers;
    script.fillOnCall = c.fillOnCall;
    part.setCallback(script.callback());
    Handed<VideoFrame> handed;
    const VideoFrame in = grayFrame(8, 8, 1.0);
    VideoFrame frame = in;
    part.filter(frame, 1, -1, handed.hook());
    EXPECT_EQ(script.calledValid, c.calledValid);
    for (int t : script.calledTracks) EXPECT_EQ(t, 1);
    // Must stop the test on a mismatch, since the loop below indexes frames and tracks by the
    // expected count.
    ASSERT_EQ(handed.frames.size(), c.handedKinds.size());
    for (size_t i = 0; i < c.handedKinds.size(); ++i) {
      const VideoFrame& f = handed.frames[i];
      EXPECT_EQ(handed.tracks[i], 1);
      switch (c.handedKinds[i]) {
        case 0: EXPECT_EQ(f.id(), in.id()) << i; break;
        case 1: EXPECT_EQ(f.id(), script.own.id()) << i; break;
        default: EXPECT_FALSE(f.isValid()) << i; break;
      }
    }
  }
}

// Unlike filter, this does not loop: the callback answers 1, which filter would take as a request
// to be asked again, yet the count stays at 1. The empty frame is passed to the callback as it is.
TEST(FrameFilterCallback, CallFrameCallbackCallsOnceAndIgnoresTheAnswer) {
  FrameFilter<VideoFrame> part;
  VideoFrame none;
  part.callFrameCallback(none, 0);  // no callback: nothing happens
  int calls = 0;
  part.setCallback([&](VideoFrame&, int t) {
    ++calls;
    EXPECT_EQ(t, 4);
    return 1;
  });
  part.callFrameCallback(none, 4);
  EXPECT_EQ(calls, 1);
  part.setCallback({});
  part.callFrameCallback(none, 4);
  EXPECT_EQ(calls, 1);
}

// One thread filters 2000 frames while the test thread keeps clearing and replacing the callback.
// Whichever setting a frame meets, it is handed on at least once: without a callback or with
// answer 0 once, with answer 1 twice, the second time empty. The total therefore has a lower bound
// but no exact value.
TEST(FrameFilterCallback, ReplacingTheCallbackWhileFramesFlowIsSafe) {
  FrameFilter<AudioFrame> part;
  std::atomic<bool> done{false};
  std::atomic<int> handedOn{0};
  std::thread decoder([&] {
    for (int i = 0; i < 2000; ++i) {
      AudioFrame f = zel::test::fakeFilterOutput<AudioFrame>(i * 0.01);
      part.filter(f, 0, -1, [&](AudioFrame&, int) { ++handedOn; });
    }
    done = true;
  });
  int generation = 0;
  while (!done) {
    // A fresh constant per round, captured by value, so each callback keeps its own answer while
    // generation moves on in this thread.
    const int mine = ++generation;
    if (mine % 3 == 0)
      part.setCallback({});
    else
      part.setCallback([mine](AudioFrame&, int) { return mine % 2; });
  }
  decoder.join();
  EXPECT_GE(handedOn.load(), 2000);
}

// A callback that clears or replaces the callback from inside itself: the call returns (in a child, as a
// self-wait would hold the program), the callback stays alive until it returns, and the next frame meets
// the new callback only.
TEST(FrameFilterCallback, ChangedFromInsideItselfInAChild) {
  // The DISABLED_ prefix keeps the child's test out of a normal run of this program; it is started
  // by name from here.
  const zel::test::ChildResult r = zel::test::runTestInChild("FrameFilterSelfChangeChild.DISABLED_*", {});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // GoogleTest prints this in its closing summary, so finding it shows that the child got to the
  // end of its run and did not just leave early with code 0.
  EXPECT_NE(r.output.find("[  PASSED  ]"), std::string::npos) << r.output;
}

TEST(FrameFilterSelfChangeChild, DISABLED_ClearOrReplace) {
  // A callback change that waited for its own call to finish would never return, hence the time
  // limit.
  zel::test::Watchdog watchdog(std::chrono::seconds(60), "changing the frame callback inside itself");
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replace" : "clear");
    FrameFilter<VideoFrame> part;
    int oldCalls = 0, newCalls = 0;
    bool aliveAfterSet = false;
    auto captured = std::make_shared<int>(7);
    // Taken before the pointer is moved into the callback. From then on the callback holds the
    // sole ownership, so watch expires when the last copy of the callback is destroyed.
    std::weak_ptr<int> watch = captured;
    part.setCallback([&, captured = std::move(captured)](VideoFrame&, int) {
      ++oldCalls;
      if (replace)
        part.setCallback([&](VideoFrame&, int) {
          // newCalls refers to the test's variable, not to something inside the outer callback, so
          // the reference still holds after the outer callback is gone.
          ++newCalls;
          return 0;
        });
      else
        part.setCallback({});
      // Reads a capture after setCallback has returned. Had that call destroyed the running
      // callback, its captures would be gone here.
      aliveAfterSet = *captured == 7 && !watch.expired();
      return 0;
    });
    Handed<VideoFrame> handed;
    // The first frame runs the old callback, which changes the setting; the second meets the new
    // callback or none. Both frames are handed on either way.
    for (int i = 0; i < 2; ++i) {
      VideoFrame frame = grayFrame(8, 8, i);
      part.filter(frame, 0, -1, handed.hook());
    }
    EXPECT_EQ(oldCalls, 1);
    EXPECT_EQ(newCalls, replace ? 1 : 0);
    EXPECT_TRUE(aliveAfterSet);
    EXPECT_TRUE(watch.expired());  // the old callback went once its call returned
    EXPECT_EQ(handed.frames.size(), 2u);
  }
}

// ---- the filter step with the scripted processor (child process) ---------------------------------------

TEST(FrameFilterSteps, CasesRunInAChild) {
  // All the cases share one child. The scripted processor stays out of this process, where the
  // libavfilter test at the end needs the real one.
  const zel::test::ChildResult r = zel::test::runTestInChild("FrameFilterChild.DISABLED_*", {});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ]"), std::string::npos) << r.output;
}

// The cases share the fake's state within the child. The pushed tracks are cleared before each
// case, but the alive and made counters are not: a case that expects alive to be 1 relies on
// earlier processors having gone with their FrameFilter, and made is compared with an earlier
// reading.
class FrameFilterChild : public testing::Test {
 protected:
  static void SetUpTestSuite() { zel::test::installFakeAVFilter(); }
  void SetUp() override {
    std::lock_guard<std::mutex> lock(fakeAVFilter().mutex);
    fakeAVFilter().pushedTracks.clear();
  }
  // The option is global to the process; left on, it would let refused frames pass in the cases
  // that follow.
  void TearDown() override { setIgnoreErrors(false); }
  static void setIgnoreErrors(bool on) {
    zel::abi::SetGlobalOption(zel::key::kAvfilterIgnoreErrors.text.data(), int32_t{on ? 1 : 0});
  }
};

// With a single track in the text, frames of other tracks are dropped before the processor and
// without a warning. The fake's output is 16 wide for an 8 wide input, which tells it from a frame
// passed through.
TEST_F(FrameFilterChild, DISABLED_OneTrackDropsOthersSilently) {
  LogCapture log;
  FrameFilter<VideoFrame> part;
  part.setText("[1]null");
  Handed<VideoFrame> handed;
  for (int i = 0; i < 3; ++i) {
    VideoFrame f = grayFrame(8, 8, i);
    part.filter(f, 0, -1, handed.hook());
  }
  EXPECT_TRUE(handed.frames.empty());
  EXPECT_TRUE(fakeAVFilter().pushes().empty());
  EXPECT_TRUE(log.containing(kNotInPads).empty());
  VideoFrame f = grayFrame(8, 8, 3);
  part.filter(f, 1, -1, handed.hook());
  ASSERT_EQ(handed.frames.size(), 1u);
  EXPECT_EQ(handed.tracks[0], 1);
  EXPECT_EQ(handed.frames[0].width(), 16);  // the processor's output
  EXPECT_EQ(fakeAVFilter().pushes(), std::vector<int>{1});
}

// With several tracks in the text a dropped frame does warn, but once per text: tracks 0, 0 and 3
// give a single line that names track 0, the first one dropped. The later text has the same labels
// and still warns anew, for track 5.
TEST_F(FrameFilterChild, DISABLED_SeveralTracksWarnOnceUntilTheTextChanges) {
  LogCapture log;
  FrameFilter<VideoFrame> part;
  part.setText("[1][2]overlay");
  Handed<VideoFrame> handed;
  for (int track : {0, 0, 3}) {
    VideoFrame f = grayFrame(8, 8, 0);
    part.filter(f, track, -1, handed.hook());
  }
  EXPECT_TRUE(handed.frames.empty());
  const auto warnings = log.containing(kNotInPads);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].first, LogLevel::Warning);
  EXPECT_EQ(warnings[0].second, "avfilter: track 0 not in graph pads, extra tracks are not presented\n");
  for (int track : {1, 2}) {
    VideoFrame f = grayFrame(8, 8, 0);
    part.filter(f, track, -1, handed.hook());
  }
  EXPECT_EQ(fakeAVFilter().pushes(), (std::vector<int>{1, 2}));
  EXPECT_EQ(handed.tracks, (std::vector<int>{1, 2}));
  part.setText("[1][2]overlay=x=1");  // a new text warns again
  VideoFrame f = grayFrame(8, 8, 0);
  part.filter(f, 5, -1, handed.hook());
  EXPECT_EQ(log.containing(kNotInPads).size(), 2u);
  EXPECT_EQ(log.containing("track 5 not in graph pads").size(), 1u);
}

TEST_F(FrameFilterChild, DISABLED_EmptyTextDestroysTheProcessorAtTheNextFrame) {
  FrameFilter<VideoFrame> part;
  Handed<VideoFrame> handed;
  part.setText("null");
  VideoFrame f = grayFrame(8, 8, 0);
  part.filter(f, 0, -1, handed.hook());
  EXPECT_TRUE(part.hasProcessor());
  EXPECT_EQ(fakeAVFilter().alive.load(), 1);
  ASSERT_EQ(handed.frames.size(), 1u);
  // A different id means that the processor made this frame.
  EXPECT_NE(handed.frames[0].id(), f.id());
  part.setText("");
  EXPECT_EQ(fakeAVFilter().alive.load(), 1);  // reconfigured by the next frame, not by setText
  // The first of these frames triggers the removal of the processor and itself passes unfiltered;
  // the second finds none. The outTrack of 3 is ignored for both, so they stay on track 0.
  for (int i = 1; i < 3; ++i) {
    const VideoFrame in = grayFrame(8, 8, i);
    VideoFrame g = in;
    part.filter(g, 0, 3, handed.hook());
    EXPECT_EQ(handed.frames.back().id(), in.id());
    EXPECT_EQ(handed.tracks.back(), 0);
  }
  EXPECT_FALSE(part.hasProcessor());
  EXPECT_EQ(fakeAVFilter().alive.load(), 0);
}

TEST_F(FrameFilterChild, DISABLED_OutTrackOnlyWithAProcessor) {
  FrameFilter<VideoFrame> part;
  Handed<VideoFrame> handed;
  // A text without labels has an empty track set, which lets track 1 in rather than shutting it
  // out. The fake answers this graph with two frames per input, 0.5 s apart.
  part.setText("double");
  VideoFrame f = grayFrame(8, 8, 1.0);
  part.filter(f, 1, 3, handed.hook());
  ASSERT_EQ(handed.frames.size(), 2u);
  EXPECT_EQ(handed.tracks, (std::vector<int>{3, 3}));
  EXPECT_DOUBLE_EQ(handed.frames[0].timestamp(), 1.0);
  EXPECT_DOUBLE_EQ(handed.frames[1].timestamp(), 1.5);
  VideoFrame g = grayFrame(8, 8, 2.0);
  part.filter(g, 1, -1, handed.hook());  // a negative outTrack keeps the frame's track
  EXPECT_EQ(handed.tracks.back(), 1);
  part.setText("");
  VideoFrame h = grayFrame(8, 8, 3.0);
  part.filter(h, 1, 3, handed.hook());
  EXPECT_EQ(handed.tracks.back(), 1);
  EXPECT_EQ(handed.frames.back().id(), h.id());
}

// Ignoring errors lets the untouched input through when the graph fails or holds the frame,
// provided the text names at most one track. With "[1][2]fail" the frame is dropped even then. The
// "null" row shows that an accepted frame needs no such option.
TEST_F(FrameFilterChild, DISABLED_IgnoreErrorsDecidesWhetherRefusedFramesPass) {
  struct Case {
    const char* graph;
    bool ignoreErrors;
    bool passes;
  };
  const Case cases[] = {
      {"fail", false, false},         {"fail", true, true},         {"hold", false, false},
      {"hold", true, true},           {"[1][2]fail", true, false},  {"[1]fail", true, true},
      {"[1][2]hold", true, false},    {"null", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.graph) + (c.ignoreErrors ? " ignoring errors" : ""));
    setIgnoreErrors(c.ignoreErrors);
    FrameFilter<VideoFrame> part;
    part.setText(c.graph);
    Handed<VideoFrame> handed;
    const VideoFrame in = grayFrame(8, 8, 0);
    VideoFrame f = in;
    part.filter(f, 1, 4, handed.hook());
    ASSERT_EQ(handed.frames.size(), c.passes ? 1u : 0u);
    // Nothing was handed on, so there is no element 0 to look at.
    if (!c.passes) continue;
    EXPECT_EQ(handed.tracks[0], 4);  // a processor exists, refused or not
    if (std::string(c.graph) != "null") {
      EXPECT_EQ(handed.frames[0].id(), in.id());
    }
  }
}

TEST_F(FrameFilterChild, DISABLED_TextsReachTheProcessorAsProperties) {
  FrameFilter<VideoFrame> part;
  Handed<VideoFrame> handed;
  part.setText("null");
  // The result tells whether the text changed: true for a new device, false when the same one is
  // set again.
  EXPECT_TRUE(part.setDevice("vaapi=va:/dev/dri/renderD128"));
  EXPECT_FALSE(part.setDevice("vaapi=va:/dev/dri/renderD128"));
  VideoFrame f = grayFrame(8, 8, 0);
  part.filter(f, 0, -1, handed.hook());
  {
    // Graph and device are read under the fake's mutex. The block releases it before the next
    // filter call, which reaches the fake again on this same thread.
    std::lock_guard<std::mutex> lock(fakeAVFilter().mutex);
    EXPECT_EQ(fakeAVFilter().lastGraph, "null");
    EXPECT_EQ(fakeAVFilter().lastDevice, "vaapi=va:/dev/dri/renderD128");
  }
  const int made = fakeAVFilter().made.load();
  part.setText("double");  // the processor is kept and reconfigured
  VideoFrame g = grayFrame(8, 8, 0);
  part.filter(g, 0, -1, handed.hook());
  EXPECT_EQ(fakeAVFilter().made.load(), made);
  // One frame from "null" and two from "double", so the processor that was kept did take on the
  // new text.
  EXPECT_EQ(handed.frames.size(), 3u);
}

// Track 0 is not among the labels and is dropped. Track 2 alone is enough for output, as the fake
// does not wait for the other input, and "double" in the text yields two frames, both on outTrack
// 7.
TEST_F(FrameFilterChild, DISABLED_AudioPartFiltersLikeVideo) {
  FrameFilter<AudioFrame> part;
  Handed<AudioFrame> handed;
  part.setText("[1][2]amix,double");
  AudioFrame a = zel::test::fakeFilterOutput<AudioFrame>(0.25);
  part.filter(a, 0, 7, handed.hook());
  EXPECT_TRUE(handed.frames.empty());
  part.filter(a, 2, 7, handed.hook());
  EXPECT_EQ(handed.tracks, (std::vector<int>{7, 7}));
  EXPECT_EQ(fakeAVFilter().pushes(), std::vector<int>{2});
}

// Frames alternate between tracks 0 and 1 while the test thread changes text, device and callback.
// How many get through depends on timing, since "[1]null" drops track 0 and "double" gives two
// frames for one, so the check asks just for more than none.
TEST_F(FrameFilterChild, DISABLED_ConfigurationWhileFramesFlowIsSafe) {
  FrameFilter<VideoFrame> part;
  std::atomic<bool> done{false};
  std::atomic<int> handedOn{0};
  std::thread decoder([&] {
    for (int i = 0; i < 1000; ++i) {
      VideoFrame f = grayFrame(8, 8, i * 0.04);
      part.filter(f, i % 2, 3, [&](VideoFrame&, int) { ++handedOn; });
    }
    done = true;
  });
  const char* texts[] = {"double", "", "[1]null", "null", "[0][1]overlay"};
  // The text repeats after 5 rounds, the device after 2 and the callback after 3, so the same
  // combination returns after 30.
  for (int i = 0; !done; ++i) {
    part.setText(texts[i % 5]);
    part.setDevice(i % 2 ? "cuda" : "");
    // The explicit Callback() gives both branches a common type; the lambda converts to it.
    part.setCallback(i % 3 ? FrameFilter<VideoFrame>::Callback() : [](VideoFrame&, int) { return 0; });
  }
  decoder.join();
  EXPECT_GT(handedOn.load(), 0);
}

// With no factory registered for video frames the text stays set but no processor can be made. The
// frame then goes on as it came, on its own track 1 and not on outTrack 3.
TEST_F(FrameFilterChild, DISABLED_WithoutAProcessorFramesPassUnfiltered) {
  zel::test::withoutRegisteredFactories<VideoFrame>();
  FrameFilter<VideoFrame> part;
  Handed<VideoFrame> handed;
  part.setText("null");
  const VideoFrame in = grayFrame(8, 8, 0);
  VideoFrame f = in;
  part.filter(f, 1, 3, handed.hook());
  EXPECT_FALSE(part.hasProcessor());
  ASSERT_EQ(handed.frames.size(), 1u);
  EXPECT_EQ(handed.frames[0].id(), in.id());
  EXPECT_EQ(handed.tracks[0], 1);
  zel::test::installFakeAVFilter();  // for the cases that may follow in this child
}

// ---- the real libavfilter graph -------------------------------------------------------------------------

TEST(FrameFilterAVFilter, ScaleGraphHandsOnScaledFrames) {
  if (std::string(zel::platform::buildTargetText()) != "Linux")
    GTEST_SKIP() << "the Windows test programs have FFmpeg only beside the FFmpeg tests";
  FrameFilter<VideoFrame> part;
  part.setText("scale=320:240");
  Handed<VideoFrame> handed;
  // Each input must give one output, scaled from 64x48 to 320x240, with its timestamp (0, 0.04,
  // 0.08) kept through the graph.
  for (int i = 0; i < 3; ++i) {
    VideoFrame f = grayFrame(64, 48, 0.04 * i);
    part.filter(f, 0, 0, handed.hook());
  }
  EXPECT_TRUE(part.hasProcessor());
  ASSERT_EQ(handed.frames.size(), 3u);
  for (size_t i = 0; i < handed.frames.size(); ++i) {
    const VideoFrame& out = handed.frames[i];
    ASSERT_TRUE(out.isValid());
    EXPECT_EQ(out.width(), 320);
    EXPECT_EQ(out.height(), 240);
    EXPECT_NEAR(out.timestamp(), 0.04 * static_cast<double>(i), 1e-6);
    EXPECT_EQ(handed.tracks[i], 0);
  }
}

}  // namespace
