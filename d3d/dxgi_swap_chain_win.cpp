// The DXGI swap chain of the library's own Direct3D contexts.
#include "d3d/dxgi_swap_chain.h"

#include <dxgi1_6.h>

#include <algorithm>
#include <iostream>

#include "core/format_string.h"
#include "core/platform/platform.h"
#include "d3d/d3d_debug.h"
#include "d3d/d3d_log.h"
#include "d3d/dxgi_color.h"
#include "d3d/dxgi_format_table.h"
#include "d3d/winrt_dispatch.h"
#include "render/surface/win32_surface.h"
#include "render/surface/winrt_surface.h"

namespace zel::d3d {

using abi::ColorSpace;
using abi::LogLevel;

// Creates a DXGI swap chain for a surface, then presents it, resizes it and matches it to a
// video's colour space. createSwapChain identifies the surface kind, takes the adapter's factory
// and hands a description to the matching creation call; it has to succeed before the other
// methods do anything useful. Two formats tie the rest together: format_ is what the buffers have
// now, newFormat_ what the last hint asked for. hintOutput only records newFormat_, and
// resizeSwapChainBuffers later applies it and makes the two equal again. Failing calls are logged
// where they happen and reported through the return value or a null output.
DXGI_SWAP_CHAIN_DESC1 swapChainDescription(int width, int height, DXGI_FORMAT format, int bufferCount,
                                           SwapChainApi api, int osMajor) {
  DXGI_SWAP_CHAIN_DESC1 desc = {};
  // The floor keeps an empty client area, such as a minimised window's 0 x 0, from reaching DXGI:
  // 0 x 0 becomes 64 x 64, and 1920 x 40 becomes 1920 x 64.
  desc.Width = static_cast<UINT>(std::max(width, 64));
  desc.Height = static_cast<UINT>(std::max(height, 64));
  desc.Format = format;
  // Flip-model swap chains accept no multisampled buffers, so the count stays 1 for both models.
  desc.SampleDesc.Count = 1;
  desc.BufferUsage = DXGI_USAGE_SHADER_INPUT | DXGI_USAGE_RENDER_TARGET_OUTPUT;
  // The count is settled before the swap effect is chosen from it. A request of 0 gives 2 buffers
  // and a flip effect; 1 on Direct3D 11 stays 1 and discards; 1 on Direct3D 12 becomes 2 and
  // flips. The flip model needs at least 2 buffers, so the two fields must change together.
  int buffers = bufferCount < 1 ? 2 : bufferCount;
  if (buffers == 1 && api == SwapChainApi::D3D12) buffers = 2;  // a Direct3D 12 queue rejects DISCARD
  desc.BufferCount = static_cast<UINT>(buffers);
  desc.Scaling = DXGI_SCALING_STRETCH;
  desc.SwapEffect = buffers == 1   ? DXGI_SWAP_EFFECT_DISCARD
                    : osMajor >= 10 ? DXGI_SWAP_EFFECT_FLIP_DISCARD
                                    : DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
  desc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
  return desc;
}

DXGISwapChain::~DXGISwapChain() = default;

namespace {

// The interfaces a Windows Runtime surface object names, for telling unknown objects apart in the log.
void logInterfaces(IInspectable* object) {
  ULONG count = 0;
  IID* ids = nullptr;
  // A failed call hands over no array, so there is nothing to free on this path.
  if (FAILED(object->GetIids(&count, &ids))) return;
  std::clog << LogLevel::Info << formatString("%p IInspectable::GetIids count: %u", static_cast<void*>(object),
                                              static_cast<unsigned>(count))
            << std::endl;
  for (ULONG i = 0; i < count; ++i) {
    const IID& id = ids[i];
    std::clog << LogLevel::All
              << formatString("IInspectable::GetIids[%u]: {%8.8lx-%4.4x-%4.4x-%2.2x%2.2x-%2.2x%2.2x%2.2x%2.2x%2.2x%2.2x}",
                              static_cast<unsigned>(i), static_cast<unsigned long>(id.Data1), id.Data2, id.Data3,
                              id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5],
                              id.Data4[6], id.Data4[7])
              << std::endl;
  }
  // GetIids allocates the array with the COM task allocator and passes ownership to the caller.
  CoTaskMemFree(ids);
}

}  // namespace

