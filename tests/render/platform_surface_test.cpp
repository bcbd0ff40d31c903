// Platform surfaces: the event queue and the base operations on a plain surface, many producers against the
// rendering thread, and the platform's window surface (Win32 under Wine, X11 under Xvfb) for its own window
// and for an application's.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "render/surface/platform_surface.h"
#include "support/native_window.h"
#include "support/start_gate.h"
#include "support/wait_until.h"

namespace {

using XRS::PlatformSurface;
using Event = PlatformSurface::Event;

std::vector<Event> drain(PlatformSurface& s) {
  std::vector<Event> events;
  Event e;
  while (s.pop(&e)) events.push_back(e);
  return events;
}

// Pops until an event of the type (and, for Resize with width > 0, that size) arrives; window systems deliver
// asynchronously and may resize a window on their own first. False at the deadline.
bool popUntil(PlatformSurface& s, Event::Type type, Event* out,
              std::chrono::milliseconds timeout = std::chrono::seconds(20), int width = 0, int height = 0) {
  return zel::test::waitUntil(
      [&] {
        Event e;
        while (s.pop(&e))
          if (e.type == type && (width <= 0 || (e.width() == width && e.height() == height))) {
            *out = e;
            return true;
          }
        return false;
      },
      timeout);
}

TEST(PlatformSurface, PlainSurfaceEvents) {
  PlatformSurface s(2);
  EXPECT_EQ(s.type(), 2);
  std::vector<void*> changedFrom;
  int callbacks = 0;
  s.setHandleChanged([&](void* old) { changedFrom.push_back(old); });
  s.setEventCallback([&](const Event&) { ++callbacks; });
  int a = 0, b = 0;
  s.setNativeHandle(&a);
  s.setNativeHandle(&a);  // the same handle: nothing
  s.setNativeHandle(&b);
  s.resize(640, 360);
  s.close();
  s.resize(1, 1);  // after close: dropped
  s.setNativeHandle(nullptr);
  const auto events = drain(s);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].type, Event::NativeHandle);
  EXPECT_EQ(events[0].oldHandle(), nullptr);
  EXPECT_EQ(events[0].newHandle(), &a);
  EXPECT_EQ(events[1].type, Event::NativeHandle);
  EXPECT_EQ(events[1].oldHandle(), &a);
  EXPECT_EQ(events[1].newHandle(), &b);
  EXPECT_EQ(events[2].type, Event::Resize);
  EXPECT_EQ(events[2].width(), 640);
  EXPECT_EQ(events[2].height(), 360);
  EXPECT_EQ(events[3].type, Event::Close);
  EXPECT_EQ(callbacks, 4);
  // The handle still changes after close (the presenter may drop it); only events stop.
  EXPECT_EQ(changedFrom, (std::vector<void*>{nullptr, &a, &b}));
  EXPECT_EQ(s.nativeHandle(), nullptr);
  EXPECT_TRUE(s.closed());
  int w = 0, h = 0;
  EXPECT_FALSE(s.size(&w, &h));
}

TEST(PlatformSurface, FactoryGivesPlainSurfacesForHandleTypes) {
  int handle = 0;
  for (uint8_t type : {1, 2, 3}) {
    auto s = XRS::createPlatformSurface(&handle, type);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->type(), type);
    EXPECT_EQ(s->nativeHandle(), nullptr);  // the handle comes through setNativeHandle
    s->setNativeHandle(&handle);
    Event e;
    ASSERT_TRUE(s->pop(&e));
    EXPECT_EQ(e.newHandle(), &handle);
  }
}

// Four producers post numbered resizes while the rendering thread pops: nothing is lost, and each producer's
// events come in its order. A callback that posts from inside itself is fine too.
TEST(PlatformSurface, ManyProducersOneConsumer) {
  constexpr int kProducers = 4;
  constexpr int kEach = 20000;
  PlatformSurface s;
  zel::test::StartGate gate(kProducers + 1);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      gate.arriveAndWait();
      for (int i = 0; i < kEach; ++i) s.post(Event::resize(p, i));
    });
  gate.arriveAndWait();
  std::vector<int> next(kProducers, 0);
  int received = 0;
  bool ordered = true;
  ASSERT_TRUE(zel::test::waitUntil(
      [&] {
        Event e;
        while (s.pop(&e)) {
          ordered = ordered && e.height() == next[static_cast<size_t>(e.width())]++;
          ++received;
        }
        return received == kProducers * kEach;
      },
      std::chrono::seconds(60)));
  for (auto& t : producers) t.join();
  EXPECT_TRUE(ordered);
  EXPECT_FALSE(s.pop(nullptr));

  int reposted = 0;
  s.setEventCallback([&](const Event& e) {
    if (e.type == Event::Resize && e.width() == 1) {
      ++reposted;
      s.post(Event::resize(2, 2));
    }
  });
  s.resize(1, 1);
  const auto events = drain(s);
  EXPECT_EQ(reposted, 1);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].width(), 2);
}

TEST(PlatformWindowSurface, OwnWindow) {
  auto s = XRS::createPlatformSurface(nullptr, 0);
  ASSERT_TRUE(s);
  if (!s->nativeHandle()) GTEST_SKIP() << "no window system here";
  void* window = s->nativeHandle();
  void* display = s->extraResource();
  EXPECT_EQ(s->glWindowHandle(), window);
  EXPECT_TRUE(zel::test::windowVisible(window, display));
  const std::string title = zel::test::windowTitle(window, display);
  EXPECT_TRUE(title == "Win32Surface" || title == "X11Surface") << title;
  const std::string cls = zel::test::windowClass(window);
  EXPECT_TRUE(cls.empty() || cls == "XRS_Window") << cls;
  // The first events: the window as the new handle, then its size.
  Event e;
  ASSERT_TRUE(s->pop(&e));
  EXPECT_EQ(e.type, Event::NativeHandle);
  EXPECT_EQ(e.newHandle(), window);
  ASSERT_TRUE(s->pop(&e));
  EXPECT_EQ(e.type, Event::Resize);

  s->resize(320, 240);
  EXPECT_TRUE(popUntil(*s, Event::Resize, &e, std::chrono::seconds(20), 320, 240));
  int w = 0, h = 0;
  ASSERT_TRUE(s->size(&w, &h));
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(320, 240));

  zel::test::requestClose(window, display);
  ASSERT_TRUE(popUntil(*s, Event::Close, &e));
  EXPECT_TRUE(s->closed());
  s->resize(10, 10);
  EXPECT_FALSE(popUntil(*s, Event::Resize, &e, std::chrono::milliseconds(300)));  // nothing after the close
}

TEST(PlatformWindowSurface, ApplicationWindowKeepsItsOwnState) {
  void* app = zel::test::makeAppWindow();
  if (!app) GTEST_SKIP() << "no window system here";
  {
    auto s = XRS::createPlatformSurface(app, 0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->nativeHandle(), nullptr);
    s->setNativeHandle(app);
    Event e;
    ASSERT_TRUE(s->pop(&e));
    EXPECT_EQ(e.type, Event::NativeHandle);
    ASSERT_TRUE(s->pop(&e));
    EXPECT_EQ(e.type, Event::Resize);
    zel::test::resizeAppWindow(app, 300, 200);
    EXPECT_TRUE(popUntil(*s, Event::Resize, &e, std::chrono::seconds(20), 300, 200));
  }
  // The surface is gone: the window has its own procedure and user data again.
  EXPECT_TRUE(zel::test::appWindowIntact(app));
  zel::test::destroyAppWindow(app);
}

}  // namespace
