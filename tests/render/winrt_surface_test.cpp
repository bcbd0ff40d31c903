// The Windows Runtime surface on COM fakes of a CoreWindow and of both swap-chain panels: which events each
// object gives, how sizes become pixels, where handlers are added and removed (a panel's on its UI thread,
// which here is a thread the test owns), what the handlers answer, and that every reference is given back.
// Windows only: the surface and its interfaces exist only in the Windows build.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "render/surface/ui_thread_dispatch.h"
#include "render/surface/winrt_surface.h"
#include "support/counted_com_fake_win.h"
#include "support/log_capture.h"

namespace {

using XRS::PlatformSurface;
using Event = PlatformSurface::Event;
namespace wr = XRS::winrt;

constexpr GUID kInspectableIid = {0xAF86E2E0, 0xB12D, 0x4C6A, {0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90}};

using zel::test::CountedComFake;
using Counted = CountedComFake;

int liveObjectCount() { return CountedComFake::liveObjects().load(); }

// A thread standing in for an object's UI thread: it runs what is dispatched to it, in order, while the
// caller waits. Installed as the surface's dispatcher for the dispatcher object it was given.
class FakeUIThread {
 public:
  explicit FakeUIThread(void* dispatcher) : dispatcher_(dispatcher), thread_([this] { loop(); }) {
    XRS::setUIThreadDispatcher([this](void* d, const std::function<void()>& f) {
      if (d != dispatcher_) return false;
      run(f);
      return true;
    });
  }
  ~FakeUIThread() {
    XRS::setUIThreadDispatcher({});
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  std::thread::id id() const { return thread_.get_id(); }
  void run(const std::function<void()>& f) {
    bool done = false;
    std::unique_lock<std::mutex> lock(mutex_);
    work_.push_back([&] {
      f();
      std::lock_guard<std::mutex> l(mutex_);
      done = true;
      finished_.notify_all();
    });
    wake_.notify_all();
    finished_.wait(lock, [&] { return done; });
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !work_.empty(); });
      if (work_.empty()) return;
      auto next = std::move(work_.front());
      work_.pop_front();
      lock.unlock();
      next();
      lock.lock();
    }
  }

  void* const dispatcher_;
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::deque<std::function<void()>> work_;
  bool stopping_ = false;
  std::thread thread_;
};

class FakeDispatcher final : public IInspectable, public Counted {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid != IID_IUnknown && iid != kInspectableIid) return (*out = nullptr), E_NOINTERFACE;
    *out = static_cast<IInspectable*>(this);
    addRef();
    return S_OK;
  }
  ZEL_FAKE_INSPECTABLE_BODY
};

// One handler registration as an event source keeps it: the handler (one reference held), the thread that
// added it and, once removed, the thread that removed it.
struct Registration {
  wr::IEventHandler* handler = nullptr;
  std::thread::id addedOn, removedOn;
  bool removed = false;
};

// What the fakes have in common: handler lists per event and a failure to inject.
class EventSource {
 public:
  HRESULT add(int event, wr::IEventHandler* handler, wr::Token* token) {
    if (addResult != S_OK) return addResult;
    std::lock_guard<std::mutex> lock(mutex_);
    handler->AddRef();
    registrations.push_back({handler, std::this_thread::get_id(), {}, false});
    events.push_back(event);
    token->value = static_cast<int64_t>(registrations.size());
    return S_OK;
  }
  HRESULT remove(wr::Token token) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (token.value < 1 || token.value > static_cast<int64_t>(registrations.size())) return E_INVALIDARG;
    Registration& r = registrations[token.value - 1];
    if (r.removed) return E_INVALIDARG;
    r.removed = true;
    r.removedOn = std::this_thread::get_id();
    r.handler->Release();
    return S_OK;
  }
  // The handler registered for the event and still in place, with a reference of the caller's; null if none.
  wr::IEventHandler* active(int event) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < registrations.size(); ++i)
      if (events[i] == event && !registrations[i].removed) {
        registrations[i].handler->AddRef();
        return registrations[i].handler;
      }
    return nullptr;
  }
  int activeCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& r : registrations) n += r.removed ? 0 : 1;
    return n;
  }

  HRESULT addResult = S_OK;
  std::mutex mutex_;
  std::vector<Registration> registrations;
  std::vector<int> events;
};