// Makes two attempts at most: the requested format, then R8G8B8A8 for a device or system that
// refuses it. desc is a copy, so the caller doesn't see the changed format here and reads the real
// one back from the finished chain.
bool DXGISwapChain::createForWindow(IDXGIFactory2* factory, HWND window, DXGI_SWAP_CHAIN_DESC1 desc,
                                        IUnknown* device, ComPtr<IDXGISwapChain1>* created) {
  HRESULT hr = factory->CreateSwapChainForHwnd(device, window, &desc, nullptr, nullptr, created->ReleaseAndGetAddressOf());
  if (SUCCEEDED(hr)) return true;
  ZEL_D3D_FAILED("createSwapChain", "factory->CreateSwapChainForHwnd(device, window, &desc)", hr);
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  hr = factory->CreateSwapChainForHwnd(device, window, &desc, nullptr, nullptr, created->ReleaseAndGetAddressOf());
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("createSwapChain", "factory->CreateSwapChainForHwnd(device, window, &desc) as R8G8B8A8", hr);
    return false;
  }
  return true;
}

namespace {

// None stands for a surface of another class and also for a Windows Runtime object that answers to
// none of the three interfaces.
enum class SurfaceKind { None, Window, XamlPanel, CoreWindow, WinUIPanel };

// Which of the four kinds the surface is, with the interface to create for (the window, or the object's
// CoreWindow or panel interface, one reference held by *object).
SurfaceKind surfaceKind(XRS::PlatformSurface* surface, HWND* window, ComPtr<IUnknown>* object) {
  // The handle is untyped, and the surface's class decides what it is cast to: a window handle for
  // Win32Surface, an IInspectable pointer for WinRTSurface. Casting before the class is known
  // would call through a window handle as if it were an object.
  void* handle = surface->nativeHandle();
  if (dynamic_cast<XRS::Win32Surface*>(surface)) {
    *window = static_cast<HWND>(handle);
    return SurfaceKind::Window;
  }
  if (!dynamic_cast<XRS::WinRTSurface*>(surface)) return SurfaceKind::None;
  auto* inspectable = static_cast<IInspectable*>(handle);
  logInterfaces(inspectable);
  std::clog << LogLevel::Info << "native surface class name: " << runtimeClassName(inspectable) << std::endl;
  struct Kind {
    const GUID& iid;
    SurfaceKind kind;
    const char* line;
  };
  // The first interface that answers wins, so the order of the rows is the order of preference.
  // Each row holds a reference to its identifier, not a copy.
  const Kind kinds[] = {
      {XRS::winrt::kXamlSwapChainPanelIid, SurfaceKind::XamlPanel, "native surface is a SwapChainPanel"},
      {XRS::winrt::kCoreWindowIid, SurfaceKind::CoreWindow, "native surface is a CoreWindow"},
      {XRS::winrt::kWinUISwapChainPanelIid, SurfaceKind::WinUIPanel, "native surface is a WinUI SwapChainPanel"},
  };
  for (const Kind& k : kinds) {
    // A successful query adds a reference, which *object then owns, so the interface stays valid
    // through the creation that follows.
    if (SUCCEEDED(inspectable->QueryInterface(k.iid, reinterpret_cast<void**>(object->ReleaseAndGetAddressOf())))) {
      std::clog << LogLevel::Info << k.line << std::endl;
      return k.kind;
    }
  }
  return SurfaceKind::None;
}

// The panel's dispatcher (a CoreDispatcher, or a WinUI DispatcherQueue) and its native interface.
bool panelNative(IUnknown* panel, bool winui, ComPtr<XRS::winrt::ISwapChainPanelNative>* native,
                 ComPtr<IInspectable>* dispatcher) {
  // The Xaml and WinUI native interfaces have different identifiers but are called through one C++
  // type, which requires both to have the same method layout.
  HRESULT hr = panel->QueryInterface(winui ? XRS::winrt::kWinUISwapChainPanelNativeIid
                                           : XRS::winrt::kXamlSwapChainPanelNativeIid,
                                     reinterpret_cast<void**>(native->ReleaseAndGetAddressOf()));
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("createSwapChain", "panel.As(&panelNative)", hr);
    return false;
  }
  if (winui) {
    ComPtr<XRS::winrt::IWinUIDependencyObject> object;
    hr = panel->QueryInterface(XRS::winrt::kWinUIDependencyObjectIid, reinterpret_cast<void**>(object.GetAddressOf()));
    if (SUCCEEDED(hr)) hr = object->get_DispatcherQueue(dispatcher->ReleaseAndGetAddressOf());
    // A call that succeeds but yields no queue counts as a failure too, since SetSwapChain could
    // not be sent to the panel's thread. E_POINTER then gives the log line a failing code in place
    // of the success code.
    if (FAILED(hr) || !*dispatcher) {
      ZEL_D3D_FAILED("createSwapChain", "dependencyObject->get_DispatcherQueue(&dispatcherQueue)", FAILED(hr) ? hr : E_POINTER);
      return false;
    }
    std::clog << LogLevel::All << formatString("dispatcher queue: %p ", static_cast<void*>(dispatcher->Get()))
              << runtimeClassName(dispatcher->Get()) << std::endl;
    return true;
  }
  // The Xaml panel takes the same steps through its own dependency-object interface, which yields
  // a CoreDispatcher.
  ComPtr<XRS::winrt::IXamlDependencyObject> object;
  hr = panel->QueryInterface(XRS::winrt::kXamlDependencyObjectIid, reinterpret_cast<void**>(object.GetAddressOf()));
  if (SUCCEEDED(hr)) hr = object->get_Dispatcher(dispatcher->ReleaseAndGetAddressOf());
  if (FAILED(hr) || !*dispatcher) {
    ZEL_D3D_FAILED("createSwapChain", "dependencyObject->get_Dispatcher(&dispatcher)", FAILED(hr) ? hr : E_POINTER);
    return false;
  }
  std::clog << LogLevel::All << formatString("dispatcher: %p ", static_cast<void*>(dispatcher->Get()))
            << runtimeClassName(dispatcher->Get()) << std::endl;
  return true;
}

