// CoreDispatcher and DispatcherQueue dispatching with an agile callback that owns the function.
#include "d3d/winrt_dispatch.h"

#include <atomic>
#include <future>
#include <iostream>
#include <memory>

#include "core/format_string.h"
#include "core/winrt_functions.h"
#include "d3d/d3d_log.h"
#include "d3d/load_hooks.h"
#include "render/surface/ui_thread_dispatch.h"

namespace zel::d3d {
namespace {

using namespace XRS::winrt;

// The callback posted to the UI thread: runs the function, then answers true. Dropped without running
// (a dispatcher shutting down), it answers false so that the waiting caller returns.
class Callback final : public ICallbackHandler {
 public:
  // iid is the handler interface that the dispatcher kind at hand asks for, so one class serves
  // both kinds. The object keeps its own function, independent of the caller's reference.
  Callback(const GUID& iid, std::function<void()> function) : iid_(iid), function_(std::move(function)) {}
  // Call it once per callback: a promise gives out its future a single time and throws on a second
  // request.
  std::future<bool> result() { return ran_.get_future(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    // Answering to the agile id tells COM that the object may be called from any apartment without
    // a proxy, needed because it is created on one thread and invoked on another.
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, iid_) || IsEqualGUID(iid, kAgileObjectIid)) {
      *object = static_cast<ICallbackHandler*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because no member may be read after delete this.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke() override {
    // The first caller to set the flag owns the answer. A repeated Invoke returns here, as setting
    // the promise twice would throw, and the destructor then finds the flag set and adds no second
    // answer.
    if (answered_.exchange(true)) return S_OK;
    function_();
    ran_.set_value(true);
    return S_OK;
  }

 private:
  // Private, so the object can live only on the heap and ends through Release. Reaching zero
  // references without an Invoke is what produces the false answer.
  ~Callback() {
    if (!answered_.exchange(true)) ran_.set_value(false);
  }

  const GUID iid_;
  std::function<void()> function_;
  std::promise<bool> ran_;
  std::atomic<bool> answered_{false};
  // Starts at one for the creator, which runOrPost gives back after posting.
  std::atomic<ULONG> references_{1};
};

void logFailure(const char* call, HRESULT hr) { ZEL_D3D_FAILED("RunOnUIThread", call, hr); }

template <typename Interface>
Interface* query(IUnknown* object, const GUID& iid) {
  // A found interface carries a reference that the caller must release; null means the object does
  // not offer it.
  void* found = nullptr;
  if (FAILED(object->QueryInterface(iid, &found))) return nullptr;
  return static_cast<Interface*>(found);
}

}  // namespace

std::string runtimeClassName(IInspectable* object) {
  if (!object) return {};
  HSTRING name = nullptr;
  if (FAILED(object->GetRuntimeClassName(&name))) return {};
  uint32_t length = 0;
  // The characters belong to the HSTRING, so they are copied into text before the string is
  // deleted. The cast holds because wchar_t has 16 bits on Windows.
  const char16_t* chars = winrt::WindowsGetStringRawBuffer(name, &length);
  std::string text = chars ? formatString("%ls", reinterpret_cast<const wchar_t*>(chars)) : std::string();
  winrt::WindowsDeleteString(name);
  return text;
}

namespace {

// The part both dispatcher kinds share once thread access is known: inline on the UI thread, else
// post(callback) hands an agile callback over (false: not taken) and the caller waits for it.
bool runOrPost(HRESULT accessResult, const char* accessCall, boolean access, const GUID& handlerIid,
               const std::function<void()>& function, const std::function<bool(ICallbackHandler*)>& post) {
  if (FAILED(accessResult)) {
    logFailure(accessCall, accessResult);
    return false;
  }
  // Posting from the UI thread and then waiting would block the very thread that has to run the
  // callback.
  if (access) {
    function();
    return true;
  }
  auto* callback = new Callback(handlerIid, function);
  std::future<bool> ran = callback->result();
  const bool posted = post(callback);
  // Given back before the wait, not after it. The count goes from 1 to 2 when the dispatcher keeps
  // the callback and back to 1 here; if the dispatcher then drops it unrun, it reaches 0 and the
  // destructor answers false. With this reference still held, get() would wait for ever.
  callback->Release();
  // A refused post skips the wait and returns false at once.
  return posted && ran.get();
}

}  // namespace

bool RunOnUIThread(ICoreDispatcher* dispatcher, const std::function<void()>& function) {
  boolean access = false;
  const HRESULT hr = dispatcher->get_HasThreadAccess(&access);
  return runOrPost(hr, "dispatcher->get_HasThreadAccess(&access)", access, kDispatchedHandlerIid, function,
                   [&](ICallbackHandler* callback) {
                     IUnknown* action = nullptr;
                     const HRESULT posted = dispatcher->RunAsync(kCoreDispatcherPriorityNormal, callback, &action);
                     // The action is not needed, as completion is reported through the callback's
                     // future.
                     if (action) action->Release();
                     if (FAILED(posted))
                       logFailure("dispatcher->RunAsync(CoreDispatcherPriority_Normal, callback, &action)", posted);
                     return SUCCEEDED(posted);
                   });
}

bool RunOnUIThread(IWinUIDispatcherQueue* dispatcher, const std::function<void()>& function) {
  // Thread access is asked of the queue's second interface, while posting below goes through the
  // first; queue2 can therefore be released as soon as access is read.
  IWinUIDispatcherQueue2* queue2 = query<IWinUIDispatcherQueue2>(dispatcher, kWinUIDispatcherQueue2Iid);
  if (!queue2) {
    logFailure("dispatcher->QueryInterface(IDispatcherQueue2)", E_NOINTERFACE);
    return false;
  }
  boolean access = false;
  const HRESULT hr = queue2->get_HasThreadAccess(&access);
  queue2->Release();
  return runOrPost(hr, "queue2->get_HasThreadAccess(&access)", access, kWinUIDispatcherQueueHandlerIid, function,
                   [&](ICallbackHandler* callback) {
                     boolean enqueued = false;
                     const HRESULT posted =
                         dispatcher->TryEnqueueWithPriority(kDispatcherQueuePriorityNormal, callback, &enqueued);
                     if (FAILED(posted))
                       logFailure("dispatcher->TryEnqueueWithPriority(DispatcherQueuePriority::Normal, callback, "
                                  "&enqueued)",
                                  posted);
                     return SUCCEEDED(posted) && enqueued;  // not enqueued: a queue shutting down
                   });
}

bool dispatchOnUIThread(IInspectable* dispatcher, const std::function<void()>& function) {
  if (!dispatcher || !function) return false;
  // Holds the dispatcher through the wait, even if other owners release it while the function
  // runs.
  dispatcher->AddRef();
  bool ran = false;
  // The object's kind is found by asking for each interface in turn; one that offers neither
  // leaves ran false and the function uncalled.
  if (auto* core = query<ICoreDispatcher>(dispatcher, kCoreDispatcherIid)) {
    ran = RunOnUIThread(core, function);
    core->Release();
  } else if (auto* queue = query<IWinUIDispatcherQueue>(dispatcher, kWinUIDispatcherQueueIid)) {
    ran = RunOnUIThread(queue, function);
    queue->Release();
  }
  dispatcher->Release();
  return ran;
}

HRESULT GetOnUIThread(IInspectable* dispatcher, const std::function<HRESULT()>& function) {
  HRESULT result = E_ABORT;
  if (!function) return result;
  // Capturing result by reference relies on the dispatch returning only once the function has run
  // or can no longer run. E_ABORT thus means it was not run, unless the function itself returned
  // that code.
  if (!dispatchOnUIThread(dispatcher, [&] { result = function(); })) return E_ABORT;
  return result;
}

void installUIThreadDispatcher() {
  // The void pointer must have been made from an IInspectable pointer, because the static_cast
  // back performs no interface query.
  XRS::setUIThreadDispatcher([](void* dispatcher, const std::function<void()>& function) {
    return dispatchOnUIThread(static_cast<IInspectable*>(dispatcher), function);
  });
}

}  // namespace zel::d3d
