// Stand-ins for a Windows Runtime UI thread and its dispatcher (a CoreDispatcher or a WinUI
// DispatcherQueue, or an object that is neither), for the dispatch and panel swap-chain tests. Windows only.
//
// Threads: UIThread runs posted work in order on a thread of its own; FakeDispatcher is called from any
// thread. Ownership: both live on the test's stack (Release never frees the dispatcher).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "render/surface/winrt_interfaces.h"

namespace zel::test {

namespace wr = XRS::winrt;

constexpr GUID kDispatcherInspectableIid = {0xAF86E2E0, 0xB12D, 0x4C6A, {0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90}};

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

// One stand-in answering either wr::ICoreDispatcher or the WinUI queue interfaces (or neither).
enum class DispatcherKind { Core, WinUI, Plain };

class FakeDispatcher final : public wr::ICoreDispatcher, public wr::IWinUIDispatcherQueue, public wr::IWinUIDispatcherQueue2 {
 public:
  FakeDispatcher(DispatcherKind kind, UIThread& ui, Post post) : kind_(kind), ui_(ui), post_(post) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid == IID_IUnknown || iid == kDispatcherInspectableIid) *out = static_cast<wr::ICoreDispatcher*>(this);
    if (kind_ == DispatcherKind::Core && iid == wr::kCoreDispatcherIid) *out = static_cast<wr::ICoreDispatcher*>(this);
    if (kind_ == DispatcherKind::WinUI && iid == wr::kWinUIDispatcherQueueIid) *out = static_cast<wr::IWinUIDispatcherQueue*>(this);
    if (kind_ == DispatcherKind::WinUI && iid == wr::kWinUIDispatcherQueue2Iid) *out = static_cast<wr::IWinUIDispatcherQueue2*>(this);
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
  HRESULT STDMETHODCALLTYPE RunAsync(int priority, wr::ICallbackHandler* callback, IUnknown** action) override {
    *action = nullptr;
    bool taken = false;
    return take(priority, callback, &taken);
  }
  HRESULT STDMETHODCALLTYPE TryEnqueueWithPriority(int priority, wr::ICallbackHandler* callback, boolean* enqueued) override {
    bool taken = false;
    const HRESULT hr = take(priority, callback, &taken);
    *enqueued = taken;
    return hr;
  }

  std::atomic<ULONG> references{1};
  std::atomic<int> posts{0};
  bool agile = false;

 private:
  HRESULT take(int priority, wr::ICallbackHandler* callback, bool* taken) {
    ++posts;
    EXPECT_EQ(priority, 0);
    void* a = nullptr;
    agile = SUCCEEDED(callback->QueryInterface(wr::kAgileObjectIid, &a));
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

  const DispatcherKind kind_;
  UIThread& ui_;
  const Post post_;
};

inline IInspectable* inspectable(FakeDispatcher& d) { return static_cast<wr::ICoreDispatcher*>(&d); }

}  // namespace zel::test