// The description of the DXGI 1.1 path: one discarding R8G8B8A8 buffer, windowed.
DXGI_SWAP_CHAIN_DESC legacyDescription(HWND window, UINT width, UINT height) {
  DXGI_SWAP_CHAIN_DESC desc = {};
  desc.BufferDesc.Width = width;
  desc.BufferDesc.Height = height;
  desc.BufferDesc.RefreshRate = {60, 1};
  desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.BufferUsage = DXGI_USAGE_SHADER_INPUT | DXGI_USAGE_RENDER_TARGET_OUTPUT;
  // A single buffer is possible because this path uses the DISCARD effect, not a flip effect. The
  // caller has already raised the size to at least 64 x 64.
  desc.BufferCount = 1;
  desc.OutputWindow = window;
  desc.Windowed = TRUE;
  desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  return desc;
}

}  // namespace

// Every failing return comes before the members are written, so false leaves swapChain_, format_
// and newFormat_ as they were. On success the context holds a chain whose current and pending
// formats agree.
bool DXGISwapChain::createSwapChain(XRS::PlatformSurface* surface, int bufferCount, IDXGIAdapter* adapter,
                                        IUnknown* device) {
  if (!surface || !surface->nativeHandle() || !adapter || !device) return false;
  HWND window = nullptr;
  ComPtr<IUnknown> object;
  const SurfaceKind kind = surfaceKind(surface, &window, &object);
  if (kind == SurfaceKind::None) {
    std::clog << LogLevel::Warning
              << formatString("unsupported native surface %p to create d3d render context", surface->nativeHandle())
              << std::endl;
    return false;
  }
  int width = 64, height = 64;  // a Windows Runtime object has no client rectangle
  RECT r = {};
  // If the rectangle can't be read, the 64 x 64 default stays in place.
  if (window && GetClientRect(window, &r)) {
    width = r.right - r.left;
    height = r.bottom - r.top;
  }
  ComPtr<IDXGIFactory1> factory1;
  ComPtr<IDXGIFactory2> factory;
  // The factory is taken from the adapter because a swap chain has to come from the factory that
  // the device's adapter belongs to; a newly created factory would not do.
  HRESULT hr = adapter->GetParent(IID_PPV_ARGS(&factory));
  if (FAILED(hr)) {
    hr = adapter->GetParent(IID_PPV_ARGS(&factory1));
    if (FAILED(hr)) {
      ZEL_D3D_FAILED("createSwapChain", "adapter->GetParent(IDXGIFactory1)", hr);
      return false;
    }
    // A failure here isn't final: factory stays null, and that selects the DXGI 1.1 path below.
    hr = factory1.As(&factory);
    if (FAILED(hr)) ZEL_D3D_FAILED("createSwapChain", "factory1.As(&factory2)", hr);
  }
  ComPtr<IDXGISwapChain> chain;
  if (factory) {
    DXGI_SWAP_CHAIN_DESC1 desc =
        swapChainDescription(width, height, format_, bufferCount, api_, platform::getOsVersion(nullptr, 2));
    ComPtr<IDXGISwapChain1> created;
    switch (kind) {
      case SurfaceKind::Window:
        if (!createForWindow(factory.Get(), window, desc, device, &created)) return false;
        break;
      case SurfaceKind::CoreWindow:
        hr = factory->CreateSwapChainForCoreWindow(device, object.Get(), &desc, nullptr, &created);
        if (FAILED(hr)) {
          ZEL_D3D_FAILED("createSwapChain", "factory->CreateSwapChainForCoreWindow(device, window, &desc)", hr);
          return false;
        }
        break;
      // Only the two panel kinds get here, since None has already returned; the boolean argument
      // tells them apart.
      default:
        if (!createForPanel(factory.Get(), object.Get(), kind == SurfaceKind::WinUIPanel, desc, device, &created))
          return false;
        break;
    }
    // Both creation paths end in the base interface, so present and resize needn't know which one
    // made the chain.
    hr = created.As(&chain);
    if (FAILED(hr)) {
      ZEL_D3D_FAILED("createSwapChain", "swapChain1.As(&swapChain)", hr);
      return false;
    }
    DXGI_SWAP_CHAIN_DESC1 made = {};
    // The format is read back from the chain because createForWindow may have fallen back: a
    // request for R10G10B10A2 can end as R8G8B8A8, and format_ has to name what the buffers really
    // hold.
    format_ = SUCCEEDED(created->GetDesc1(&made)) ? made.Format : desc.Format;
  } else {
    if (!window) {
      // CoreWindows and panels take swap chains of DXGI 1.2 only.
      std::clog << LogLevel::Warning << "a Windows Runtime surface needs DXGI 1.2 (IDXGIFactory2)" << std::endl;
      return false;
    }
    // factory1 is set here: factory is null only after the first GetParent failed, and a failure
    // of the second has already returned.
    DXGI_SWAP_CHAIN_DESC desc = legacyDescription(window, static_cast<UINT>(std::max(width, 64)),
                                                  static_cast<UINT>(std::max(height, 64)));
    hr = factory1->CreateSwapChain(device, &desc, &chain);
    if (FAILED(hr)) {
      ZEL_D3D_FAILED("createSwapChain", "factory->CreateSwapChain(device, &desc, &swapChain)", hr);
      return false;
    }
    format_ = DXGI_FORMAT_R8G8B8A8_UNORM;
  }
  // With both formats equal, formatChanged() stays false until a hint picks a different format.
  newFormat_ = format_;
  swapChain_ = chain;
  chain->AddRef();  // the reference trace consumes
  trace(chain.Get(), "RenderContext.swapchain");
  // Stops DXGI from switching to full screen on Alt+Enter. The call goes to the factory that made
  // the chain, as the association belongs to that factory, and a failure is only logged because
  // the chain works without it.
  if (window) {
    IDXGIFactory* any = factory ? static_cast<IDXGIFactory*>(factory.Get()) : factory1.Get();
    hr = any->MakeWindowAssociation(window, DXGI_MWA_NO_ALT_ENTER);
    if (FAILED(hr)) ZEL_D3D_FAILED("createSwapChain", "factory->MakeWindowAssociation(window, DXGI_MWA_NO_ALT_ENTER)", hr);
  }
  return true;
}