enum SourceEvent { SizeChanged, Closed };

class FakeCoreWindow final : public wr::ICoreWindow, public Counted, public EventSource {
 public:
  explicit FakeCoreWindow(wr::Rect bounds) : bounds_(bounds) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid != IID_IUnknown && iid != kInspectableIid && iid != wr::kCoreWindowIid)
      return (*out = nullptr), E_NOINTERFACE;
    *out = static_cast<wr::ICoreWindow*>(this);
    addRef();
    return S_OK;
  }
  ZEL_FAKE_INSPECTABLE_BODY
  HRESULT STDMETHODCALLTYPE get_Bounds(wr::Rect* value) override { return (*value = bounds_), S_OK; }
  HRESULT STDMETHODCALLTYPE add_Closed(wr::IEventHandler* h, wr::Token* t) override { return add(Closed, h, t); }
  HRESULT STDMETHODCALLTYPE remove_Closed(wr::Token t) override { return remove(t); }
  HRESULT STDMETHODCALLTYPE add_SizeChanged(wr::IEventHandler* h, wr::Token* t) override {
    return add(SizeChanged, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_SizeChanged(wr::Token t) override { return remove(t); }

 private:
  wr::Rect bounds_;
};

// A Windows.UI.Xaml or a WinUI 3 swap-chain panel, answering only its own kind's interfaces.
class FakePanel final : public wr::ISwapChainPanel,
                        public wr::IXamlFrameworkElement,
                        public wr::IWinUIFrameworkElement,
                        public wr::IXamlDependencyObject,
                        public wr::IWinUIDependencyObject,
                        public Counted,
                        public EventSource {
 public:
  FakePanel(bool winui, double width, double height, IInspectable* dispatcher)
      : winui_(winui), width_(width), height_(height), dispatcher_(dispatcher) {
    dispatcher_->AddRef();
  }
  ~FakePanel() override { dispatcher_->Release(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid == IID_IUnknown || iid == kInspectableIid ||
        iid == (winui_ ? wr::kWinUISwapChainPanelIid : wr::kXamlSwapChainPanelIid))
      *out = static_cast<wr::ISwapChainPanel*>(this);
    else if (iid == (winui_ ? wr::kWinUIFrameworkElementIid : wr::kXamlFrameworkElementIid))
      *out = winui_ ? static_cast<void*>(static_cast<wr::IWinUIFrameworkElement*>(this))
                    : static_cast<void*>(static_cast<wr::IXamlFrameworkElement*>(this));
    else if (iid == (winui_ ? wr::kWinUIDependencyObjectIid : wr::kXamlDependencyObjectIid))
      *out = winui_ ? static_cast<void*>(static_cast<wr::IWinUIDependencyObject*>(this))
                    : static_cast<void*>(static_cast<wr::IXamlDependencyObject*>(this));
    if (!*out) return E_NOINTERFACE;
    addRef();
    return S_OK;
  }
  ZEL_FAKE_INSPECTABLE_BODY
  HRESULT STDMETHODCALLTYPE get_ActualWidth(double* v) override { return (*v = width_), S_OK; }
  HRESULT STDMETHODCALLTYPE get_ActualHeight(double* v) override { return (*v = height_), S_OK; }
  HRESULT STDMETHODCALLTYPE add_SizeChanged(wr::IEventHandler* h, wr::Token* t) override {
    return add(SizeChanged, h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_SizeChanged(wr::Token t) override { return remove(t); }
  HRESULT STDMETHODCALLTYPE get_Dispatcher(IInspectable** d) override { return hand(d); }
  HRESULT STDMETHODCALLTYPE get_DispatcherQueue(IInspectable** d) override { return hand(d); }
  IInspectable* asInspectable() { return static_cast<wr::ISwapChainPanel*>(this); }

 private:
  HRESULT hand(IInspectable** d) {
    dispatcher_->AddRef();
    *d = dispatcher_;
    return S_OK;
  }
  const bool winui_;
  const double width_, height_;
  IInspectable* const dispatcher_;
};

// Event arguments of both kinds: a panel's NewSize and a CoreWindow's Size.
class FakeSizeArgs final : public wr::ISizeChangedEventArgs, public Counted {
 public:
  explicit FakeSizeArgs(wr::Size size) : size_(size) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override { return (*out = nullptr), E_NOINTERFACE; }
  ZEL_FAKE_INSPECTABLE_BODY
  HRESULT STDMETHODCALLTYPE get_PreviousSize(wr::Size* v) override { return (*v = {}), S_OK; }
  HRESULT STDMETHODCALLTYPE get_NewSize(wr::Size* v) override { return (*v = size_), S_OK; }

 private:
  wr::Size size_;
};
class FakeWindowSizeArgs final : public wr::IWindowSizeChangedEventArgs, public Counted {
 public:
  explicit FakeWindowSizeArgs(wr::Size size) : size_(size) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override { return (*out = nullptr), E_NOINTERFACE; }
  ZEL_FAKE_INSPECTABLE_BODY
  HRESULT STDMETHODCALLTYPE get_Size(wr::Size* v) override { return (*v = size_), S_OK; }

 private:
  wr::Size size_;
};

std::vector<Event> drain(PlatformSurface& s) {
  std::vector<Event> events;
  Event e;
  while (s.pop(&e)) events.push_back(e);
  return events;
}

enum class Kind { XamlPanel, WinUIPanel, CoreWindow };

// One of the three objects with its UI thread, and the way to raise its SizeChanged there.
struct Object {
  Object(Kind kind, double width, double height) : kind(kind) {
    dispatcher = new FakeDispatcher();
    ui = std::make_unique<FakeUIThread>(static_cast<IInspectable*>(dispatcher));
    if (kind == Kind::CoreWindow) {
      window = new FakeCoreWindow({0, 0, float(width), float(height)});
      source = window;
      handle = static_cast<wr::ICoreWindow*>(window);
    } else {
      panel = new FakePanel(kind == Kind::WinUIPanel, width, height, dispatcher);
      source = panel;
      handle = panel->asInspectable();
    }
  }
  ~Object() {
    ui.reset();
    if (window) window->Release();
    if (panel) panel->asInspectable()->Release();
    dispatcher->Release();
  }
  // Raises SizeChanged on the UI thread through the handler in place; false when none is.
  bool raiseSizeChanged(wr::Size size) {
    wr::IEventHandler* h = source->active(SizeChanged);
    if (!h) return false;
    invoke(h, size);
    h->Release();
    return true;
  }
  void invoke(wr::IEventHandler* h, wr::Size size) {
    ui->run([&] {
      if (kind == Kind::CoreWindow) {
        auto* args = new FakeWindowSizeArgs(size);
        EXPECT_EQ(h->Invoke(handle, args), S_OK);
        args->Release();
      } else {
        auto* args = new FakeSizeArgs(size);
        EXPECT_EQ(h->Invoke(handle, args), S_OK);
        args->Release();
      }
    });
  }
  ULONG references() const { return window ? window->references() : panel->references(); }

  Kind kind;
  FakeDispatcher* dispatcher = nullptr;
  std::unique_ptr<FakeUIThread> ui;
  FakeCoreWindow* window = nullptr;
  FakePanel* panel = nullptr;
  EventSource* source = nullptr;
  IInspectable* handle = nullptr;
};

void expectResize(const Event& e, int width, int height) {
  EXPECT_EQ(e.type, Event::Resize);
  EXPECT_EQ(e.width(), width);
  EXPECT_EQ(e.height(), height);
}

// Each object kind through a handle's whole life: the factory's choice, the first events, a size change from
// the UI thread, the handler's interfaces, removal with a null handle, and every reference given back.
TEST(WinRTSurface, ObjectKindsFromHandleToRelease) {
  struct Case {
    const char* name;
    Kind kind;
    bool immediateSize;  // setNativeHandle reports the object's size at once
    int width, height;   // of 1280.4 x 719.6
    bool onUIThread;     // handlers added and removed on the UI thread
    std::vector<GUID> delegates;
  };
  const std::vector<Case> cases = {
      {"Xaml panel", Kind::XamlPanel, true, 1280, 719, true,
       {wr::kXamlSizeChangedHandlerIid, wr::kWinUISizeChangedHandlerIid}},
      {"WinUI panel", Kind::WinUIPanel, false, 1280, 719, true,
       {wr::kXamlSizeChangedHandlerIid, wr::kWinUISizeChangedHandlerIid}},
      {"CoreWindow", Kind::CoreWindow, true, 1280, 720, false, {wr::kCoreWindowSizeChangedHandlerIid}},
  };
  const std::vector<GUID> allDelegates = {wr::kXamlSizeChangedHandlerIid, wr::kWinUISizeChangedHandlerIid,
                                          wr::kCoreWindowSizeChangedHandlerIid, wr::kCoreWindowClosedHandlerIid};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = liveObjectCount();
    {
      Object o(c.kind, 1280.4, 719.6);
      const std::thread::id registrar = c.onUIThread ? o.ui->id() : std::this_thread::get_id();
      auto surface = XRS::createPlatformSurface(o.handle, 0);
      ASSERT_NE(dynamic_cast<XRS::WinRTSurface*>(surface.get()), nullptr);
      surface->setNativeHandle(o.handle);
      EXPECT_EQ(surface->glWindowHandle(), o.handle);

      auto events = drain(*surface);
      ASSERT_EQ(events.size(), c.immediateSize ? 2u : 1u);
      EXPECT_EQ(events[0].type, Event::NativeHandle);
      EXPECT_EQ(events[0].newHandle(), o.handle);
      if (c.immediateSize) expectResize(events[1], c.width, c.height);

      ASSERT_TRUE(o.raiseSizeChanged({1280.4f, 719.6f}));
      events = drain(*surface);
      ASSERT_EQ(events.size(), 1u);
      expectResize(events[0], c.width, c.height);
      EXPECT_EQ(o.source->registrations[0].addedOn, registrar);

      wr::IEventHandler* handler = o.source->active(SizeChanged);
      ASSERT_NE(handler, nullptr);
      void* out = nullptr;
      ASSERT_EQ(handler->QueryInterface(IID_IUnknown, &out), S_OK);
      EXPECT_EQ(out, handler);
      static_cast<IUnknown*>(out)->Release();
      for (const GUID& iid : allDelegates) {
        const bool answers = std::find(c.delegates.begin(), c.delegates.end(), iid) != c.delegates.end();
        out = reinterpret_cast<void*>(1);
        EXPECT_EQ(handler->QueryInterface(iid, &out), answers ? S_OK : E_NOINTERFACE);
        EXPECT_EQ(out != nullptr, answers);
        if (out) static_cast<IUnknown*>(out)->Release();
      }
      out = reinterpret_cast<void*>(1);
      EXPECT_EQ(handler->QueryInterface(kInspectableIid, &out), E_NOINTERFACE);
      EXPECT_EQ(out, nullptr);

      surface->setNativeHandle(nullptr);
      EXPECT_EQ(o.source->activeCount(), 0);
      for (const Registration& r : o.source->registrations) EXPECT_EQ(r.removedOn, registrar);
      events = drain(*surface);
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].type, Event::NativeHandle);
      EXPECT_EQ(events[0].oldHandle(), o.handle);
      EXPECT_EQ(events[0].newHandle(), nullptr);
      EXPECT_EQ(o.references(), 1u);  // the test's own

      // A handler the object still delivers to after removal no longer reaches the surface.
      o.invoke(handler, {10, 10});
      handler->Release();
      EXPECT_TRUE(drain(*surface).empty());
    }
    EXPECT_EQ(liveObjectCount(), before);
  }
}

