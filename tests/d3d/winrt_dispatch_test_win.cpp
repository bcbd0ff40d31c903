// UI-thread dispatch through stand-in CoreDispatcher and WinUI DispatcherQueue objects, each with a thread
// of its own standing in for the UI thread.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "d3d/winrt_dispatch.h"
#include "d3d/load_hooks.h"
#include "render/surface/ui_thread_dispatch.h"
#include "support/log_capture.h"

namespace zel {
namespace {

using namespace XRS::winrt;

constexpr GUID kInspectableIid = {0xAF86E2E0, 0xB12D, 0x4C6A, {0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90}};

// Runs posted work in order on its own thread.
class UIThread {
 public:
  UIThread() : thread_([this] { loop(); }) {}
  ~UIThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  std::thread::id id() const { return thread_.get_id(); }
  void post(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(mutex_);
    work_.push_back(std::move(work));
    wake_.notify_all();
  }
  // Runs work there and waits for it.
  void runAndWait(const std::function<void()>& work) {
    std::mutex m;
    std::condition_variable done;
    bool finished = false;
    post([&] {
      work();
      std::lock_guard<std::mutex> lock(m);
      finished = true;
      done.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    done.wait(lock, [&] { return finished; });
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

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> work_;
  bool stopping_ = false;
  std::thread thread_;
};

enum class Post { Run, Fail, Refuse, Drop };

// One stand-in answering either ICoreDispatcher or the WinUI queue interfaces (or neither).
enum class Kind { Core, WinUI, Plain };

class FakeDispatcher final : public ICoreDispatcher, public IWinUIDispatcherQueue, public IWinUIDispatcherQueue2 {
 public:
  FakeDispatcher(Kind kind, UIThread& ui, Post post) : kind_(kind), ui_(ui), post_(post) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid == IID_IUnknown || iid == kInspectableIid) *out = static_cast<ICoreDispatcher*>(this);
    if (kind_ == Kind::Core && iid == kCoreDispatcherIid) *out = static_cast<ICoreDispatcher*>(this);
    if (kind_ == Kind::WinUI && iid == kWinUIDispatcherQueueIid) *out = static_cast<IWinUIDispatcherQueue*>(this);
    if (kind_ == Kind::WinUI && iid == kWinUIDispatcherQueue2Iid) *out = static_cast<IWinUIDispatcherQueue2*>(this);
    if (!*out) return E_NOINTERFACE;
    ++references;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }  // lives on the test's stack
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE get_HasThreadAccess(boolean* value) override {
    *value = std::this_thread::get_id() == ui_.id();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ProcessEvents(int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RunAsync(int priority, ICallbackHandler* callback, IUnknown** action) override {
    *action = nullptr;
    bool taken = false;
    return take(priority, callback, &taken);
  }
  HRESULT STDMETHODCALLTYPE TryEnqueueWithPriority(int priority, ICallbackHandler* callback, boolean* enqueued) override {
    bool taken = false;
    const HRESULT hr = take(priority, callback, &taken);
    *enqueued = taken;
    return hr;
  }

  std::atomic<ULONG> references{1};
  std::atomic<int> posts{0};
  bool agile = false;

 private:
  HRESULT take(int priority, ICallbackHandler* callback, bool* taken) {
    ++posts;
    EXPECT_EQ(priority, 0);
    void* a = nullptr;
    agile = SUCCEEDED(callback->QueryInterface(kAgileObjectIid, &a));
    if (a) static_cast<IUnknown*>(a)->Release();
    switch (post_) {
      case Post::Fail: return E_UNEXPECTED;
      case Post::Refuse: return S_OK;
      case Post::Run:
      case Post::Drop:
        callback->AddRef();
        *taken = true;
        ui_.post([callback, run = post_ == Post::Run] {
          if (run) callback->Invoke();
          callback->Release();
        });
        return S_OK;
    }
    return E_FAIL;
  }

  const Kind kind_;
  UIThread& ui_;
  const Post post_;
};

constexpr HRESULT kOccluded = 0x087A0001;

IInspectable* inspectable(FakeDispatcher& d) { return static_cast<ICoreDispatcher*>(&d); }

TEST(WinRTDispatch, RunsOnTheUIThreadAndWaits) {
  struct Case {
    const char* what;
    Kind kind;
    Post post;
    bool ran;
    const char* logged;
  };
  const Case cases[] = {
      {"CoreDispatcher", Kind::Core, Post::Run, true, nullptr},
      {"DispatcherQueue", Kind::WinUI, Post::Run, true, nullptr},
      {"CoreDispatcher, RunAsync fails", Kind::Core, Post::Fail, false, "RunOnUIThread"},
      {"DispatcherQueue, enqueue fails", Kind::WinUI, Post::Fail, false, "RunOnUIThread"},
      {"DispatcherQueue shutting down", Kind::WinUI, Post::Refuse, false, nullptr},
      {"CoreDispatcher drops the call", Kind::Core, Post::Drop, false, nullptr},
      {"DispatcherQueue drops the call", Kind::WinUI, Post::Drop, false, nullptr},
      {"neither kind", Kind::Plain, Post::Run, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UIThread ui;
    FakeDispatcher dispatcher(c.kind, ui, c.post);
    std::atomic<bool> ran{false};
    std::thread::id ranOn;
    test::LogCapture log;
    const bool result = d3d::dispatchOnUIThread(inspectable(dispatcher), [&] {
      ranOn = std::this_thread::get_id();
      ran = true;
    });
    EXPECT_EQ(result, c.ran);
    EXPECT_EQ(ran.load(), c.ran);  // already run when the call returned
    if (c.ran) {
      EXPECT_EQ(ranOn, ui.id());
      EXPECT_TRUE(dispatcher.agile);
    }
    if (c.logged) {
      EXPECT_EQ(log.containing(c.logged).size(), 1u);
    }
    ui.runAndWait([] {});  // the stand-in has released the callback
    EXPECT_EQ(dispatcher.references.load(), 1u);
  }
}

TEST(WinRTDispatch, OnTheUIThreadRunsInlineWithoutPosting) {
  for (Kind kind : {Kind::Core, Kind::WinUI}) {
    UIThread ui;
    FakeDispatcher dispatcher(kind, ui, Post::Run);
    bool result = false;
    std::thread::id ranOn;
    ui.runAndWait([&] {
      result = d3d::dispatchOnUIThread(inspectable(dispatcher), [&] { ranOn = std::this_thread::get_id(); });
    });
    EXPECT_TRUE(result);
    EXPECT_EQ(ranOn, ui.id());
    EXPECT_EQ(dispatcher.posts.load(), 0);
  }
}

TEST(WinRTDispatch, GetOnUIThreadReturnsTheFunctionsResult) {
  UIThread ui;
  FakeDispatcher core(Kind::Core, ui, Post::Run);
  EXPECT_EQ(d3d::GetOnUIThread(inspectable(core), [] { return kOccluded; }),
            kOccluded);
  FakeDispatcher refusing(Kind::WinUI, ui, Post::Refuse);
  bool ran = false;
  EXPECT_EQ(d3d::GetOnUIThread(inspectable(refusing), [&] {
              ran = true;
              return S_OK;
            }),
            E_ABORT);
  EXPECT_FALSE(ran);
  EXPECT_EQ(d3d::GetOnUIThread(nullptr, [] { return S_OK; }), E_ABORT);
}

TEST(WinRTDispatch, RuntimeClassNameOfNullOrUnreadableIsEmpty) {
  UIThread ui;
  FakeDispatcher dispatcher(Kind::Core, ui, Post::Run);
  EXPECT_EQ(d3d::runtimeClassName(nullptr), "");
  EXPECT_EQ(d3d::runtimeClassName(inspectable(dispatcher)), "");
}

// The render core's hook (the WinRT surface's way to its panel's thread) goes through the dispatchers.
TEST(WinRTDispatch, InstalledBehindTheSurfaceHook) {
  d3d::installUIThreadDispatcher();
  UIThread ui;
  FakeDispatcher dispatcher(Kind::WinUI, ui, Post::Run);
  std::thread::id ranOn;
  EXPECT_TRUE(XRS::dispatchOnUIThread(inspectable(dispatcher), [&] { ranOn = std::this_thread::get_id(); }));
  EXPECT_EQ(ranOn, ui.id());
  FakeDispatcher plain(Kind::Plain, ui, Post::Run);
  EXPECT_FALSE(XRS::dispatchOnUIThread(inspectable(plain), [] {}));
}

}  // namespace
}  // namespace zel