// Gets the panel's native interface and dispatcher first, so a panel that lacks either fails
// before a swap chain is made.
bool DXGISwapChain::createForPanel(IDXGIFactory2* factory, IUnknown* panel, bool winui,
                                   const DXGI_SWAP_CHAIN_DESC1& desc, IUnknown* device,
                                   ComPtr<IDXGISwapChain1>* created) {
  ComPtr<XRS::winrt::ISwapChainPanelNative> native;
  ComPtr<IInspectable> dispatcher;
  if (!panelNative(panel, winui, &native, &dispatcher)) return false;
  // A composition chain has no window to take a size from, so DXGI requires an explicit non-zero
  // one; desc carries 64 x 64 for a panel.
  HRESULT hr = factory->CreateSwapChainForComposition(device, &desc, nullptr, created->ReleaseAndGetAddressOf());
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("createSwapChain", "factory->CreateSwapChainForComposition(device, &desc)", hr);
    return false;
  }
  IDXGISwapChain1* chain = created->Get();
  // Panel objects belong to their UI thread, so SetSwapChain has to run there. The lambda holds a
  // reference to a local and a raw chain pointer, which is valid only because this thread waits
  // for the call to finish; an asynchronous dispatch would need owning copies.
  hr = GetOnUIThread(dispatcher.Get(), [&native, chain] {
    const HRESULT set = native->SetSwapChain(chain);
    if (FAILED(set)) ZEL_D3D_FAILED("operator ()", "panelNative->SetSwapChain(swapChain)", set);
    return set;
  });
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("createSwapChain", "GetOnUIThread(dispatcher, SetSwapChain)", hr);
    // The caller must not be left with a chain that the panel doesn't show.
    created->Reset();
    return false;
  }
  return true;
}