// Pixels from an object's units: panels truncate, a CoreWindow rounds; values no int holds give 0.
TEST(WinRTSurface, SizesFromSizeChanged) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float width, height;
    int panelWidth, panelHeight, windowWidth, windowHeight;
  };
  const Case cases[] = {
      {1280.4f, 719.6f, 1280, 719, 1280, 720},
      {0.5f, 2.5f, 0, 2, 1, 3},
      {0.49f, 1e-3f, 0, 0, 0, 0},
      {nan, 3e9f, 0, 0, 0, 0},
  };
  for (Kind kind : {Kind::XamlPanel, Kind::CoreWindow}) {
    Object o(kind, 1, 1);
    XRS::WinRTSurface surface;
    surface.setNativeHandle(o.handle);
    drain(surface);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << int(kind) << ": " << c.width << " x " << c.height);
      ASSERT_TRUE(o.raiseSizeChanged({c.width, c.height}));
      const auto events = drain(surface);
      ASSERT_EQ(events.size(), 1u);
      if (kind == Kind::CoreWindow) {
        expectResize(events[0], c.windowWidth, c.windowHeight);
      } else {
        expectResize(events[0], c.panelWidth, c.panelHeight);
      }
    }
    surface.setNativeHandle(nullptr);
  }
}

// A CoreWindow's Closed closes the surface: Close is posted and later sizes are dropped.
TEST(WinRTSurface, CoreWindowClosedClosesTheSurface) {
  Object o(Kind::CoreWindow, 640, 360);
  XRS::WinRTSurface surface;
  surface.setNativeHandle(o.handle);
  drain(surface);
  wr::IEventHandler* closed = o.source->active(Closed);
  ASSERT_NE(closed, nullptr);
  void* out = nullptr;
  EXPECT_EQ(closed->QueryInterface(wr::kCoreWindowClosedHandlerIid, &out), S_OK);
  static_cast<IUnknown*>(out)->Release();
  EXPECT_EQ(closed->QueryInterface(wr::kCoreWindowSizeChangedHandlerIid, &out), E_NOINTERFACE);
  o.ui->run([&] { EXPECT_EQ(closed->Invoke(o.handle, nullptr), S_OK); });
  closed->Release();
  o.raiseSizeChanged({100, 100});
  const auto events = drain(surface);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, Event::Close);
  EXPECT_TRUE(surface.closed());
}

