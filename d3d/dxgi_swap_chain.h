// DXGISwapChain: the swap-chain part every one of the library's own Direct3D 11 and 12 render contexts
// holds. It owns the DXGI swap chain of one platform surface: creates it, resizes its buffers, presents, finds the output showing
// it and picks the swap chain's colour space, back-buffer format and HDR10 metadata for a video's colour
// space (hintOutput). Windows build only.
//
// Threads: one render thread uses a context (the render loop's). createSwapChain for a panel waits for the
// panel's UI thread, so it must not run on a thread the UI thread waits for.
// Ownership: the context holds one reference to its swap chain, released by the destructor. Adapter,
// device and surface stay the caller's.
#pragma once

#include <windows.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

#include "render/surface/platform_surface.h"
#include "zel/color_space.h"

namespace zel::d3d {

using Microsoft::WRL::ComPtr;

enum class SwapChainApi { D3D11, D3D12 };

// The swap-chain description for a surface of the given client size and a requested buffer count: at
// least 64 x 64; below 1 buffer 2; one buffer discards, except on Direct3D 12, whose queues take flip
// swap chains only (2 buffers then); more buffers flip (discarding from Windows 10 on, sequential before).
DXGI_SWAP_CHAIN_DESC1 swapChainDescription(int width, int height, DXGI_FORMAT format, int bufferCount,
                                           SwapChainApi api, int osMajor);

class DXGISwapChain {
 public:
  explicit DXGISwapChain(SwapChainApi api) : api_(api) {}
  ~DXGISwapChain();
  DXGISwapChain(const DXGISwapChain&) = delete;
  DXGISwapChain& operator=(const DXGISwapChain&) = delete;

  // The contexts' RenderContext::hint and hintOutput.
  bool hint(const zel::abi::ColorSpace& colorSpace, const zel::abi::HDRMetadata& hdr);
  // Sets the swap chain's colour space (and pending format, and HDR10 metadata) for the request; *chosen
  // becomes the colour space the swap chain puts out, which the colour pipeline converts into.
  bool hintOutput(const zel::abi::ColorSpace& colorSpace, const zel::abi::HDRMetadata& hdr,
                  zel::abi::ColorSpace* chosen);

  IDXGISwapChain* swapChain() const { return swapChain_.Get(); }
  DXGI_FORMAT format() const { return format_; }
  DXGI_FORMAT pendingFormat() const { return newFormat_; }
  bool formatChanged() const { return format_ != newFormat_; }

  // The surface kind comes from the surface itself (a Win32Surface window; a WinRTSurface's Xaml panel,
  // CoreWindow or WinUI panel, asked in that order); device is the ID3D11Device for Direct3D 11, the
  // command queue for Direct3D 12; adapter the device's. Without IDXGIFactory2 a window gets a DXGI 1.1
  // swap chain (one discarding R8G8B8A8 buffer) and a Runtime object none.
  bool createSwapChain(XRS::PlatformSurface* surface, int bufferCount, IDXGIAdapter* adapter, IUnknown* device);
  HRESULT present();
  HRESULT resizeSwapChainBuffers(int width, int height);
  ComPtr<IDXGIOutput> getOutput();
  ComPtr<IDXGIOutput> getOutputByRegion();

 private:
  bool createForWindow(IDXGIFactory2* factory, HWND window, DXGI_SWAP_CHAIN_DESC1 desc, IUnknown* device,
                       ComPtr<IDXGISwapChain1>* created);
  // A composition swap chain set on the panel's native interface on the panel's UI thread.
  bool createForPanel(IDXGIFactory2* factory, IUnknown* panel, bool winui, const DXGI_SWAP_CHAIN_DESC1& desc,
                      IUnknown* device, ComPtr<IDXGISwapChain1>* created);

  const SwapChainApi api_;
  ComPtr<IDXGISwapChain> swapChain_;
  DXGI_FORMAT format_ = DXGI_FORMAT_R10G10B10A2_UNORM;
  DXGI_FORMAT newFormat_ = DXGI_FORMAT_R10G10B10A2_UNORM;
};

}  // namespace zel::d3d