// Sync interval 0 presents without waiting for a vertical blank. The result goes back unlogged, so
// the caller has to handle a lost device and status codes itself.
HRESULT DXGISwapChain::present() {
  if (!swapChain_) return E_POINTER;
  return swapChain_->Present(0, 0);
}

// Gives the buffers a new size and, if a hint changed it, a new format, while keeping their count
// and flags. References to the old back buffers must be released first, or DXGI refuses the call.
// Unlike creation, this applies no 64-pixel floor; for a window's chain, DXGI reads a 0 as the
// client area's size.
HRESULT DXGISwapChain::resizeSwapChainBuffers(int width, int height) {
  if (!swapChain_) return E_POINTER;
  DXGI_SWAP_CHAIN_DESC desc = {};
  HRESULT hr = swapChain_->GetDesc(&desc);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("resizeSwapChainBuffers", "swapChain->GetDesc(&desc)", hr);
    return hr;
  }
  hr = swapChain_->ResizeBuffers(desc.BufferCount, static_cast<UINT>(width), static_cast<UINT>(height), newFormat_,
                                 desc.Flags);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("resizeSwapChainBuffers", "swapChain->ResizeBuffers(count, width, height, format, flags)", hr);
    return hr;
  }
  // Updated only on success, so after a failed resize formatChanged() still reports the pending
  // format. For example, a hint that moves from R10G10B10A2 to R16G16B16A16_FLOAT keeps it true
  // until this line runs.
  format_ = newFormat_;
  return hr;
}

// Asks DXGI for the output that holds most of the chain's area, and falls back to the adapter's
// output when that fails. The result may be null, which hintOutput checks.
ComPtr<IDXGIOutput> DXGISwapChain::getOutput() {
  ComPtr<IDXGIOutput> output;
  if (!swapChain_) return output;
  const HRESULT hr = swapChain_->GetContainingOutput(&output);
  if (SUCCEEDED(hr)) return output;
  ZEL_D3D_FAILED("getOutput", "swapChain->GetContainingOutput(&output)", hr);
  return getOutputByRegion();
}

// Walks from the chain to its device, to the adapter, to the output at index 0; no window position
// is compared. The result is null if a step fails.
ComPtr<IDXGIOutput> DXGISwapChain::getOutputByRegion() {
  ComPtr<IDXGIOutput> output;
  if (!swapChain_) return output;
  ComPtr<IDXGIDevice> device;
  HRESULT hr = swapChain_->GetDevice(IID_PPV_ARGS(&device));
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("getOutputByRegion", "swapChain->GetDevice(IDXGIDevice)", hr);
    return output;
  }
  ComPtr<IDXGIAdapter> adapter;
  hr = device->GetAdapter(&adapter);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("getOutputByRegion", "device->GetAdapter(&adapter)", hr);
    return output;
  }
  hr = adapter->EnumOutputs(0, &output);
  if (FAILED(hr)) {
    // An adapter with no outputs attached is an ordinary case, so it isn't logged as a failure.
    if (hr != DXGI_ERROR_NOT_FOUND) ZEL_D3D_FAILED("getOutputByRegion", "adapter->EnumOutputs(0, &output)", hr);
    return {};
  }
  DXGI_OUTPUT_DESC desc = {};
  // The description serves the log line only; the output is returned even if it can't be read.
  if (SUCCEEDED(output->GetDesc(&desc))) {
    const RECT& r = desc.DesktopCoordinates;
    std::clog << LogLevel::Info
              << formatString("dx output %u: %ls (%ld, %ld, %ld, %ld)", 0u, desc.DeviceName, r.left, r.top, r.right, r.bottom)
              << std::endl;
  }
  return output;
}

