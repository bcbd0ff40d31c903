// The Direct3D 11 render context of the library's own surfaces, and the Direct3D 11 GPU timer.
#include "d3d/d3d11_render_context.h"

#include <iostream>

#include "core/format_string.h"
#include "d3d/d3d11_device.h"
#include "d3d/d3d_debug.h"
#include "d3d/d3d_log.h"
#include "d3d/dxgi_format_table.h"
#include "d3d/feature_level.h"
#include "d3d/gpu_ticks.h"

namespace zel::d3d {

using abi::LogLevel;

namespace {

// The results after which the device can't be used again; end passes them to logDeviceLoss.
bool isDeviceLoss(HRESULT hr) {
  return hr == DXGI_ERROR_DEVICE_REMOVED || hr == DXGI_ERROR_DEVICE_RESET || hr == DXGI_ERROR_DEVICE_HUNG;
}

}  // namespace

// Builds from device to immediate context to swap chain and stops at the first failure. Without a
// device, begin returns false; with a device but no swap chain, begin returns true and binds
// nothing.
D3D11Context::D3D11Context(XRS::PlatformSurface* surface, const abi::D3D11RenderAPI& options) {
  device_ = createD3D11Device(options.vendor, options.adapter, featureLevelFromVersion(options.featureLevel),
                              options.debug ? D3D11_CREATE_DEVICE_DEBUG : 0);
  if (!device_) return;
  device_->AddRef();  // the reference trace consumes
  trace(device_.Get(), "RenderContextDev");
  device_->GetImmediateContext(&context_);
  ComPtr<IDXGIDevice> dxgi;
  HRESULT hr = device_.As(&dxgi);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("RenderContext", "dev.As(IDXGIDevice)", hr);
    return;
  }
  // The adapter is read back from the device because a shared device or a vendor match may run on
  // another one than options.adapter.
  ComPtr<IDXGIAdapter> adapter;
  hr = dxgi->GetAdapter(&adapter);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("RenderContext", "dxgiDevice->GetAdapter(&adapter)", hr);
    return;
  }
  chain_.createSwapChain(surface, options.buffers, adapter.Get(), device_.Get());
}

D3D11Context::~D3D11Context() {
  // The report comes first, while the device is still held. The swap chain, being a member, is
  // destroyed after this body.
  if (device_) dumpDebugReport(device_.Get(), nullptr);
  rtv_.Reset();
  context_.Reset();
  device_.Reset();
}

bool D3D11Context::begin() {
  if (!context_ || lost_) return false;
  if (!rtv_) return true;  // until a resize makes the view, frames draw nowhere
  ID3D11RenderTargetView* views[] = {rtv_.Get()};
  // Needed every frame, because end unbinds the view before presenting.
  context_->OMSetRenderTargets(1, views, nullptr);
  return true;
}

// Sets lost_, which nothing in this class clears, so begin answers false from then on. The log
// shows hr in decimal and the reason in hexadecimal: 0x887A0005 as hr prints as -2005270523.
void D3D11Context::logDeviceLoss(HRESULT hr) {
  if (lost_) return;
  lost_ = true;
  const HRESULT reason = device_ ? device_->GetDeviceRemovedReason() : hr;
  std::clog << LogLevel::Warning
            << formatString("%ld Device loss. reason: %lx", static_cast<long>(hr), static_cast<unsigned long>(reason))
            << std::endl;
}

bool D3D11Context::end(int* formatPending) {
  if (!context_) return false;
  context_->OMSetRenderTargets(0, nullptr, nullptr);
  const HRESULT hr = chain_.present();
  if (isDeviceLoss(hr)) logDeviceLoss(hr);
  if (formatPending) *formatPending = chain_.formatChanged() ? 1 : 0;
  // True even when this present lost the device; the caller learns of the loss from the next
  // begin.
  return true;
}