// Moving from a panel to a CoreWindow: removed from the panel on its UI thread, added to the window, and the
// panel is no longer held; a surface destroyed with a handle still set removes its handlers too.
TEST(WinRTSurface, HandleChangeMovesTheHandlers) {
  const int before = liveObjectCount();
  {
    Object panel(Kind::XamlPanel, 320, 240);
    FakeCoreWindow* window = new FakeCoreWindow({0, 0, 800, 600});
    {
      XRS::WinRTSurface surface;
      surface.setNativeHandle(panel.handle);
      surface.setNativeHandle(static_cast<wr::ICoreWindow*>(window));
      EXPECT_EQ(panel.source->activeCount(), 0);
      EXPECT_EQ(panel.source->registrations[0].removedOn, panel.ui->id());
      EXPECT_EQ(panel.references(), 1u);
      EXPECT_EQ(window->activeCount(), 2);  // SizeChanged and Closed
      const auto events = drain(surface);
      ASSERT_EQ(events.size(), 4u);
      expectResize(events[1], 320, 240);
      EXPECT_EQ(events[2].oldHandle(), panel.handle);
      expectResize(events[3], 800, 600);
    }
    EXPECT_EQ(window->activeCount(), 0);
    EXPECT_EQ(window->references(), 1u);
    window->Release();
  }
  EXPECT_EQ(liveObjectCount(), before);
}