// For callers that don't need the resulting colour space: it goes into a local and is dropped.
bool DXGISwapChain::hint(const ColorSpace& colorSpace, const abi::HDRMetadata& hdr) {
  ColorSpace chosen = colorSpace;
  return hintOutput(colorSpace, hdr, &chosen);
}

// Chooses between an HDR and an SDR setup from three facts: what the video asks for, what the
// output is set to, and what the chain can present. Each false return comes before newFormat_ and
// *chosen are written, so a failed hint changes neither. On success the caller should look at
// formatChanged() and resize the buffers, since the format is only pending.
bool DXGISwapChain::hintOutput(const ColorSpace& cs, const abi::HDRMetadata& hdr, ColorSpace* chosen) {
  // Wide range counts as HDR even without PQ or HLG. That is how linear content gets to the
  // floating-point branch below; linear content of another range is treated as SDR.
  const bool hdrRequest = cs.transfer == ColorSpace::Transfer::PQ || cs.transfer == ColorSpace::Transfer::HLG ||
                          cs.range == ColorSpace::Range::Wide;
  std::clog << LogLevel::Info
            << formatString("hint color space: %s %s %s %s. hdr: %d", abi::to_string(cs.primaries),
                            abi::to_string(cs.transfer), abi::to_string(cs.matrix), abi::to_string(cs.range),
                            hdrRequest ? 1 : 0)
            << std::endl;
  if (!swapChain_) return false;
  ComPtr<IDXGISwapChain3> chain3;
  HRESULT hr = swapChain_.As(&chain3);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("hint", "swapChain.As(IDXGISwapChain3)", hr);
    return false;
  }
  ComPtr<IDXGIOutput> output = getOutput();
  if (!output) return false;
  // This HDR10 value stands in for the output's colour space when there is no IDXGIOutput6 to ask.
  DXGI_COLOR_SPACE_TYPE outputSpace = DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020;
  UINT support = 0;
  bool presentable = false;
  ComPtr<IDXGIOutput6> output6;
  if (SUCCEEDED(output.As(&output6))) {
    DXGI_OUTPUT_DESC1 desc = {};
    hr = output6->GetDesc1(&desc);
    if (FAILED(hr)) {
      ZEL_D3D_FAILED("hint", "output6->GetDesc1(&desc)", hr);
      return false;
    }
    outputSpace = desc.ColorSpace;
    hr = chain3->CheckColorSpaceSupport(outputSpace, &support);
    if (FAILED(hr)) ZEL_D3D_FAILED("hint", "swapChain3->CheckColorSpaceSupport(outputColorSpace, &support)", hr);
    const bool hdrSpace = outputSpace == 12 || outputSpace == 17;
    const RECT& r = desc.DesktopCoordinates;
    std::clog << LogLevel::Info
              << formatString("current dx output: %ls (%ld, %ld, %ld, %ld) %ubits %s, primaries: (%f, %f) (%f, %f) "
                              "(%f, %f) wp (%f, %f), luminance: [%f, %f] %f\nswapchain %s%s support flags: %d",
                              desc.DeviceName, r.left, r.top, r.right, r.bottom, desc.BitsPerColor,
                              colorSpaceName(outputSpace), desc.RedPrimary[0], desc.RedPrimary[1], desc.GreenPrimary[0],
                              desc.GreenPrimary[1], desc.BluePrimary[0], desc.BluePrimary[1], desc.WhitePoint[0],
                              desc.WhitePoint[1], desc.MinLuminance, desc.MaxLuminance, desc.MaxFullFrameLuminance,
                              colorSpaceName(outputSpace), hdrSpace ? "(HDR)" : "", static_cast<int>(support))
              << std::endl;
    presentable = true;
  } else {
    std::clog << LogLevel::Info << "dx output has no IDXGIOutput6" << std::endl;
    hr = chain3->CheckColorSpaceSupport(outputSpace, &support);
    if (FAILED(hr)) ZEL_D3D_FAILED("hint", "swapChain3->CheckColorSpaceSupport(G2084_P2020, &support)", hr);
    std::clog << LogLevel::Info << formatString("%s%s support flag: %u", colorSpaceName(outputSpace), "(HDR)", support)
              << std::endl;
  }
  // Optional: without this interface the colour space is still set and only the HDR metadata is
  // skipped.
  ComPtr<IDXGISwapChain4> chain4;
  if (FAILED(swapChain_.As(&chain4))) std::clog << LogLevel::Info << "swap chain has no IDXGISwapChain4" << std::endl;

  const bool hdrOutput = outputSpace == DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020 ||
                         outputSpace == DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P2020;
  bool supported = presentable && (support & DXGI_SWAP_CHAIN_COLOR_SPACE_SUPPORT_FLAG_PRESENT);
  // Without IDXGIOutput6, presentable is false whatever the flags say, so this second query is
  // what can still allow HDR there. With IDXGIOutput6, it asks once more about a colour space
  // whose present flag was missing.
  if (hdrRequest && hdrOutput && !supported) {
    UINT again = 0;
    supported = SUCCEEDED(chain3->CheckColorSpaceSupport(outputSpace, &again)) &&
                (again & DXGI_SWAP_CHAIN_COLOR_SPACE_SUPPORT_FLAG_PRESENT);
  }
  DXGI_COLOR_SPACE_TYPE target;
  // A PQ video on an output in G2084 P2020 gets R10G10B10A2 and that same colour space. The same
  // video on an SDR output takes the else branch, R8G8B8A8 with G22 P709, and *chosen tells the
  // colour pipeline to convert down to it.
  if (hdrRequest && hdrOutput && supported) {
    newFormat_ = DXGI_FORMAT_R10G10B10A2_UNORM;
    target = outputSpace;
    // Linear values need floating-point buffers, and their colour space is linear with P709
    // primaries whatever the output reports.
    if (cs.transfer == ColorSpace::Transfer::LINEAR || cs.transfer == ColorSpace::Transfer::scRGBLinear) {
      newFormat_ = DXGI_FORMAT_R16G16B16A16_FLOAT;
      target = DXGI_COLOR_SPACE_RGB_FULL_G10_NONE_P709;
    }
    // Static metadata describes PQ video with BT2100 primaries, so other HDR requests send none. A
    // mastering white point x of 0 means there is no mastering data to send.
    if (chain4 && hdr.mastering.wx > 0 && cs.primaries == ColorSpace::Primary::BT2100 &&
        cs.transfer == ColorSpace::Transfer::PQ) {
      std::clog << LogLevel::Info << "SetHDRMetaData" << std::endl;
      dxgi::HDRMetadataHDR10 metadata = toDXGIHDRMetadata(hdr);
      hr = chain4->SetHDRMetaData(DXGI_HDR_METADATA_TYPE_HDR10, sizeof metadata, &metadata);
      if (FAILED(hr)) ZEL_D3D_FAILED("hint", "swapChain4->SetHDRMetaData(HDR10)", hr);
    }
  } else {
    newFormat_ = DXGI_FORMAT_R8G8B8A8_UNORM;
    target = DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709;
    // Metadata stays on the chain until replaced, so what an earlier HDR video set has to be
    // cleared on the way back to SDR.
    if (chain4) {
      hr = chain4->SetHDRMetaData(DXGI_HDR_METADATA_TYPE_NONE, 0, nullptr);
      if (FAILED(hr)) ZEL_D3D_FAILED("hint", "swapChain4->SetHDRMetaData(NONE)", hr);
    }
  }
  std::clog << LogLevel::Info << formatString("SetColorSpace1(%s)", colorSpaceName(target)) << std::endl;
  // *chosen is replaced only when the target converts; otherwise it keeps what the caller put
  // there.
  ColorSpace out = cs;
  if (colorSpaceFromDXGI(out, target)) *chosen = out;
  hr = chain3->SetColorSpace1(target);
  if (FAILED(hr)) ZEL_D3D_FAILED("hint", "swapChain3->SetColorSpace1(colorSpace)", hr);
  return true;
}

}  // namespace zel::d3d