void D3D11Context::resize(int width, int height) {
  // DXGI can't resize the buffers while a reference to one is held, so the view goes first. On
  // each early return below it stays null and begin binds nothing.
  rtv_.Reset();
  if (!chain_.swapChain()) return;
  const HRESULT resized = chain_.resizeSwapChainBuffers(width, height);
  if (resized == DXGI_ERROR_DEVICE_REMOVED || resized == DXGI_ERROR_DEVICE_RESET) {
    logDeviceLoss(resized);
    return;
  }
  // A local reference, dropped on return, so that it doesn't block the next resize.
  ComPtr<ID3D11Texture2D> backBuffer;
  HRESULT hr = chain_.swapChain()->GetBuffer(0, IID_PPV_ARGS(&backBuffer));
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("resizeBuffers", "swapChain->GetBuffer(0, ID3D11Texture2D)", hr);
    return;
  }
  D3D11_TEXTURE2D_DESC d = {};
  backBuffer->GetDesc(&d);
  std::clog << LogLevel::Info
            << formatString("IDXGISwapChain Width: %u, Height: %u, MipLevels: %u, ArraySize: %u, Format: %s(%u), "
                            "SampleDesc{%u, %u}, Usage: %X, BindFlags: %X, CPUAccessFlags: %X, MiscFlags: %X",
                            d.Width, d.Height, d.MipLevels, d.ArraySize, dxgiFormatName(d.Format),
                            static_cast<unsigned>(d.Format), d.SampleDesc.Count, d.SampleDesc.Quality,
                            static_cast<unsigned>(d.Usage), d.BindFlags, d.CPUAccessFlags, d.MiscFlags)
            << std::endl;
  // A null description gives the view the buffer's own format.
  hr = device_->CreateRenderTargetView(backBuffer.Get(), nullptr, &rtv_);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("resizeBuffers", "dev->CreateRenderTargetView(backBuffer, nullptr, &rtv)", hr);
    return;
  }
  rtv_->AddRef();  // the reference trace consumes
  trace(rtv_.Get(), "RenderContext.rtv");
  // Bound at once, so drawing that follows without a new begin reaches the new buffer.
  ID3D11RenderTargetView* views[] = {rtv_.Get()};
  context_->OMSetRenderTargets(1, views, nullptr);
}

bool D3D11Context::hint(const abi::ColorSpace& colorSpace, const abi::HDRMetadata& hdr) {
  return chain_.hint(colorSpace, hdr);
}

bool D3D11Context::hintOutput(const abi::ColorSpace& colorSpace, const abi::HDRMetadata& hdr,
                              abi::ColorSpace* chosen) {
  return chain_.hintOutput(colorSpace, hdr, chosen);
}

// With a null context or a failed query at least one query pointer stays null, and begin and stop
// then do nothing, stop returning 0.
D3D11Timer::D3D11Timer(ID3D11DeviceContext* context) : context_(context) {
  if (!context_) return;
  ComPtr<ID3D11Device> device;
  context_->GetDevice(&device);
  D3D11_QUERY_DESC desc = {D3D11_QUERY_TIMESTAMP, 0};
  HRESULT hr = device->CreateQuery(&desc, &start_);
  if (SUCCEEDED(hr)) hr = device->CreateQuery(&desc, &end_);
  // The disjoint query supplies the tick frequency and tells whether the timestamps around it can
  // be compared.
  desc.Query = D3D11_QUERY_TIMESTAMP_DISJOINT;
  if (SUCCEEDED(hr)) hr = device->CreateQuery(&desc, &disjoint_);
  if (FAILED(hr)) ZEL_D3D_FAILED("Timer", "device->CreateQuery(&desc, &query)", hr);
}

D3D11Timer::~D3D11Timer() = default;

void D3D11Timer::begin() {
  if (!start_ || !end_ || !disjoint_) return;
  // Makes GetData only poll: it neither waits nor flushes the command buffer, and gives S_FALSE
  // while the result is pending.
  constexpr UINT flag = D3D11_ASYNC_GETDATA_DONOTFLUSH;
  UINT64 start = 0, end = 0;
  D3D11_QUERY_DATA_TIMESTAMP_DISJOINT disjoint = {};
  const bool ready = context_->GetData(start_.Get(), &start, sizeof start, flag) == S_OK &&
                     context_->GetData(end_.Get(), &end, sizeof end, flag) == S_OK &&
                     context_->GetData(disjoint_.Get(), &disjoint, sizeof disjoint, flag) == S_OK;
  // For example, 25000 ticks at 10000000 per second are 2500000 ns. A pending or disjoint pair
  // counts as 0, and its result is given up because the queries are reissued below.
  elapsed_ = ready && !disjoint.Disjoint ? ticksToNanoseconds(end - start, disjoint.Frequency) : 0;
  // The disjoint query must enclose both timestamps, so it begins first and stop ends it last.
  // Timestamp queries have no Begin; End records the time.
  context_->Begin(disjoint_.Get());
  context_->End(start_.Get());
}

uint64_t D3D11Timer::stop() {
  if (!start_ || !end_ || !disjoint_) return 0;
  context_->End(end_.Get());
  context_->End(disjoint_.Get());
  // This is the time of an earlier pair, since the one just ended is read by the next begin at the
  // soonest.
  return elapsed_;
}

}  // namespace zel::d3d
