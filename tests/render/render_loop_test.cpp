// The render loop over plain surfaces and fake contexts: contexts follow the native handle, draws present and
// ask for resizes, closing the last surface ends the rendering thread, and a task for a removed entry does
// nothing even when a new entry takes its place.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "render/surface/render_loop.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

namespace {

using XRS::PlatformSurface;
using XRS::RenderContext;
using zel::test::waitUntil;

class FakeContext : public RenderContext {
 public:
  explicit FakeContext(int id) : id(id) {}
  bool begin() override { return true; }
  bool end(int* resizeNeeded) override {
    *resizeNeeded = askResize;
    return true;
  }
  void resize(int, int) override { askResize = 0; }  // as a context does once its surface is re-made
  bool hint(const zel::abi::ColorSpace&, const zel::abi::HDRMetadata&) override { return true; }
  const int id;
  int askResize = 0;
};

// Records every context operation and callback, in order, as text.
class FakeLoop : public XRS::RenderLoop {
 public:
  FakeLoop() {
    onDraw([this](PlatformSurface*, RenderContext* c) {
      note("draw " + std::to_string(static_cast<FakeContext*>(c)->id));
      return true;
    });
    onResize([this](PlatformSurface*, int w, int h, RenderContext* c) {
      note("resize " + std::to_string(w) + "x" + std::to_string(h));
      if (c) c->resize(w, h);
    });
    onContextCreated([this](PlatformSurface*, RenderContext* c) {
      note("created " + std::to_string(static_cast<FakeContext*>(c)->id));
    });
    onDestroyContext([this](PlatformSurface*, RenderContext* c) {
      note("destroying " + std::to_string(static_cast<FakeContext*>(c)->id));
    });
  }
  ~FakeLoop() override {
    stop();
    run();
  }
  RenderContext* createRenderContext(PlatformSurface*) override {
    if (failCreate) return nullptr;
    auto* c = new FakeContext(++made);
    c->askResize = askResize;
    return c;
  }
  bool destroyRenderContext(PlatformSurface*, RenderContext* c) override {
    note("destroy " + std::to_string(static_cast<FakeContext*>(c)->id));
    delete c;
    return true;
  }
  bool begin(PlatformSurface*, RenderContext* c) override { return c != nullptr; }
  bool end(PlatformSurface*, RenderContext* c, int* resizeNeeded) override {
    if (!c) return false;
    c->end(resizeNeeded);
    note("end");
    return true;
  }
  void note(const std::string& s) {
    std::lock_guard lock(mutex);
    log.push_back(s);
  }
  std::vector<std::string> notes() {
    std::lock_guard lock(mutex);
    return log;
  }
  bool noted(const std::string& s) {
    const auto n = notes();
    return std::find(n.begin(), n.end(), s) != n.end();
  }
  // Waits until every queued task has run.
  void settle() {
    std::atomic<bool> done{false};
    post([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
  }

  std::atomic<bool> failCreate{false};
  std::atomic<int> askResize{0};
  std::atomic<int> made{0};
  std::mutex mutex;
  std::vector<std::string> log;
};

TEST(RenderLoop, ContextsFollowTheHandleAndDrawsPresent) {
  FakeLoop loop;
  ASSERT_TRUE(loop.start());
  auto weak = loop.addSurface(std::make_unique<PlatformSurface>(1));
  auto surface = weak.lock();
  ASSERT_TRUE(surface);
  int a = 0, b = 0;
  surface->setNativeHandle(&a);
  surface->resize(64, 48);
  loop.settle();
  surface->setNativeHandle(&b);  // the old context goes before the new one comes
  loop.settle();
  loop.update();
  loop.settle();
  const auto n = loop.notes();
  auto at = [&](const std::string& s) { return std::find(n.begin(), n.end(), s) - n.begin(); };
  ASSERT_TRUE(loop.noted("created 1") && loop.noted("created 2") && loop.noted("draw 2")) << testing::PrintToString(n);
  EXPECT_LT(at("created 1"), at("resize 64x48"));
  EXPECT_LT(at("created 1"), at("draw 1"));
  EXPECT_LT(at("draw 1"), at("destroying 1"));
  EXPECT_LT(at("destroying 1"), at("destroy 1"));
  EXPECT_LT(at("destroy 1"), at("created 2"));
  EXPECT_LT(at("created 2"), at("draw 2"));
  surface.reset();
  loop.stop();
  loop.run();
  EXPECT_FALSE(loop.isRunning());
  EXPECT_TRUE(loop.noted("destroy 2"));
  EXPECT_EQ(loop.surfaceCount(), 0u);
}

TEST(RenderLoop, ClosingTheOnlySurfaceEndsTheThread) {
  FakeLoop loop;
  ASSERT_TRUE(loop.start());
  auto weak = loop.addSurface(std::make_unique<PlatformSurface>(1));
  int a = 0;
  weak.lock()->setNativeHandle(&a);
  weak.lock()->close();
  loop.run();  // returns once the rendering thread has ended
  EXPECT_FALSE(loop.isRunning());
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(loop.noted("destroy 1"));
  loop.stop();  // not running: nothing
  EXPECT_FALSE(loop.isRunning());
}

TEST(RenderLoop, NoContextWithoutAHandleOrWhenCreationFails) {
  zel::test::LogCapture log;
  FakeLoop loop;
  ASSERT_TRUE(loop.start());
  auto weak = loop.addSurface(std::make_unique<PlatformSurface>(1));
  weak.lock()->setNativeHandle(nullptr);  // no change: still no handle
  loop.update();
  loop.settle();
  EXPECT_FALSE(log.containing("no gfx context. skip rendering...").empty());
  loop.failCreate = true;
  int a = 0;
  weak.lock()->setNativeHandle(&a);
  loop.settle();
  EXPECT_FALSE(log.containing("ERROR! Failed to create rendering context! platform surface handle: ").empty());
  EXPECT_EQ(loop.made, 0);
}

TEST(RenderLoop, ResizeAfterPresentOnlyWithAKnownSize) {
  for (const bool sized : {false, true}) {
    FakeLoop loop;
    loop.askResize = 1;
    ASSERT_TRUE(loop.start());
    auto weak = loop.addSurface(std::make_unique<PlatformSurface>(1));
    int a = 0;
    if (sized) weak.lock()->resize(32, 16);
    weak.lock()->setNativeHandle(&a);
    loop.settle();
    loop.update();
    loop.settle();
    const auto n = loop.notes();
    const auto resizes = std::count(n.begin(), n.end(), "resize 32x16");
    // Known size: the first present asks again, and the size comes back once more through the events.
    EXPECT_EQ(resizes, sized ? 2 : 0) << testing::PrintToString(n);
  }
}

// A task naming a removed entry finds nothing, even when a new entry was added since.
TEST(RenderLoop, TasksOfARemovedEntryDoNothing) {
  FakeLoop loop;
  ASSERT_TRUE(loop.start());
  auto first = loop.addSurface(std::make_unique<PlatformSurface>(1));
  auto keep = loop.addSurface(std::make_unique<PlatformSurface>(1));  // keeps the thread running
  std::shared_ptr<PlatformSurface> closing = first.lock();
  int a = 0;
  closing->setNativeHandle(&a);
  loop.settle();
  closing->close();
  loop.settle();
  EXPECT_EQ(loop.surfaceCount(), 1u);
  auto second = loop.addSurface(std::make_unique<PlatformSurface>(1));
  // The closed surface still lives (we hold it); its events must not reach the new entry.
  int b = 0;
  closing->setNativeHandle(&b);  // closed: no event
  second.lock()->setNativeHandle(&b);
  loop.settle();
  EXPECT_EQ(loop.made, 2);
  EXPECT_EQ(loop.surfaceCount(), 2u);
  closing.reset();
  EXPECT_TRUE(first.expired());
}

}  // namespace
