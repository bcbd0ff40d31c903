// The renderer base seen from a recording back-end: registry, frame ring and statistics, stop, flush,
// seek and end-of-stream markers, redraw requests, GPU timers and share groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/format_string.h"
#include "render/builtin_renderers.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "tests/render/fake_video_renderer.h"
#include "zel/native_video_buffer.h"

namespace zel {
namespace {

using namespace zel::test;
using abi::RenderAPI;
using abi::RenderStatistics;
using abi::VideoFrame;
using abi::VideoRenderer;

using Rig = RendererRig;

// ---- registry --------------------------------------------------------------------------------------------

TEST(VideoRendererRegistry, SecondFactoryWinsNullMeansOpenGLUnknownTypeIsEmpty) {
  // Metal has no built-in renderer (Vulkan and OpenGL have); type 9 is no render API at all.
  FakeRenderAPI metal(RenderAPI::Metal), unknown(static_cast<RenderAPI::Type>(9)), gl(RenderAPI::OpenGL);
  LogCapture log;
  EXPECT_FALSE(VideoRenderer::create(&unknown));  // runs the built-in registrations first
  EXPECT_FALSE(log.containing("no renderer for render API type 9").empty());
  int made = 0;
  // The first registration for a type returns true. The next returns false but still replaces the
  // factory, which the value 2 in made shows. The two calls also cover the pointer and the
  // reference overload.
  EXPECT_TRUE(VideoRenderer::registerOnce(&metal, [&made] { made = 1; return new FakeVideoRenderer(); }));
  EXPECT_FALSE(VideoRenderer::registerOnce(metal, [&made] { made = 2; return new FakeVideoRenderer(); }));
  auto created = VideoRenderer::create(&metal);
  ASSERT_TRUE(created);
  EXPECT_EQ(made, 2);
  // create() passes the record on through a single set().
  EXPECT_EQ(static_cast<FakeVideoRenderer*>(created.get())->calls(), std::vector<std::string>{"set"});

  VideoRenderer::registerOnce(&gl, [] { return new FakeVideoRenderer(); });
  auto byDefault = VideoRenderer::create(nullptr);
  ASSERT_TRUE(byDefault);
  EXPECT_TRUE(static_cast<FakeVideoRenderer*>(byDefault.get())->calls().empty());  // no record, no set()

  // An empty factory, one that returns null and one that throws all end in an empty result; the
  // exception is caught and its text logged.
  VideoRenderer::registerOnce(&metal, {});  // an empty factory
  EXPECT_FALSE(VideoRenderer::create(&metal));
  VideoRenderer::registerOnce(&metal, [] { return static_cast<VideoRenderer*>(nullptr); });
  EXPECT_FALSE(VideoRenderer::create(&metal));
  VideoRenderer::registerOnce(&metal, []() -> VideoRenderer* { throw std::runtime_error("no device"); });
  EXPECT_FALSE(VideoRenderer::create(&metal));
  EXPECT_EQ(log.containing("the factory of type 3 failed: no device").size(), 1u);
  EXPECT_FALSE(VideoRenderer::registerOnce(static_cast<RenderAPI*>(nullptr), [] { return nullptr; }));
  // Factories are kept for the whole process, so the fake must not stay behind as the OpenGL
  // renderer.
  VideoRenderer::registerOnce(&gl, {});
}

// Lets the registration functions reach the list without capturing anything.
std::vector<std::string>* g_order = nullptr;

// Disabled so that a normal run skips it. The test below starts it by name in a child process,
// because the built-in registrations run once per process and other tests here trigger them too.
TEST(VideoRendererRegistry, DISABLED_ChildBuiltinRegistrationsRunOnceInOrder) {
  static std::vector<std::string> order;
  g_order = &order;
  BuiltinRendererRegistrations r;
  r.vulkan = [] { g_order->push_back("vulkan"); };
  r.openGL = [] { g_order->push_back("gl"); };
  r.d3d12 = [] { g_order->push_back("d3d12"); };  // d3d11 missing: registers nothing
  // Has to precede the first create(), which runs the registrations; the second create() must add
  // nothing.
  setBuiltinRendererRegistrations(r);
  FakeRenderAPI metal(RenderAPI::Metal);
  VideoRenderer::create(&metal);
  VideoRenderer::create(&metal);
  std::string text;
  for (const std::string& s : order) text += s + " ";
  printChildValue("order", text);
}

TEST(VideoRendererRegistry, BuiltinRegistrationsRunOnceInOrder) {
  const ChildResult child =
      runTestInChild("VideoRendererRegistry.DISABLED_ChildBuiltinRegistrationsRunOnceInOrder", {});
  ASSERT_EQ(child.exitCode, 0) << child.output;
  // The order is fixed by the registry, not by the assignments in the child, which begin with
  // vulkan. The trailing space comes from joining the names.
  EXPECT_EQ(childValue(child.output, "order"), "gl d3d12 vulkan ");
}

// ---- ring and statistics ---------------------------------------------------------------------------------

TEST(VideoRendererRing, FullRingDropsTheOldestAndFlushResetsTheCount) {
  Rig rig;
  // The ring holds three frames here, so the fourth pushes out 1.0.
  for (double t : {1.0, 2.0, 3.0, 4.0}) rig.r->process(hostFrame(t), nullptr);
  RenderStatistics s = rig.stats();
  EXPECT_EQ(s.dropped, 1);
  EXPECT_EQ(s.queued, 3);
  EXPECT_EQ(rig.r->draw(), 2.0);  // 1.0 was dropped
  EXPECT_EQ(rig.r->draw(), 3.0);
  rig.r->process(markerFrame(5.0, true), nullptr);  // flush: a format, no picture
  s = rig.stats();
  EXPECT_EQ(s.dropped, 0);
  EXPECT_EQ(s.queued, 0);
  // The flush emptied the ring and reset the drop count, but the current frame is kept apart from
  // the ring.
  EXPECT_EQ(rig.r->draw(), 3.0);  // the frame on screen stays
}

TEST(VideoRendererRing, QueueLengthFromTheConfiguration) {
  struct Case {
    int configured;
    int waiting;  // frames that fit without a drop
  };
  // The configured length is limited to 1..255: 0 and -4 become 1, and 100000 becomes 255.
  const Case cases[] = {{1, 1}, {0, 1}, {-4, 1}, {5, 5}, {100000, 255}};
  for (const Case& c : cases) {
    // Declared before the rig, so the renderer is created with this length in force.
    ScopedOption option("renderer.queue.size", c.configured, 3);
    Rig rig;
    // Queues one frame more than fits, with timestamps counting from 0. Whatever the length, frame
    // 0 is the single drop and 1.0 is the first one drawn.
    for (int i = 0; i <= c.waiting; ++i) rig.r->process(hostFrame(i, 2, 2), nullptr);
    const RenderStatistics s = rig.stats();
    EXPECT_EQ(s.dropped, 1) << c.configured;
    EXPECT_EQ(s.queued, c.waiting) << c.configured;
    EXPECT_EQ(rig.r->draw(), 1.0) << c.configured;
  }
}

TEST(VideoRendererRing, DrawWithoutNewFrameRedrawsAndBeforeAnyFrameDrawsNothing) {
  Rig rig;
  EXPECT_EQ(rig.r->draw(), -1.0);
  EXPECT_EQ(rig.r->drawnTimestamps(), std::vector<double>{-2.0});  // cleared: the background only
  rig.r->process(hostFrame(0.5), nullptr);
  EXPECT_EQ(rig.r->draw(), 0.5);
  // Nothing new is queued, so the same picture is drawn again, without another "before" or "color"
  // call.
  EXPECT_EQ(rig.r->draw(), 0.5);
  // The first frame, untagged as it is, tells the back-end its output colour once.
  EXPECT_EQ(rig.r->calls(), (std::vector<std::string>{"draw", "before", "color", "draw", "draw"}));
  EXPECT_EQ(rig.r->currentFrame().timestamp(), 0.5);
}

TEST(VideoRendererRing, NothingIsDrawnWithoutAViewportOrAValidFrame) {
  Rig rig;
  rig.r->setSurfaceSize(0, 100);
  rig.r->process(hostFrame(1), nullptr);
  // With a width of 0 the frame is not lost: it is drawn as soon as the surface has a size.
  EXPECT_EQ(rig.r->draw(), -1.0);
  rig.r->setSurfaceSize(100, 100);
  EXPECT_EQ(rig.r->draw(), 1.0);
  EXPECT_EQ(rig.r->redraw(), 1.0);
  rig.r->process(markerFrame(-3), nullptr);  // queued, negative: discarded when taken
  EXPECT_EQ(rig.r->draw(), 1.0);
}

TEST(VideoRendererRing, ABackEndThatCannotDrawReportsNothingDrawn) {
  Rig rig;
  rig.r->process(hostFrame(0.5), nullptr);
  EXPECT_EQ(rig.r->draw(), 0.5);
  rig.r->cannotDraw = true;
  rig.r->process(hostFrame(1.0), nullptr);
  // The frame leaves the ring although the back-end fails, and becomes the current one; that is
  // why redraw() fails with it as well.
  EXPECT_EQ(rig.r->draw(), -1.0);
  EXPECT_EQ(rig.r->redraw(), -1.0);
  EXPECT_EQ(rig.stats().timestamp, 0.5);  // the statistics describe the last picture drawn
  // Once the back-end draws again, the frame taken meanwhile is the one shown.
  rig.r->cannotDraw = false;
  EXPECT_EQ(rig.r->draw(), 1.0);
  EXPECT_EQ(rig.stats().timestamp, 1.0);
  // The failed attempts are recorded too: 0.5 drawn, then 1.0 from the failed draw, the failed
  // redraw and the successful draw.
  EXPECT_EQ(rig.r->drawnTimestamps(), (std::vector<double>{0.5, 1.0, 1.0, 1.0}));
}

TEST(VideoRendererRing, RendererTagStaysOnTheFrameUntilDrawn) {
  Rig rig;
  // The queued frame and this one share their metadata, so the tag can be watched from here.
  VideoFrame f = hostFrame(1);
  rig.r->process(f, nullptr);
  EXPECT_EQ(f.metadata(".rt").substr(0, 1), " ") << f.metadata(".rt");  // " %p"
  EXPECT_GT(f.metadata(".rt").size(), 1u);
  rig.r->draw();
  EXPECT_EQ(f.metadata(".rt"), "");
}

// Renderers on two presenting threads queue one frame: each tag stays until its own renderer drew it.
TEST(VideoRendererRing, TagsOfRenderersQueueingOneFrameAtOnceAreAllKept) {
  constexpr int kRenderers = 4;
  Rig rigs[kRenderers];
  const VideoFrame f = hostFrame(1);
  std::vector<std::thread> threads;
  for (Rig& rig : rigs) threads.emplace_back([&rig, &f] { rig.r->process(f, nullptr); });
  for (auto& t : threads) t.join();
  // Rebuilds the tag a renderer leaves, a space followed by its address.
  const auto tagOf = [](const Rig& rig) { return zel::formatString(" %p", static_cast<void*>(rig.r.get())); };
  std::string expected;
  for (const Rig& rig : rigs) {
    EXPECT_NE(f.metadata(".rt").find(tagOf(rig)), std::string::npos) << f.metadata(".rt");
    expected += tagOf(rig);
  }
  // The threads may append in any order, so presence and total length are compared instead of the
  // whole text. An equal length rules out duplicates.
  EXPECT_EQ(f.metadata(".rt").size(), expected.size());
  rigs[1].r->draw();
  EXPECT_EQ(f.metadata(".rt").find(tagOf(rigs[1])), std::string::npos);
  // Drawing removes this renderer's own tag and leaves those of the other three.
  EXPECT_EQ(f.metadata(".rt").size(), expected.size() - tagOf(rigs[1]).size());
}

// ---- markers ---------------------------------------------------------------------------------------------

struct MarkerCase {
  const char* what;
  VideoFrame marker;
  bool nativeUnrefcounted;  // the frame drawn last holds such a buffer
  double drawAfter;         // what draw() returns after the marker
  // Whether the log must mention "clear", which tells a cleared renderer from one that merely had
  // nothing to draw.
  bool logsClear;
  int releaseOverride = -1;  // the configuration's release-before-seek override: -1 absent
};

// A buffer that does not keep its contents alive by reference counting; by default a seek then
// clears the renderer.
class UnrefcountedBuffer : public abi::NativeVideoBuffer {
 public:
  void* map(Type, abi::MapParameter*) override { return nullptr; }
  bool refCounted() const override { return false; }
};

// The value of the next draw() tells the outcomes apart: 1 means the queue survived, 0 that only
// the drawn frame did, and -1 that both are gone.
TEST(VideoRendererMarkers, StopFlushAndSeekTable) {
  auto nativeFrame = [](double t) {
    VideoFrame f(16, 16, abi::VideoFormat(abi::PixelFormat::rgba), std::make_shared<UnrefcountedBuffer>());
    f.setTimestamp(t);
    return f;
  };
  // Frames 1 and 2 are queued after a drawn frame 0; the marker follows.
  const MarkerCase cases[] = {
      {"stop clears everything", markerFrame(7.0), false, -1.0, true},
      {"flush empties the ring, keeps the frame", markerFrame(7.0, true), false, 0.0, true},
      {"seek keeps queued frames", markerFrame(-1.0), false, 1.0, false},
      {"seek after an unrefcounted buffer clears", markerFrame(-1.0), true, -1.0, true},
      {"override keeps frames after an unrefcounted buffer", markerFrame(-1.0), true, 1.0, false, 0},
      {"override clears after any frame", markerFrame(-1.0), false, -1.0, true, 1},
  };
  for (const MarkerCase& c : cases) {
    OptionalBool& override = globalConfig().drawOverride;
    // Assigned only for rows that carry an override, and before the rig exists; the others run
    // with it unset.
    if (c.releaseOverride >= 0) override.assign(c.releaseOverride != 0);
    Rig rig;
    LogCapture log;
    rig.r->process(c.nativeUnrefcounted ? nativeFrame(0) : hostFrame(0), nullptr);
    rig.r->draw();
    rig.r->process(hostFrame(1), nullptr);
    rig.r->process(hostFrame(2), nullptr);
    rig.r->process(c.marker, nullptr);
    EXPECT_EQ(rig.r->draw(), c.drawAfter) << c.what;
    EXPECT_EQ(log.containing("clear").empty(), !c.logsClear) << c.what;
    // The configuration is global, so an override left set would decide the following rows.
    override.isSet = false;
  }
}

TEST(VideoRendererMarkers, StopShowsTheBackgroundUntilTheNextFrame) {
  Rig rig;
  rig.r->process(hostFrame(1), nullptr);
  rig.r->draw();
  rig.r->process(markerFrame(2.0), nullptr);
  // The first frame already asked once, so a count above 1 must come from the stop.
  EXPECT_GT(rig.updates, 1);  // the stop asks for the background
  rig.r->clearCalls();
  EXPECT_EQ(rig.r->draw(), -1.0);
  EXPECT_EQ(rig.r->draw(), -1.0);
  // -2 is what the fake records when it draws the background without a frame.
  EXPECT_EQ(rig.r->drawnTimestamps(), (std::vector<double>{-2.0, -2.0}));
  EXPECT_FALSE(rig.r->currentFrame().isValid());
  rig.r->process(hostFrame(3), nullptr);
  EXPECT_EQ(rig.r->draw(), 3.0);
}

TEST(VideoRendererMarkers, StopWithoutClearingKeepsTheQueue) {
  // With this option at 0 a stop marker no longer empties the ring, and the frame queued before it
  // is still drawn.
  ScopedOption option("renderer.clear_on_stop", 0, 1);
  Rig rig;
  rig.r->process(hostFrame(1), nullptr);
  rig.r->process(markerFrame(2.0), nullptr);
  EXPECT_EQ(rig.r->draw(), 1.0);
}

TEST(VideoRendererMarkers, EndOfStreamEmptiesTheQueueKeepsTheFrameAndShowsDblMax) {
  Rig rig;
  rig.r->process(hostFrame(1), nullptr);
  EXPECT_EQ(rig.r->draw(), 1.0);
  rig.r->process(markerFrame(DBL_MAX), nullptr);
  rig.r->process(hostFrame(2), nullptr);  // behind the marker: emptied with the queue
  rig.r->clearCalls();
  // draw() returns the timestamp of the frame kept on screen, while the back-end is given DBL_MAX.
  // The two values differ until a new frame arrives.
  EXPECT_EQ(rig.r->draw(), 1.0);
  EXPECT_EQ(rig.r->draw(), 1.0);
  EXPECT_EQ(rig.r->drawnTimestamps(), (std::vector<double>{DBL_MAX, DBL_MAX}));
  EXPECT_EQ(rig.r->currentFrame().timestamp(), 1.0);
  rig.r->process(hostFrame(3), nullptr);
  EXPECT_EQ(rig.r->draw(), 3.0);
  EXPECT_EQ(rig.r->drawnTimestamps().back(), 3.0);
}

// ---- redraw requests and statistics ----------------------------------------------------------------------

TEST(VideoRendererUpdates, AutoUpdateDecidesWhetherProcessAsks) {
  Rig rig;
  rig.r->process(hostFrame(1), nullptr);
  EXPECT_EQ(rig.updates, 1);
  rig.r->setAutoUpdate(false);
  EXPECT_FALSE(rig.r->autoUpdate());
  rig.r->process(hostFrame(2), nullptr);
  // With automatic updates off, size and orientation changes do not ask for a redraw either; an
  // explicit update() still does.
  rig.r->setSurfaceSize(200, 200);
  rig.r->setOrientation(90);
  EXPECT_EQ(rig.updates, 1);
  rig.r->update();
  EXPECT_EQ(rig.updates, 2);
  rig.r->onUpdate({});
  rig.r->update();  // no callback: nothing
  EXPECT_EQ(rig.updates, 2);
}

TEST(VideoRendererUpdates, StatisticsAfterDrawsAndGpuTimers) {
  ScopedOption timing("renderer.redraw.reset", 1, 0);
  // Run once without a GPU time and once with 250000 ns, which the statistics report as 250
  // microseconds.
  for (uint64_t gpuNs : {uint64_t{0}, uint64_t{250000}}) {
    Rig rig;
    rig.r->timerNs = gpuNs;
    for (int i = 0; i < 3; ++i) {
      rig.r->process(hostFrame(i), nullptr);
      rig.r->draw();
    }
    const RenderStatistics s = rig.stats();
    EXPECT_EQ(s.timestamp, 2.0);
    EXPECT_EQ(s.queued, 0);
    EXPECT_EQ(s.gpuTime, static_cast<int>(gpuNs / 1000));
    EXPECT_EQ(s.gpuTimeMax, static_cast<int>(gpuNs / 1000));
    EXPECT_GE(s.drawTimeMax, s.drawTime);
    EXPECT_GE(s.frameIntervalMax, s.frameInterval);
    const auto calls = rig.r->calls();
    // Timers are made once each (draw and grab), lazily, when there is none yet.
    const long timers = std::count(calls.begin(), calls.end(), "timer");
    // With a time of 0 the fake yields no timer to keep, so each of the three draws tries both
    // again: 3 * 2 = 6. Otherwise the first draw makes both and they are reused.
    EXPECT_EQ(timers, gpuNs ? 2 : 6) << gpuNs;
  }
}

TEST(VideoRendererUpdates, RenderedCallbackGetsTheTimestamp) {
  Rig rig;
  double seen = 0;
  rig.r->onRendered([&seen](double t) { seen = t; });
  rig.r->callRendered(4.5);
  EXPECT_EQ(seen, 4.5);
}

// ---- share groups ----------------------------------------------------------------------------------------

TEST(VideoRendererShareGroups, JoinersWaitForTheMemberCountTheCreatorAlwaysAsks) {
  Rig creator, a, b;
  VideoRenderer::Group* g = creator.r->shareGroup();
  EXPECT_EQ(VideoRenderer::shareGroupMembers(g), 1);
  a.r->setShareGroup(g);
  b.r->setShareGroup(g);
  EXPECT_EQ(a.r->shareGroup(), g);
  EXPECT_EQ(VideoRenderer::shareGroupMembers(g), 3);
  EXPECT_EQ(a.r->shareGroupRenderer(), nullptr);
  // Three members are required, but a and b are the only ones recorded, so the set stays at two
  // and neither asks. The creator asks on each of its three frames.
  for (int i = 0; i < 3; ++i) {
    creator.r->process(hostFrame(i), nullptr);
    a.r->process(hostFrame(i), nullptr);
    b.r->process(hostFrame(i), nullptr);
  }
  EXPECT_EQ(creator.updates, 3);
  EXPECT_EQ(a.updates + b.updates, 0);  // the creator is counted but never recorded

  // The required count drops to two, which the records of a and b from the loop already meet, so
  // the next frame from either completes the set.
  creator.r.reset();  // the group outlives its creator, one member fewer
  EXPECT_EQ(VideoRenderer::shareGroupMembers(g), 2);
  a.r->process(hostFrame(4), nullptr);  // both have recorded now: a asks and the set starts again
  EXPECT_EQ(a.updates, 1);
  // The set was emptied when a asked; b is now the first of two, and the following frame from a
  // completes it again.
  b.r->process(hostFrame(5), nullptr);
  EXPECT_EQ(b.updates, 0);
  a.r->process(hostFrame(5), nullptr);
  EXPECT_EQ(a.updates, 2);

  b.r->removeFromShareGroup(g);
  EXPECT_EQ(VideoRenderer::shareGroupMembers(g), 1);
  // Leaving gives b a group of its own with one member, so its next frame completes the set at
  // once.
  EXPECT_NE(b.r->shareGroup(), g);
  b.r->process(hostFrame(6), nullptr);
  EXPECT_EQ(b.updates, 1);  // alone again in its own group
}

}  // namespace
}  // namespace zel
