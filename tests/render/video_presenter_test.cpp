// The presenter over fake renderers (OpenGL and Direct3D 11 records) and a fake render loop: records and
// renderers per key, settings that seed later renderers, frame delivery, render-API changes, release,
// owned surfaces, the event callback replaced during snapshots, and stop frames delivered while the render
// thread negotiates colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/format_string.h"
#include "fake_video_renderer.h"
#include "render/presenter_services.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "zel/native_video_buffer.h"
#include "zel/video_presenter.h"

namespace {

using namespace zel::abi;
using namespace zel::test;

// Fake renderers by the API type they were made for; they report their destruction.
struct Made {
  std::mutex mutex;
  // Not owned. An entry stays after its renderer is destroyed, so a pointer may be used only while
  // the presenter still holds that renderer.
  std::vector<std::pair<int, FakeVideoRenderer*>> renderers;
  // Renderers constructed and not yet destroyed, unlike count(), which also includes the dead
  // ones.
  int live = 0;

  FakeVideoRenderer* last() {
    std::lock_guard lock(mutex);
    return renderers.empty() ? nullptr : renderers.back().second;
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return renderers.size();
  }
};
// Constructor and destructor of CountedRenderer use this without a null check, so each renderer
// must be gone before TearDown() resets it.
Made* g_made = nullptr;

class CountedRenderer : public FakeVideoRenderer {
 public:
  CountedRenderer() {
    std::lock_guard lock(g_made->mutex);
    ++g_made->live;
  }
  ~CountedRenderer() override {
    std::lock_guard lock(g_made->mutex);
    --g_made->live;
  }
};

// The renderer is constructed before the lock is taken, because its constructor locks the same
// non-recursive mutex; locking first would deadlock.
VideoRenderer* makeFor(int type) {
  auto* r = new CountedRenderer();
  std::lock_guard lock(g_made->mutex);
  g_made->renderers.emplace_back(type, r);
  return r;
}

// Records what the presenter reports through its virtual methods and can supply one subtitle image
// on demand. The using declaration puts the base's present() into the public part, where the tests
// can call it.
class TestPresenter : public VideoPresenter {
 public:
  using VideoPresenter::present;
  std::vector<std::vector<int>> sizes;  // outputSizeChanged arguments
  bool subtitles = false;

 private:
  // With subtitles on, gives one 8x8 image at (1, 1) on a 16x16 canvas; otherwise it leaves the
  // set untouched and returns false.
  bool getSubtitleImages(SubImageSet* images, double) const override {
    if (!subtitles) return false;
    images->images.push_back(hostFrame(0, 8, 8));
    images->positions.push_back({1, 1});
    images->width = images->height = 16;
    return subtitles;
  }
  void outputSizeChanged(int w, int h, int mw, int mh) override { sizes.push_back({w, h, mw, mh}); }
};

// Claims to have shown itself, which must keep the frame away from the renderers. It has nothing
// to map.
class SelfPresentingBuffer : public NativeVideoBuffer {
 public:
  void* map(Type, MapParameter*) override { return nullptr; }
  bool present() override { return true; }
};

class VideoPresenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_made = &made;
    // The registry outlives the test, so TearDown() has to put empty factories in place of these;
    // otherwise a later create() would reach makeFor() with g_made null.
    VideoRenderer::registerOnce(GLRenderAPI(), [] { return makeFor(RenderAPI::OpenGL); });
    VideoRenderer::registerOnce(D3D11RenderAPI(), [] { return makeFor(RenderAPI::D3D11); });
  }
  void TearDown() override {
    VideoRenderer::registerOnce(GLRenderAPI(), {});
    VideoRenderer::registerOnce(D3D11RenderAPI(), {});
    g_made = nullptr;
  }
  Made made;
};

// Distinct made-up surface handles, key(3) being 0x3000 for example. They point to nothing and
// must not be dereferenced.
void* key(int n) { return reinterpret_cast<void*>(static_cast<intptr_t>(0x1000 * n)); }

int count(const std::vector<std::string>& calls, const std::string& what) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), what));
}

// One scenario. It runs on a presenter of its own, with no renderers recorded yet and a log that
// starts with the presenter.
struct EdgeCase {
  const char* name;
  std::function<void(TestPresenter&, Made&, LogCapture&)> run;
};

