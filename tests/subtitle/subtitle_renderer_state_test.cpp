// The subtitle renderer's set-up and geometry (fit modes, when setSize recomputes, the render thread's
// start) and its lifecycle: destruction with the thread just started, and ASS after bitmap subtitles.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>

#include "core/platform/platform.h"
#include "subtitle/libass_subtitle_renderer.h"
#include "support/log_capture.h"
#include "support/scratch_directory.h"
#include "support/wait_until.h"
#include "tests/subtitle/subtitle_renderer_support.h"
#include "zel/log.h"

namespace zel::test {
namespace {

TEST(SubtitleRendererGeometry, FitModes) {
  struct Case {
    const char* fit;  // the "fit" property: "video" 0, "fit" 2, any other text 1
    int vw, vh, ow, oh;
    int fw, fh;  // the frame libass draws into
  };
  const Case cases[] = {
      {"video", 1920, 1080, 1280, 1024, 1920, 1080},
      {"output", 1920, 1080, 1280, 1024, 1280, 1024},
      {"fit", 1920, 1080, 1280, 1024, 1280, 720},  // 1024 x 1920 / 1080 = 1820 is too wide
      {"fit", 1920, 800, 1920, 1080, 1920, 800},   // 1080 x 1920 / 800 = 2592 is too wide
      {"fit", 800, 1000, 1920, 1080, 864, 1080},   // narrower than the output: full height
      {"fit", 0, 1080, 1280, 720, 1280, 720},      // no video width: the output size
      {"fit", 1280, 720, 0, 0, 1280, 720},         // no output: the video's size
      {"output", 640, 360, 0, -5, 640, 360},
      {"fit", 65536, 65536, 65536, 65536, 65536, 65536},   // products beyond 32 bits
      {"fit", 100000, 1, 100000, 50000, 100000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fit << " " << c.vw << "x" << c.vh << " into " << c.ow << "x" << c.oh);
    LibassSubtitleRenderer r;
    r.set("fit", c.fit);
    r.setSize(c.vw, c.vh, c.ow, c.oh);
    const LibassSubtitleRenderer::Geometry g = r.geometry();
    EXPECT_EQ(g.frameWidth, c.fw);
    EXPECT_EQ(g.frameHeight, c.fh);
  }
}

TEST(SubtitleRendererGeometry, FitModeChangeRecomputesWithTheStoredSizes) {
  LibassSubtitleRenderer r;
  r.setSize(1920, 1080, 1280, 1024);
  EXPECT_EQ(r.geometry().frameWidth, 1920);
  r.set("fit", "fit");
  EXPECT_EQ(r.geometry().fitMode, 2);
  EXPECT_EQ(r.geometry().frameWidth, 1280);
  EXPECT_EQ(r.geometry().frameHeight, 720);
  r.set("fit", "video");
  EXPECT_EQ(r.geometry().frameHeight, 1080);
}

// Each setSize that recomputes hands libass the sizes once.
ZEL_FAKE_LIBASS_TEST(SubtitleRendererGeometry, SetSizeRecomputesOnlyWhenSomethingChanged, "") {
  FakeLibass fake = fakeLibass();
  ASSERT_TRUE(fake.loaded());
  LibassSubtitleRenderer r;
  auto applied = [&] { return fake.calls("ass_set_storage_size"); };
  struct Step {
    const char* what;
    int vw, vh, ow, oh;
    int appliedAfter;
  };
  const Step steps[] = {
      {"unusable: no frame", 0, 0, 0, 0, 0},
      {"output 0x0", 1280, 720, 0, 0, 1},
      // Every video frame brings the same sizes while no output size is known: nothing to recompute.
      {"output 0x0 again", 1280, 720, 0, 0, 1},
      {"output -1x0, also the video's size", 1280, 720, -1, 0, 1},
      {"the video's size given as the output", 1280, 720, 1280, 720, 1},
      {"explicit sizes", 1280, 720, 640, 360, 2},
      {"the same explicit sizes", 1280, 720, 640, 360, 2},
      {"another output", 1280, 720, 800, 600, 3},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    r.setSize(s.vw, s.vh, s.ow, s.oh);
    EXPECT_EQ(applied(), s.appliedAfter);
  }
  int w = 0, h = 0;
  fake.frameSize(&w, &h);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);
  r.set("fit", "output");  // equal sizes, another mode: recomputed
  EXPECT_EQ(applied(), 4);
  fake.frameSize(&w, &h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  fake.storageSize(&w, &h);
  EXPECT_EQ(w, 1280);
  r.set("pixel_aspect", "1.25");
  r.set("pixel_aspect", "wide");  // refused, logged
  r.setSize(1280, 720, 640, 360);
  EXPECT_DOUBLE_EQ(fake.pixelAspect(), 1.25);
}

// The first usable setSize starts the render thread, named after the state.
ZEL_FAKE_LIBASS_TEST(SubtitleRendererGeometry, FirstUsableSetSizeStartsTheThread, "") {
  std::mutex mutex;
  std::string threadName;
  abi::setLogLevel(abi::LogLevel::All);
  abi::setLogHandler([&](abi::LogLevel, const char* text) {
    if (std::string(text).find("starting ass render thread") == std::string::npos) return;
    std::lock_guard lock(mutex);
    threadName = platform::currentThreadName();
  });
  {
    LibassSubtitleRenderer r;
    r.setSize(0, 0, 640, 360);  // no video size in mode 0: no frame
    EXPECT_FALSE(r.renderThreadRunning());
    r.setSize(640, 360, 640, 360);
    EXPECT_TRUE(r.renderThreadRunning());
    EXPECT_TRUE(waitUntil([&] {
      std::lock_guard lock(mutex);
      return !threadName.empty();
    }));
  }
  abi::setLogHandler({});
  std::lock_guard lock(mutex);
  EXPECT_EQ(threadName.rfind("zel.ass", 0), 0u) << threadName;
}

// Destruction right after the thread started must not wait for a thread that missed the stop.
ZEL_FAKE_LIBASS_TEST(SubtitleRendererLifecycle, ThousandCyclesWithTheThreadJustStarted, "") {
  for (int i = 0; i < 1000; ++i) {
    LibassSubtitleRenderer r;
    r.setSize(320, 240, 0, 0);
    if (i % 2) r.requestRender(0.5);
  }
  FakeLibass fake = fakeLibass();
  EXPECT_EQ(fake.calls("ass_library_done"), 1000);
}

ZEL_FAKE_LIBASS_TEST(SubtitleRendererLifecycle, BitmapFrameThenAssFrameRendersTheAss, "") {
  LogCapture log;
  LibassSubtitleRenderer r;
  r.setSize(640, 360, 0, 0);
  ASSERT_TRUE(r.renderThreadRunning());
  r.addFrame(bitmapFrame(0.5, 1.0));
  EXPECT_TRUE(waitUntil([&] { return !r.renderThreadRunning(); })) << "bitmaps end the render thread";
  r.addFrame(assFrame(2.0, 3.0, eventLine("after"), -1, textBuffer(assHeader())));
  EXPECT_TRUE(r.renderThreadRunning()) << "an ASS frame starts a new one";
  r.requestRender(3.0);
  const std::optional<abi::SubImageSet> set = r.images(3.0);
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->images.size(), 1u);
  EXPECT_EQ(r.text(3.0, 0).text, "after");
  EXPECT_GE(log.containing("starting ass render thread").size(), 1u);
}

// A request with no thread to take it (never started) ends the wait at once.
ZEL_FAKE_LIBASS_TEST(SubtitleRendererLifecycle, RequestWithoutThreadDoesNotWait, "") {
  LibassSubtitleRenderer r;
  r.requestRender(1.0);
  EXPECT_FALSE(r.images(1.0).has_value());
}

}  // namespace
}  // namespace zel::test