// Objects the surface cannot use: one of no known kind, and a panel refusing the handler. Both are logged,
// give no Resize, and leave nothing to remove.
TEST(WinRTSurface, UnusableObjectsAreLogged) {
  struct Case {
    const char* name;
    bool plainObject;
    const char* logged;
  };
  const Case cases[] = {
      {"no known kind", true, "inspectable_.As(&win_) ERROR@"},
      {"handler refused", false, "fe_->add_SizeChanged(h.Get(), &size_change_token_) ERROR@"},
  };
  const int before = liveObjectCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zel::test::LogCapture log;
    Object panel(Kind::XamlPanel, 320, 240);
    panel.source->addResult = E_FAIL;
    IInspectable* handle = c.plainObject ? static_cast<IInspectable*>(new FakeDispatcher()) : panel.handle;
    {
      XRS::WinRTSurface surface;
      surface.setNativeHandle(handle);
      const auto events = drain(surface);
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events[0].type, Event::NativeHandle);
      EXPECT_EQ(events.size(), c.plainObject ? 1u : 2u);
      EXPECT_EQ(log.containing(c.logged).size(), 1u);
    }
    EXPECT_EQ(panel.source->registrations.size(), 0u);
    if (c.plainObject) handle->Release();
  }
  EXPECT_EQ(liveObjectCount(), before);
}

}  // namespace

#endif  // _WIN32