TEST_F(VideoPresenterTest, EdgeCases) {
  const EdgeCase cases[] = {
      {"the first renderVideo makes the default record with an OpenGL renderer",
       [](TestPresenter& p, Made& m, LogCapture& log) {
         // renderVideo() returns the timestamp of the frame drawn, and -1 when there was none to
         // draw.
         EXPECT_EQ(p.renderVideo(nullptr), -1.0);
         ASSERT_EQ(m.count(), 1u);
         EXPECT_EQ(m.renderers[0].first, RenderAPI::OpenGL);
         EXPECT_EQ(p.renderAPI(nullptr)->type(), RenderAPI::OpenGL);
         EXPECT_EQ(log.containing("getVideoOutContext").size(), 1u);
       }},
      {"settings seed a renderer made later",
       [](TestPresenter& p, Made& m, LogCapture&) {
         p.setVideoSurfaceSize(640, 480, key(1));
         p.setVideoViewport(0.25f, 0, 0.5f, 1, key(1));
         p.rotate(90, key(1));
         p.scale(2, 3, key(1));
         p.setBackgroundColor(0.1f, 0.2f, 0.3f, 0.4f, key(1));
         p.set(Contrast, 0.7f, key(1));
         const float video[4] = {0, 0, 0.5f, 0.5f};
         // Two points as x, y pairs, hence four floats; the view side is left null.
         p.setPointMap(video, nullptr, 2, key(1));
         // No setter was called for key(2). Its renderer is the second one made, and the values
         // checked below can come only from the settings given to key(1).
         p.renderVideo(key(2));
         FakeVideoRenderer* b = m.last();
         ASSERT_EQ(m.count(), 2u);
         EXPECT_EQ(b->surfaceWidth(), 640);
         EXPECT_EQ(b->surfaceHeight(), 480);
         EXPECT_EQ(b->x(), 0.25f);
         EXPECT_EQ(b->width(), 0.5f);
         EXPECT_EQ(b->orientation(), 90);
         float rgba[4];
         b->backgroundColor(&rgba[0], &rgba[1], &rgba[2], &rgba[3]);
         EXPECT_EQ(rgba[2], 0.3f);
         float contrast = 0;
         EXPECT_EQ(b->get(Contrast, &contrast), 1);
         EXPECT_EQ(contrast, 0.7f);
         EXPECT_NE(b->pointMap(nullptr), nullptr);
       }},
      {"a negative size releases the null key's renderer and keeps its record",
       [](TestPresenter& p, Made& m, LogCapture&) {
         GLRenderAPI gl;
         // A mark to recognise this record by: a default record has fbo -1, as the next case
         // shows.
         gl.fbo = 7;
         p.setRenderAPI(&gl, nullptr);
         p.renderVideo(nullptr);
         RenderAPI* kept = p.renderAPI(nullptr);
         p.setVideoSurfaceSize(-1, -1, nullptr);
         EXPECT_EQ(m.live, 0);
         // The same pointer as before, so the record itself survived and was not rebuilt from
         // defaults.
         EXPECT_EQ(p.renderAPI(nullptr), kept);
         EXPECT_EQ(static_cast<GLRenderAPI*>(kept)->fbo, 7);
       }},
      {"a negative size removes another key with its record",
       [](TestPresenter& p, Made& m, LogCapture&) {
         GLRenderAPI gl;
         gl.fbo = 7;
         p.setRenderAPI(&gl, key(1));
         p.renderVideo(key(1));
         // One negative dimension is enough to remove the key.
         p.setVideoSurfaceSize(640, -1, key(1));
         EXPECT_EQ(m.live, 0);
         EXPECT_EQ(static_cast<GLRenderAPI*>(p.renderAPI(key(1)))->fbo, -1);  // a new default record
         p.setVideoSurfaceSize(-1, -1, key(5));                                // no record: nothing
       }},
      {"a new API type recreates the renderer, the same type only sets it",
       [](TestPresenter& p, Made& m, LogCapture& log) {
         p.renderVideo(key(1));
         D3D11RenderAPI dx;
         // Marks the record, so the check below can tell that its fields were taken over along
         // with its type.
         dx.adapter = 3;
         p.setRenderAPI(&dx, key(1));
         EXPECT_EQ(log.containing("recreate video renderer, api changes from 1 to 4").size(), 1u);
         ASSERT_EQ(m.count(), 2u);
         EXPECT_EQ(m.renderers[1].first, RenderAPI::D3D11);
         // Two renderers were made but one lives: the OpenGL one was destroyed when its
         // replacement came.
         EXPECT_EQ(m.live, 1);
         EXPECT_EQ(static_cast<D3D11RenderAPI*>(p.renderAPI(key(1)))->adapter, 3);
         // Counted beforehand, since creating the renderer already caused set() calls; setting the
         // same type again must add exactly one.
         const int sets = count(m.last()->calls(), "set");
         p.setRenderAPI(&dx, key(1));
         EXPECT_EQ(m.count(), 2u);
         EXPECT_EQ(count(m.last()->calls(), "set"), sets + 1);
       }},
      {"setRenderAPI before any renderer makes none; Metal keeps the stored record",
       [](TestPresenter& p, Made& m, LogCapture&) {
         D3D12RenderAPI d12;
         d12.buffers = 3;
         p.setRenderAPI(&d12, key(1));
         EXPECT_EQ(m.count(), 0u);
         EXPECT_EQ(static_cast<D3D12RenderAPI*>(p.renderAPI(key(1)))->buffers, 3);
         MetalRenderAPI metal;
         // Neither a Metal record nor a null one replaces the stored D3D12 record.
         p.setRenderAPI(&metal, key(1));
         EXPECT_EQ(p.renderAPI(key(1))->type(), RenderAPI::D3D12);
         p.setRenderAPI(nullptr, key(1));
         EXPECT_EQ(p.renderAPI(key(1))->type(), RenderAPI::D3D12);
       }},
      {"an API type without renderer leaves the key without one",
       [](TestPresenter& p, Made& m, LogCapture&) {
         VulkanRenderAPI vk;
         // The fixture registers factories for OpenGL and D3D11, so no fake renderer answers to
         // this type. Drawing, resizing and enqueueing must all cope with a key that has none.
         p.setRenderAPI(&vk, key(1));
         EXPECT_EQ(p.renderVideo(key(1)), -1.0);
         p.setVideoSurfaceSize(10, 10, key(1));
         p.enqueue(hostFrame(1), key(1));
         EXPECT_EQ(m.count(), 0u);
       }},
      {"present reaches only renderers with a surface size",
       [](TestPresenter& p, Made& m, LogCapture&) {
         p.setVideoSurfaceSize(100, 100, key(1));
         p.renderVideo(key(2));
         // This key has a renderer, but its empty surface makes present() pass it over, so drawing
         // it finds no frame.
         p.setVideoSurfaceSize(0, 0, key(2));
         RenderStatistics stats;
         EXPECT_EQ(p.present(hostFrame(0.5), &stats), 0.0);
         EXPECT_EQ(p.renderVideo(key(1)), 0.5);
         EXPECT_EQ(p.renderVideo(key(2)), -1.0);
         EXPECT_EQ(m.count(), 2u);
       }},
      {"a frame that shows itself reaches no renderer",
       [](TestPresenter& p, Made&, LogCapture&) {
         p.setVideoSurfaceSize(100, 100, nullptr);
         VideoFrame own(16, 16, VideoFormat(PixelFormat::rgba), std::make_shared<SelfPresentingBuffer>());
         // If the frame had been queued, the draw below would return 2 instead of -1.
         own.setTimestamp(2);
         EXPECT_EQ(p.present(own, nullptr), 0.0);
         EXPECT_EQ(p.renderVideo(nullptr), -1.0);
       }},
      {"present without records says so",
       [](TestPresenter& p, Made&, LogCapture& log) {
         EXPECT_EQ(p.present(hostFrame(1), nullptr), 0.0);
         EXPECT_EQ(log.containing("no video renderer").size(), 1u);
       }},
      {"outputSizeChanged gets the largest viewport of the other surfaces",
       [](TestPresenter& p, Made&, LogCapture&) {
         p.setVideoSurfaceSize(1000, 800, key(1));
         p.setVideoViewport(0, 0, 0.5f, 0.25f, key(1));
         p.setVideoSurfaceSize(300, 600, key(2));
         ASSERT_EQ(p.sizes.size(), 2u);
         // The first surface shows 0.5 * 1000 by 0.25 * 800, that is 500x200. The maximum is taken
         // per axis together with the new 300x600 surface: 500 wide from the first, 600 high from
         // the second. Changing the viewport alone reported nothing, hence two entries.
         EXPECT_EQ(p.sizes[1], (std::vector<int>{300, 600, 500, 600}));
       }},
      {"a point-map count of 0 installs a two-point map",
       [](TestPresenter& p, Made& m, LogCapture& log) {
         const float video[4] = {0, 0, 1, 0.5f};
         const float view[4] = {0, 0, 1, 1};
         // A count of 0 is read as 2, which is also what the trace line expected below prints.
         p.setPointMap(video, view, 0, key(1));
         ASSERT_NE(m.last(), nullptr);
         EXPECT_NE(m.last()->pointMap(nullptr), nullptr);
         const std::string line = zel::formatString(
             "%p setPointMap((0.000000, 0.000000) (1.000000, 0.500000) , (0.000000, 0.000000) (1.000000, "
             "1.000000) , 2, %p)",
             static_cast<void*>(&p), key(1));
         EXPECT_EQ(log.containing(line).size(), 1u) << line;
         // Null arrays remove the map again. That leaves a clean state for the next call, where
         // any map found would mean the negative count had been accepted.
         p.setPointMap(nullptr, nullptr, 0, key(1));
         EXPECT_EQ(m.last()->pointMap(nullptr), nullptr);
         p.setPointMap(video, view, -2, key(1));  // refused
         EXPECT_EQ(m.last()->pointMap(nullptr), nullptr);
       }},
      {"the render callback reaches old and new renderers with their key",
       [](TestPresenter& p, Made&, LogCapture&) {
         std::vector<void*> asked;
         p.renderVideo(key(1));
         // Set between the two draws, so key(1) has its renderer already and key(2) gets one
         // later; update() must reach both.
         p.setRenderCallback([&asked](void* k) { asked.push_back(k); });
         p.renderVideo(key(2));
         p.update();
         // Sorted because the order in which update() visits the surfaces is not part of the
         // check.
         std::sort(asked.begin(), asked.end());
         EXPECT_EQ(asked, (std::vector<void*>{key(1), key(2)}));
         // Besides being checked, the removal is needed: the callback refers to a local vector
         // that is gone before the presenter is.
         p.setRenderCallback({});
         p.update();
         EXPECT_EQ(asked.size(), 2u);
       }},
      {"subtitle images are drawn after each frame",
       [](TestPresenter& p, Made& m, LogCapture&) {
         p.subtitles = true;
         p.setVideoSurfaceSize(100, 100, nullptr);
         p.present(hostFrame(1), nullptr);
         p.renderVideo(nullptr);
         auto* r = m.last();
         // Reports a finished frame by hand, which is the moment at which the presenter hands over
         // the subtitle images.
         r->callRendered(1);
         EXPECT_EQ(count(r->calls(), "overlay"), 1);
       }},
      {"the application's GL lookup and context end reach the OpenGL layer",
       [](TestPresenter& p, Made&, LogCapture&) {
         // The hooks are shared by the whole process, so the installed pair is kept and put back
         // before the results are compared.
         const zel::PresenterGLHooks installed = zel::presenterGLHooks();
         EXPECT_TRUE(installed.destroyCurrentContext && installed.setForeignResolver);  // by the load sequence
         // Static, so that the hooks below can reach it without capturing anything. It is cleared
         // because a repeated run would find the old entries.
         static std::vector<void*> seen;
         seen.clear();
         // The comma expression notes a null entry for the ended context and then returns true.
         zel::setPresenterGLHooks({[] { return seen.push_back(nullptr), true; },
                                   [](GLRenderAPI::ProcAddressFunction f, void* opaque) {
                                     seen.push_back(f ? f("glClear", opaque) : nullptr);
                                   }});
         GLRenderAPI gl;
         // Returns its opaque argument, so key(7) turns up in the list only if the function and
         // its opaque pointer both arrived at the hook.
         gl.getProcAddress = [](const char*, void* opaque) { return opaque; };
         gl.opaque = key(7);
         p.setRenderAPI(&gl, nullptr);
         VideoPresenter::foreignGLContextDestroyed();
         zel::setPresenterGLHooks(installed);
         EXPECT_EQ(seen, (std::vector<void*>{key(7), nullptr}));
       }},
      {"the trace lines of the setters",
       [](TestPresenter& p, Made&, LogCapture& log) {
         p.setVideoSurfaceSize(64, 48, key(1));
         p.setAspectRatio(1.5f, key(1));
         ColorSpace cs{ColorSpace::Primary::BT2100, ColorSpace::Transfer::PQ, ColorSpace::Matrix::BT2020_NCL,
                       ColorSpace::Range::Limited};
         p.set(cs, key(1));
         const void* self = &p;
         for (const std::string& line :
              {zel::formatString("%p setVideoSurfaceSize(64x48, %p)", self, key(1)),
               zel::formatString("%p setAspectRatio(%f, %p)", self, 1.5, key(1)),
               zel::formatString("%p set(ColorSpace %s %s %s %s, %p)", self, to_string(cs.primaries),
                                 to_string(cs.transfer), to_string(cs.matrix), to_string(cs.range), key(1))})
           EXPECT_EQ(log.containing(line).size(), 1u) << line;
       }},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log(LogLevel::All);
    {
      // The inner scope destroys the presenter before the live count is read, so a renderer that
      // it failed to release shows up as a count above zero.
      TestPresenter p;
      c.run(p, made, log);
    }
    EXPECT_EQ(made.live, 0);
    // The next case starts counting at zero and cannot pick up a pointer to a destroyed renderer.
    made.renderers.clear();
  }
}