namespace zel::test {
namespace {

// setSize from two decode threads and fit changes from the application's thread at once.
ZEL_FAKE_LIBASS_TEST(SubtitleRendererLifecycle, GeometryFromSeveralThreads, "") {
  LibassSubtitleRenderer r;
  std::atomic<bool> stop{false};
  std::thread a([&] {
    for (int i = 0; i < 2000; ++i) r.setSize(1920, 1080, 1280, 720 + i % 2);
  });
  std::thread b([&] {
    for (int i = 0; i < 2000; ++i) {
      r.setSize(1280, 720, 640, 360 + i % 2);
      r.requestRender(i * 0.01);
    }
  });
  std::thread c([&] {
    for (int i = 0; !stop; ++i) r.set("fit", i % 2 ? "fit" : "output");
  });
  std::thread d([&] {
    for (int i = 0; !stop; ++i) r.images(i * 0.01);
  });
  a.join();
  b.join();
  stop = true;
  c.join();
  d.join();
  const LibassSubtitleRenderer::Geometry g = r.geometry();
  EXPECT_GT(g.frameWidth, 0);
  EXPECT_GT(g.frameHeight, 0);
}

ZEL_FAKE_LIBASS_TEST(SubtitleRendererLifecycle, FlushKeepsEventsOutsideCaptionModeAndFontsReachLibass, "") {
  FakeLibass fake = fakeLibass();
  ASSERT_TRUE(fake.loaded());
  LibassSubtitleRenderer r;
  r.addFont("a.ttf", {1, 2, 3});
  EXPECT_EQ(fake.calls("ass_add_font"), 1);
  const auto header = textBuffer(assHeader());
  r.addFrame(assFrame(1.0, 1.0, eventLine("kept", "Default", 1), 100, header));
  r.flush();
  EXPECT_EQ(fake.calls("ass_flush_events"), 0) << "outside caption mode the track keeps its events";
  EXPECT_EQ(r.text(1.5, 0).text, "kept");
  r.addFrame(assFrame(1.0, 1.0, eventLine("kept", "Default", 2), 100));
  EXPECT_EQ(r.text(1.5, 0).text, "kept") << "and its positions";
}

// Times from a broken stream or caller reach no integer conversion: no request, no images.
ZEL_FAKE_LIBASS_TEST(SubtitleRendererLifecycle, TimesWithoutConversionAreRefused, "") {
  FakeLibass fake = fakeLibass();
  ASSERT_TRUE(fake.loaded());
  LibassSubtitleRenderer r;
  r.setSize(640, 360, 0, 0);
  r.addFrame(assFrame(0.0, 5.0, eventLine("x"), -1, textBuffer(assHeader())));
  const double bad[] = {std::nan(""), INFINITY, -INFINITY, 1e300, -1e300, 9.1e12};
  for (const double t : bad) {
    SCOPED_TRACE(t);
    r.requestRender(t);
    EXPECT_FALSE(r.images(t).has_value());
    EXPECT_EQ(r.text(t, 0).text, "");
  }
  r.requestRender(1.0);
  EXPECT_TRUE(r.images(1.0).has_value()) << "later times still render";
  EXPECT_EQ(std::string(fake.renderTimes()), "1000");
}

TEST(SubtitleRendererLifecycleChild, DISABLED_WithoutLibass) {
  LibassSubtitleRenderer r;
  ASSERT_FALSE(r.rendersAss());
  r.setSize(640, 360, 0, 0);
  EXPECT_FALSE(r.renderThreadRunning());
  r.addFrame(assFrame(0.0, 5.0, eventLine("x"), -1, textBuffer(assHeader())));
  r.addFrame(bitmapFrame(1.0, 1.0));
  r.addFrame(assFrame(2.0, 5.0, eventLine("y"), -1));
  r.addFont("a.ttf", {1});
  r.requestRender(1.0);
  EXPECT_FALSE(r.images(1.0).has_value());
  EXPECT_EQ(r.text(1.0, 0).text, "");
  r.flush();
}

TEST(SubtitleRendererLifecycle, WithoutLibassNothingRendersAndNothingFails) {
  static ScratchDirectory empty("zel_no_libass_");
  const ChildResult r =
      runTestInChild("SubtitleRendererLifecycleChild.DISABLED_WithoutLibass", {{"ZEL_LIBASS_DIR", empty.path().string()}});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

}  // namespace
}  // namespace zel::test
