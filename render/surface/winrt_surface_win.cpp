/*
 * Turns the size and close events of a Windows Runtime object into calls on a PlatformSurface. A
 * new native handle reaches changeHandle, which undoes the old registration, drops the old
 * interfaces and lets registerSizeChange find out by QueryInterface what kind of object it got.
 * The interface pointers left set then steer unregisterSizeChange and size. Events arrive at
 * separate handler objects, which pass them on under their own lock, so detach can cut them off
 * before the surface goes. Unregistering must precede releaseObject, because it calls through the
 * interfaces released there.
 */
#include "render/surface/winrt_surface.h"

#include <climits>
#include <cmath>
#include <iostream>
#include <new>

#include "core/log.h"
#include "render/surface/ui_thread_dispatch.h"
#include "zel/log.h"

namespace XRS {

namespace {

constexpr char kRegister[] = "XRS::WinRTSurface::registerSizeChange";

// The HRESULT is passed on as its unsigned bit pattern: E_NOINTERFACE, negative as a signed
// number, arrives as 0x80004002.
void logFailure(const char* expression, int line, const char* function, HRESULT hr) {
  zel::logSystemFailure(zel::abi::LogLevel::Error, expression, line, function, static_cast<uint32_t>(hr));
}

// Sizes from the platform are floats; anything not finite or beyond int gives 0 rather than an undefined
// conversion.
int toInt(double value) {
  // The test is negated so that NaN, which fails both comparisons, also gives 0. The bounds lie
  // one beyond int's range because the cast truncates: 2147483647.5 passes and becomes 2147483647.
  if (!(value > double(INT_MIN) - 1.0 && value < double(INT_MAX) + 1.0)) return 0;
  return static_cast<int>(value);
}
// The logical DPI is fixed at 96, so a CoreWindow's device-independent units round to pixels one to one.
int roundDips(double value) { return toInt(std::floor(value * 96.0 / 96.0 + 0.5)); }

// Nulling the pointer makes a second release harmless and lets releaseObject run over members that
// were never filled.
template <typename T>
void release(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// QueryInterface into a typed pointer; false (and null) when the object does not answer.
template <typename T>
bool ask(IUnknown* object, const GUID& iid, T** out, HRESULT* result = nullptr) {
  *out = nullptr;
  const HRESULT hr = object->QueryInterface(iid, reinterpret_cast<void**>(out));
  // The raw result can be a success code even when false is returned, if the object handed back
  // null. Callers therefore log E_NOINTERFACE unless hr itself is a failure.
  if (result) *result = hr;
  if (FAILED(hr) || !*out) {
    *out = nullptr;
    return false;
  }
  return true;
}

}  // namespace

SurfaceEventHandler::SurfaceEventHandler(PlatformSurface* surface, const GUID& delegate1, const GUID& delegate2)
    : surface_(surface), delegate1_(delegate1), delegate2_(delegate2) {}

HRESULT STDMETHODCALLTYPE SurfaceEventHandler::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  // A delegate does not derive from IInspectable, so asking for that is refused like any other
  // unlisted interface.
  if (iid == IID_IUnknown || iid == delegate1_ || iid == delegate2_) {
    *object = static_cast<winrt::IEventHandler*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE SurfaceEventHandler::AddRef() {
  return references_.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG STDMETHODCALLTYPE SurfaceEventHandler::Release() {
  // The release half publishes this thread's writes and the acquire half lets the thread that
  // drops the last reference see them before deleting. The count is kept in a local because the
  // object may be gone by the return.
  const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

// Waits for the same mutex that forward holds during its call, so once this returns no handler
// call is using the surface. The platform may keep its reference longer; later events then find
// null and do nothing.
void SurfaceEventHandler::detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  surface_ = nullptr;
}

// One class serves both panel kinds: it answers either delegate IID, and both deliver arguments of
// the same layout.
SwapChainPanelSizeChangedHandler::SwapChainPanelSizeChangedHandler(PlatformSurface* surface)
    : SurfaceEventHandler(surface, winrt::kXamlSizeChangedHandlerIid, winrt::kWinUISizeChangedHandlerIid) {}

HRESULT STDMETHODCALLTYPE SwapChainPanelSizeChangedHandler::Invoke(IInspectable*, IInspectable* args) {
  auto* sizeChangedEventArgs = static_cast<winrt::ISizeChangedEventArgs*>(args);
  winrt::Size newSize{};
  // Missing arguments are treated as a failed call. Failures are logged and the event dropped, but
  // S_OK still goes back to the event source.
  const HRESULT hr = sizeChangedEventArgs ? sizeChangedEventArgs->get_NewSize(&newSize) : E_POINTER;
  if (FAILED(hr)) {
    logFailure("sizeChangedEventArgs->get_NewSize(&newSize)", __LINE__,
               "XRS::SwapChainPanelSizeChangedHandler::Invoke", hr);
    return S_OK;
  }
  forward([&](PlatformSurface& s) { s.resize(toInt(newSize.Width), toInt(newSize.Height)); });
  return S_OK;
}

CoreWindowSizeChangedHandler::CoreWindowSizeChangedHandler(PlatformSurface* surface)
    : SurfaceEventHandler(surface, winrt::kCoreWindowSizeChangedHandlerIid,
                          winrt::kCoreWindowSizeChangedHandlerIid) {}

HRESULT STDMETHODCALLTYPE CoreWindowSizeChangedHandler::Invoke(IInspectable*, IInspectable* args) {
  auto* sizeChangedEventArgs = static_cast<winrt::IWindowSizeChangedEventArgs*>(args);
  winrt::Size windowSize{};
  const HRESULT hr = sizeChangedEventArgs ? sizeChangedEventArgs->get_Size(&windowSize) : E_POINTER;
  if (FAILED(hr)) {
    logFailure("sizeChangedEventArgs->get_Size(&windowSize)", __LINE__, "XRS::CoreWindowSizeChangedHandler::Invoke",
               hr);
    return S_OK;
  }
  forward([&](PlatformSurface& s) { s.resize(roundDips(windowSize.Width), roundDips(windowSize.Height)); });
  return S_OK;
}

CoreWindowClosedHandler::CoreWindowClosedHandler(PlatformSurface* surface)
    : SurfaceEventHandler(surface, winrt::kCoreWindowClosedHandlerIid, winrt::kCoreWindowClosedHandlerIid) {}

HRESULT STDMETHODCALLTYPE CoreWindowClosedHandler::Invoke(IInspectable*, IInspectable*) {
  forward([](PlatformSurface& s) { s.close(); });
  return S_OK;
}

// The callback is how a handle change reaches changeHandle; it ignores the old handle it is passed
// and compares nativeHandle() with the stored object instead.
WinRTSurface::WinRTSurface() : PlatformSurface(0) {
  setHandleChanged([this](void* old) { changeHandle(old); });
}

WinRTSurface::~WinRTSurface() {
  std::lock_guard<std::mutex> lock(mutex_);
  unregisterSizeChange();
  releaseObject();
}

void* WinRTSurface::glWindowHandle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return inspectable_;
}

void WinRTSurface::changeHandle(void*) {
  auto* next = static_cast<IInspectable*>(nativeHandle());
  std::lock_guard<std::mutex> lock(mutex_);
  // Setting the same object again keeps its registration and takes no second reference. A null
  // handle passes through the steps below as a plain teardown.
  if (next == inspectable_) return;
  if (next) next->AddRef();
  if (inspectable_) unregisterSizeChange();
  // Every interface of the previous object goes with it, so the new one is asked afresh.
  releaseObject();
  inspectable_ = next;
  // The result is not used: an object whose registration failed stays the current handle, and size
  // can still query it if its window or panel interface was found.
  if (inspectable_) registerSizeChange();
}

void WinRTSurface::releaseObject() {
  release(sizeHandler_);
  release(closedHandler_);
  release(winui.dispatcher_);
  release(winui.fe_);
  release(winui.panel_);
  release(dispatcher_);
  release(fe_);
  release(panel_);
  release(win_);
  release(inspectable_);
}

// Tries the Xaml panel, then the WinUI 3 panel, then the CoreWindow. An early return leaves the
// members filled so far in place; the next handle change or the destructor releases them, and a
// token still at zero tells unregisterSizeChange that there is nothing to remove.
bool WinRTSurface::registerSizeChange() {
  HRESULT hr = S_OK;
  if (ask(inspectable_, winrt::kXamlSwapChainPanelIid, &panel_)) {
    sizeHandler_ = new (std::nothrow) SwapChainPanelSizeChangedHandler(this);
    if (!sizeHandler_) {
      logFailure("Microsoft::WRL::MakeAndInitialize<SwapChainPanelSizeChangedHandler>(&h, this)", __LINE__,
                 kRegister, E_OUTOFMEMORY);
      return false;
    }
    if (!ask(inspectable_, winrt::kXamlFrameworkElementIid, &fe_, &hr)) {
      logFailure("inspectable_.As(&fe_)", __LINE__, kRegister, FAILED(hr) ? hr : E_NOINTERFACE);
      return false;
    }
    winrt::IXamlDependencyObject* dep = nullptr;
    if (!ask(panel_, winrt::kXamlDependencyObjectIid, &dep, &hr)) {
      logFailure("panel_.As(&dep)", __LINE__, kRegister, FAILED(hr) ? hr : E_NOINTERFACE);
      return false;
    }
    hr = dep->get_Dispatcher(&dispatcher_);
    // Only needed to fetch the dispatcher, so it is released before the result is checked and both
    // outcomes drop the reference.
    dep->Release();
    if (FAILED(hr) || !dispatcher_) {
      logFailure("dep->get_Dispatcher(&dispatcher_)", __LINE__, kRegister, FAILED(hr) ? hr : E_POINTER);
      return false;
    }
    bool added = false;
    // The lambda captures locals by reference, which works because the dispatch waits for it.
    // Success needs both answers: ran says the lambda was executed, added that the object accepted
    // the handler.
    const bool ran = dispatchOnUIThread(dispatcher_, [&] {
      const HRESULT r = fe_->add_SizeChanged(sizeHandler_, &size_change_token_);
      if (FAILED(r))
        logFailure("fe_->add_SizeChanged(h.Get(), &size_change_token_)", __LINE__,
                   "XRS::WinRTSurface::registerSizeChange::<lambda_1>::operator ()", r);
      added = SUCCEEDED(r);
    });
    return ran && added;
  }
  // The WinUI 3 path mirrors the one above with its own interfaces, but shares the handler and
  // token members, since one surface holds a single object at a time.
  if (ask(inspectable_, winrt::kWinUISwapChainPanelIid, &winui.panel_)) {
    sizeHandler_ = new (std::nothrow) SwapChainPanelSizeChangedHandler(this);
    if (!sizeHandler_) {
      logFailure("Microsoft::WRL::MakeAndInitialize<SwapChainPanelSizeChangedHandler>(&h, this)", __LINE__,
                 kRegister, E_OUTOFMEMORY);
      return false;
    }
    if (!ask(inspectable_, winrt::kWinUIFrameworkElementIid, &winui.fe_, &hr)) {
      logFailure("inspectable_.As(&winui.fe_)", __LINE__, kRegister, FAILED(hr) ? hr : E_NOINTERFACE);
      return false;
    }
    winrt::IWinUIDependencyObject* dep = nullptr;
    if (!ask(winui.panel_, winrt::kWinUIDependencyObjectIid, &dep, &hr)) {
      logFailure("winui.panel_.As(&dep)", __LINE__, kRegister, FAILED(hr) ? hr : E_NOINTERFACE);
      return false;
    }
    hr = dep->get_DispatcherQueue(&winui.dispatcher_);
    dep->Release();
    if (FAILED(hr) || !winui.dispatcher_) {
      logFailure("dep->get_DispatcherQueue(&winui.dispatcher_)", __LINE__, kRegister, FAILED(hr) ? hr : E_POINTER);
      return false;
    }
    bool added = false;
    const bool ran = dispatchOnUIThread(winui.dispatcher_, [&] {
      const HRESULT r = winui.fe_->add_SizeChanged(sizeHandler_, &size_change_token_);
      if (FAILED(r))
        logFailure("winui.fe_->add_SizeChanged(h.Get(), &token_)", __LINE__,
                   "XRS::WinRTSurface::registerSizeChange::<lambda_2>::operator ()", r);
      added = SUCCEEDED(r);
    });
    return ran && added;
  }
  IUnknown* excluded = nullptr;
  // Must be asked before ICoreWindow, which such an object may also answer. It is turned down
  // without a log entry, and the probe's reference is returned at once.
  if (ask(inspectable_, winrt::kNotACoreWindowIid, &excluded)) {
    excluded->Release();
    return false;
  }
  // The last candidate, so a refusal here is logged, while the panel probes above fail silently.
  if (!ask(inspectable_, winrt::kCoreWindowIid, &win_, &hr)) {
    logFailure("inspectable_.As(&win_)", __LINE__, kRegister, FAILED(hr) ? hr : E_NOINTERFACE);
    return false;
  }
  sizeHandler_ = new (std::nothrow) CoreWindowSizeChangedHandler(this);
  closedHandler_ = new (std::nothrow) CoreWindowClosedHandler(this);
  // If just one allocation succeeded, that handler stays in its member and is released with the
  // rest.
  if (!sizeHandler_ || !closedHandler_) {
    logFailure("Microsoft::WRL::MakeAndInitialize<CoreWindowSizeChangedHandler>(&h, this )", __LINE__, kRegister,
               E_OUTOFMEMORY);
    return false;
  }
  hr = win_->add_SizeChanged(sizeHandler_, &size_change_token_);
  if (FAILED(hr)) {
    logFailure("win_->add_SizeChanged(h.Get(), &size_change_token_)", __LINE__, kRegister, hr);
    return false;
  }
  hr = win_->add_Closed(closedHandler_, &closed_token_);
  // Losing Closed is logged but does not fail the registration, as size events are already
  // connected.
  if (FAILED(hr)) logFailure("win_->add_Closed(h.Get(), &closed_token_)", __LINE__, kRegister, hr);
  return true;
}

void WinRTSurface::unregisterSizeChange() {
  if (win_) {
    // A zero token stands for "not registered", which keeps a partly failed registration from
    // removing a handler it never added.
    if (size_change_token_.value) win_->remove_SizeChanged(size_change_token_);
    if (closed_token_.value) win_->remove_Closed(closed_token_);
  } else if (size_change_token_.value && panel_ && fe_) {
    dispatchOnUIThread(dispatcher_, [&] { fe_->remove_SizeChanged(size_change_token_); });
  } else if (size_change_token_.value && winui.panel_ && winui.fe_) {
    dispatchOnUIThread(winui.dispatcher_, [&] { winui.fe_->remove_SizeChanged(size_change_token_); });
  }
  // Cleared so that a repeated call, or the next object's registration, does not start from a
  // stale token.
  size_change_token_.value = 0;
  closed_token_.value = 0;
  // An event already under way, or one the object still delivers, no longer reaches this surface.
  if (sizeHandler_) sizeHandler_->detach();
  if (closedHandler_) closedHandler_->detach();
}

// Either out pointer may be null. Both values are fetched before anything is written, so a failure
// leaves the caller's variables untouched.
bool WinRTSurface::size(int* width, int* height) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!inspectable_) return false;
  if (win_) {
    winrt::Rect bounds{};
    const HRESULT hr = win_->get_Bounds(&bounds);
    if (FAILED(hr)) {
      logFailure("win_->get_Bounds(&bounds)", __LINE__, "XRS::WinRTSurface::size", hr);
      return false;
    }
    if (width) *width = roundDips(bounds.Width);
    if (height) *height = roundDips(bounds.Height);
    return true;
  }
  if (panel_) {
    winrt::IXamlFrameworkElement* fe = nullptr;
    HRESULT hr = S_OK;
    // Asks the panel afresh instead of using fe_, which is still null if registration stopped
    // before reaching it.
    if (!ask(panel_, winrt::kXamlFrameworkElementIid, &fe, &hr)) {
      logFailure("panel_.As(&fe)", __LINE__, "XRS::WinRTSurface::size", FAILED(hr) ? hr : E_NOINTERFACE);
      return false;
    }
    double w = 0, h = 0;
    hr = fe->get_ActualWidth(&w);
    if (FAILED(hr)) logFailure("fe->get_ActualWidth(&v)", __LINE__, "XRS::WinRTSurface::size", hr);
    // Height is read only after width succeeded, so hr keeps the first failure and decides the
    // result once fe is released.
    if (SUCCEEDED(hr)) {
      hr = fe->get_ActualHeight(&h);
      if (FAILED(hr)) logFailure("fe->get_ActualHeight(&v)", __LINE__, "XRS::WinRTSurface::size", hr);
    }
    fe->Release();
    if (FAILED(hr)) return false;
    if (width) *width = toInt(w);
    if (height) *height = toInt(h);
    return true;
  }
  return false;  // a WinUI 3 panel: its sizes come through SizeChanged
}

}  // namespace XRS