TEST_F(VideoPresenterTest, OneEffectValueSetsEveryChannel) {
  TestPresenter p;
  auto one = std::make_unique<float>(0.5f);  // on the heap, so a read past it is caught
  // The single value must be spread over all three channels by the presenter itself.
  p.set(ColorScale, *one, nullptr);
  const float offsets[3] = {0.1f, 0.2f, 0.3f};
  p.set(ColorOffset, offsets, 3, nullptr);
  p.set(ColorOffset, offsets, 1, nullptr);  // too few: refused
  // An effect number outside the known ones is refused too, which leaves two recorded calls out of
  // four.
  p.set(static_cast<VideoEffect>(9), *one, nullptr);
  auto calls = made.last()->effectCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].second, (std::vector<float>{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(calls[1].second, (std::vector<float>{0.1f, 0.2f, 0.3f}));
  p.renderVideo(key(1));  // a later renderer gets the stored values
  float values[3] = {};
  // get() returns how many values the effect has, three for an offset.
  EXPECT_EQ(made.last()->get(ColorOffset, values), 3);
  EXPECT_EQ(values[2], 0.3f);
}

// Snapshot answers read the event callback on their own threads while the application replaces it.
TEST_F(VideoPresenterTest, EventCallbackReplacedDuringSnapshots) {
  constexpr int kSnapshots = 50;
  TestPresenter p;
  // present() skips surfaces without a size, so this has to come before the frame; the draw then
  // leaves a current frame.
  p.setVideoSurfaceSize(16, 16, nullptr);
  p.present(hostFrame(1), nullptr);
  p.renderVideo(nullptr);
  std::atomic<int> events{0};
  std::atomic<bool> done{false};
  // Installed before the replacing thread starts, so that even the first snapshot event finds a
  // callback.
  p.onEvent([&events](const MediaEvent& e) { events += e.category == "snapshot"; });
  std::thread replacer([&] {
    int generation = 0;
    while (!done) {
      ++generation;
      // Each callback carries its own copy of the generation and reads it when called, so a call
      // on a callback that is being replaced would touch state that is going away.
      p.onEvent([&events, generation](const MediaEvent& e) {
        if (e.category == "snapshot" && generation > 0) ++events;
      });
    }
  });
  SnapshotRequest request;
  for (int i = 0; i < kSnapshots; ++i) {
    p.snapshot(&request, [](const SnapshotRequest*, double) { return std::string(); }, nullptr);
    p.renderVideo(nullptr);
  }
  // Exactly one event per snapshot, none lost and none doubled by a replacement. The answers come
  // from other threads, hence the wait.
  EXPECT_TRUE(waitUntil([&] { return events.load() == kSnapshots; })) << events.load();
  // Set after the wait, so the callback keeps being replaced until the last event has arrived.
  done = true;
  replacer.join();
  // The callbacks refer to the local counter, which is destroyed before the presenter.
  p.onEvent({});
}

// A stop frame waits for the draw in progress while present() holds the map lock; the draw negotiates the
// output colour, which looks up the surface's render context.
TEST_F(VideoPresenterTest, StopFramesWhileColourIsNegotiated) {
  constexpr int kRounds = 1000;
  // Held by a plain pointer and deleted at the very end, once both threads that use it have been
  // joined.
  auto* p = new TestPresenter();
  p->setVideoSurfaceSize(64, 64, nullptr);
  p->renderVideo(nullptr);
  std::atomic<bool> stop{false};
  // Draws without pause until the presenting thread has finished, so each round of present() can
  // meet a draw in progress.
  std::thread render([&] {
    while (!stop) p->renderVideo(nullptr);
  });
  std::promise<void> finished;
  std::thread presenter([&] {
    const ColorSpace spaces[2] = {
        {ColorSpace::Primary::BT709, ColorSpace::Transfer::BT709, ColorSpace::Matrix::BT709,
         ColorSpace::Range::Limited},
        {ColorSpace::Primary::BT2100, ColorSpace::Transfer::PQ, ColorSpace::Matrix::BT2020_NCL,
         ColorSpace::Range::Limited}};
    for (int i = 0; i < kRounds; ++i) {
      VideoFrame f = hostFrame(i);
      // Alternates between BT.709 and BT.2100 PQ, so the colour differs from frame to frame and
      // has to be negotiated again.
      f.setColorSpace(spaces[i % 2]);
      p->present(f, nullptr);
      p->present(markerFrame(i), nullptr);
    }
    finished.set_value();
  });
  // A timed wait on the promise turns a deadlock into a failing exit; joining directly would hang
  // the whole test run.
  if (finished.get_future().wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    std::fprintf(stderr, "present and draw are deadlocked\n");
    std::_Exit(1);  // the threads can never be joined
  }
  // The order matters: render loops until this is set, so joining it earlier would not return.
  stop = true;
  presenter.join();
  render.join();
  delete p;
}

// ---- surfaces the presenter owns ---------------------------------------------------------------------------

class FakeContext : public XRS::RenderContext {
 public:
  bool begin() override { return true; }
  bool end(int* resizeNeeded) override {
    *resizeNeeded = 0;
    return true;
  }
  // Packs both sizes into one atomic so that they are read together: 320x240 becomes 320 * 10000 +
  // 240 = 3200240. Heights must stay below 10000.
  void resize(int w, int h) override { resized = w * 10000 + h; }
  bool hint(const ColorSpace&, const HDRMetadata&) override { return false; }
  std::atomic<int> resized{0};
};

// A render loop without a window system. It hands out FakeContext objects and notes what it was
// asked for in atomics, since the test reads them while the loop works on another thread.
class FakeLoop : public XRS::RenderLoop {
 public:
  explicit FakeLoop(XRS::PresenterRenderLoop::RenderAPIProvider provider) : provider_(std::move(provider)) {}
  // Stopping and running out the loop belongs in this destructor: the overrides below still apply
  // and provider_ still exists here, which is no longer so once the base destructor runs.
  ~FakeLoop() override {
    stop();
    run();
  }
  XRS::RenderContext* createRenderContext(XRS::PlatformSurface* s) override {
    surfaceType = s->type();
    // Asks the presenter which render API record belongs to the surface; the test compares the
    // pointer.
    api = provider_(s);
    ++created;
    return context = new FakeContext();
  }
  bool destroyRenderContext(XRS::PlatformSurface*, XRS::RenderContext* c) override {
    ++destroyed;
    delete c;
    return true;
  }
  bool begin(XRS::PlatformSurface*, XRS::RenderContext* c) override { return c != nullptr; }
  bool end(XRS::PlatformSurface*, XRS::RenderContext* c, int* resizeNeeded) override {
    return c && c->end(resizeNeeded);
  }
  std::atomic<int> surfaceType{-1};
  std::atomic<int> created{0};
  std::atomic<int> destroyed{0};
  std::atomic<RenderAPI*> api{nullptr};
  std::atomic<FakeContext*> context{nullptr};

 private:
  XRS::PresenterRenderLoop::RenderAPIProvider provider_;
};

// The loop made last, owned by its presenter; valid only while that presenter lives.
std::atomic<FakeLoop*> g_loop{nullptr};

std::unique_ptr<XRS::RenderLoop> makeFakeLoop(XRS::PresenterRenderLoop::RenderAPIProvider provider) {
  auto loop = std::make_unique<FakeLoop>(std::move(provider));
  // Taken before the ownership passes to the caller.
  g_loop = loop.get();
  return loop;
}

TEST_F(VideoPresenterTest, OwnedSurfaces) {
  // Must be installed before a presenter is constructed, because the constructor is where the loop
  // gets made: the test uses g_loop right after it. Reset at the end, as the setting is shared.
  zel::setPresenterLoopMaker(makeFakeLoop);
  struct Case {
    VideoPresenter::SurfaceType type;
    // The number the platform surface must report for this type; GBM and Wayland do not follow the
    // table's order.
    int platformType;
  };
  const Case cases[] = {{VideoPresenter::X11, 1}, {VideoPresenter::GBM, 3}, {VideoPresenter::Wayland, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platformType);
    LogCapture log(LogLevel::All);
    {
      TestPresenter p;
      FakeLoop& loop = *g_loop;
      int appCalls = 0;
      p.setRenderCallback([&appCalls](void*) { ++appCalls; });
      void* handle = key(3);
      p.updateNativeSurface(handle, 320, 240, c.type);
      // Creation, resize and first draw happen on the loop's thread. The null checks come first,
      // because context and renderer appear some time after the call.
      ASSERT_TRUE(waitUntil([&] {
        auto* r = made.last();
        return loop.context.load() && loop.context.load()->resized == 3200240 && r && r->draws > 0;
      }));
      EXPECT_EQ(loop.surfaceType, c.platformType);
      EXPECT_EQ(loop.api.load(), p.renderAPI(nullptr));  // no record of its own yet: the null key's
      FakeVideoRenderer* r = made.last();
      EXPECT_TRUE(waitUntil([&] { return r->surfaceWidth() == 320; }));
      p.update();
      EXPECT_EQ(appCalls, 0);  // the loop's update replaced the application's callback
      EXPECT_EQ(log.containing("++++++++++onContextCreated(surface").size(), 1u);
      // Noted before detaching, so that the one extra set() can be attributed to the release.
      const int sets = count(r->calls(), "set");
      p.updateNativeSurface(nullptr);  // detaches: the context goes, the surface stays
      EXPECT_TRUE(waitUntil([&] { return loop.destroyed == 1; }));
      EXPECT_EQ(count(r->calls(), "set"), sets + 1);  // the handle's renderer let its GPU objects go
      // The same handle attaches to the surface that stayed: a second context is created, yet the
      // loop still counts one surface.
      p.updateNativeSurface(handle);
      EXPECT_TRUE(waitUntil([&] { return loop.created == 2; }));
      EXPECT_EQ(loop.surfaceCount(), 1u);
      // showSurface() blocks until the surface is closed, so it runs on another thread while the
      // negative size from here ends it.
      auto shown = std::async(std::launch::async, [&p] { p.showSurface(); });
      p.resizeSurface(-1, -1);
      EXPECT_EQ(shown.wait_for(std::chrono::seconds(20)), std::future_status::ready);
      EXPECT_FALSE(loop.isRunning());
      // One context went with the detach and the second with the close, matching the two log
      // lines.
      EXPECT_EQ(loop.destroyed, 2);
      EXPECT_EQ(log.containing("++++++++++onDestroyContext(surface").size(), 2u);
      EXPECT_GT(count(r->calls(), "set"), 1);  // bound at creation, resize, released at the end
    }
    // Without this, made.last() in the next round would return a renderer that died with this
    // presenter, and the wait would read its draw count.
    made.renderers.clear();
  }
  zel::setPresenterLoopMaker(nullptr);
}

}  // namespace
