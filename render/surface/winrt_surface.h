// WinRTSurface: a PlatformSurface over a Windows Runtime object given as the native handle: a CoreWindow, a
// Windows.UI.Xaml SwapChainPanel or a WinUI 3 (Microsoft.UI.Xaml) SwapChainPanel. The object's SizeChanged
// events become Resize events (a CoreWindow's sizes rounded, a panel's truncated), a CoreWindow's Closed
// becomes Close. Drawing targets are made on the object by the Direct3D and Vulkan contexts.
//
// Threads: setNativeHandle (and so registration) on the application's thread. A panel's handlers are added
// and removed on its UI thread through dispatchOnUIThread, which the calling thread waits for; a
// CoreWindow's on the calling thread. The handlers run on the object's UI thread and only post events.
// size may be called from any thread; it and the handle change share the surface's lock, which is held
// while waiting for the UI thread (the handlers never take it).
// Ownership: the surface holds one reference to the handle and to each interface it asked for, released at
// the next handle change or at destruction; each handler is a COM object of its own, referenced by the
// surface and by the object it is registered on, and stops reaching the surface once removed.
// Windows build only.
#pragma once

#include <mutex>

#include "render/surface/platform_surface.h"
#include "render/surface/winrt_interfaces.h"

namespace XRS {

// A delegate object forwarding one platform event to a surface. It answers IUnknown and its delegate
// interfaces only.
class SurfaceEventHandler : public winrt::IEventHandler {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // Stops forwarding; returns after an Invoke in progress has finished.
  void detach();

 protected:
  // The reference count starts at one, the creator's. delegate2 may repeat delegate1.
  SurfaceEventHandler(PlatformSurface* surface, const GUID& delegate1, const GUID& delegate2);
  virtual ~SurfaceEventHandler() = default;
  // Runs forward(surface) under the handler's lock when still attached.
  template <typename Forward>
  void forward(Forward&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (surface_) f(*surface_);
  }

 private:
  std::atomic<ULONG> references_{1};
  std::mutex mutex_;
  PlatformSurface* surface_;
  const GUID delegate1_;
  const GUID delegate2_;
};

// Both panels' SizeChangedEventHandler: Resize with the new size truncated.
class SwapChainPanelSizeChangedHandler final : public SurfaceEventHandler {
 public:
  explicit SwapChainPanelSizeChangedHandler(PlatformSurface* surface);
  HRESULT STDMETHODCALLTYPE Invoke(IInspectable* sender, IInspectable* args) override;
};

// A CoreWindow's size-changed TypedEventHandler: Resize with the new size rounded.
class CoreWindowSizeChangedHandler final : public SurfaceEventHandler {
 public:
  explicit CoreWindowSizeChangedHandler(PlatformSurface* surface);
  HRESULT STDMETHODCALLTYPE Invoke(IInspectable* sender, IInspectable* args) override;
};

// A CoreWindow's Closed TypedEventHandler: Close.
class CoreWindowClosedHandler final : public SurfaceEventHandler {
 public:
  explicit CoreWindowClosedHandler(PlatformSurface* surface);
  HRESULT STDMETHODCALLTYPE Invoke(IInspectable* sender, IInspectable* args) override;
};

class WinRTSurface : public PlatformSurface {
 public:
  WinRTSurface();
  ~WinRTSurface() override;

  // The object itself (the IInspectable), for the contexts that draw on it.
  void* glWindowHandle() const override;
  // A CoreWindow's bounds rounded, a Xaml panel's actual size truncated; a WinUI 3 panel tells its size
  // only through SizeChanged (false).
  bool size(int* width, int* height) const override;

 private:
  void changeHandle(void* oldHandle);
  // Under mutex_.
  bool registerSizeChange();
  void unregisterSizeChange();
  void releaseObject();

  mutable std::mutex mutex_;
  IInspectable* inspectable_ = nullptr;
  winrt::ICoreWindow* win_ = nullptr;
  winrt::ISwapChainPanel* panel_ = nullptr;
  winrt::IXamlFrameworkElement* fe_ = nullptr;
  IInspectable* dispatcher_ = nullptr;
  struct {
    winrt::ISwapChainPanel* panel_ = nullptr;
    winrt::IWinUIFrameworkElement* fe_ = nullptr;
    IInspectable* dispatcher_ = nullptr;
  } winui;
  winrt::Token size_change_token_{};
  winrt::Token closed_token_{};
  SurfaceEventHandler* sizeHandler_ = nullptr;
  SurfaceEventHandler* closedHandler_ = nullptr;
};

}  // namespace XRS
