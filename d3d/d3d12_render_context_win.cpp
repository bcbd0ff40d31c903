// The Direct3D 12 render context of the library's own surfaces.
#include "d3d/d3d12_render_context.h"

#include <iostream>

#include "core/format_string.h"
#include "d3d/d3d12_device.h"
#include "d3d/d3d_debug.h"
#include "d3d/d3d_log.h"
#include "d3d/dxgi_adapter.h"
#include "d3d/feature_level.h"

namespace zel::d3d {

using abi::LogLevel;

namespace {

// Builds the device, queue, swap chain, views and fences in that order; without a device, queue or
// swap chain the construction ends early, so later methods test pointers and vector sizes. A frame
// is begin, the renderer's drawing on the queue, then end, with one buffer index tying buffers_,
// fences_ and the swap chain together. begin waits on the fence of that index; end presents and
// signals the same fence with its next value. resize and the destructor wait on the fences before
// they release the buffers.
void nameObject(ID3D12Object* object, const char* name) {
  object->AddRef();  // the reference SetDebugName consumes
  SetDebugName(object, name);
}

}  // namespace

D3D12Context::D3D12Context(XRS::PlatformSurface* surface, const abi::D3D12RenderAPI& options) {
  device_ = createD3D12Device(options.vendor, options.adapter, featureLevelFromVersion(options.featureLevel));
  if (!device_) return;
  const LUID luid = device_->GetAdapterLuid();
  ComPtr<IDXGIAdapter> adapter;
  // Packs the two LUID halves into one 64-bit key: HighPart 1 and LowPart 0x2A give 0x10000002A.
  // HighPart is signed, so it passes through uint32_t before the shift.
  adapter_from((static_cast<uint64_t>(static_cast<uint32_t>(luid.HighPart)) << 32) | luid.LowPart, &adapter);
  D3D12_COMMAND_QUEUE_DESC queueDesc = {};
  HRESULT hr = device_->CreateCommandQueue(&queueDesc, IID_PPV_ARGS(&queue_));
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("RenderContext", "dev->CreateCommandQueue(&desc, &cmdQ)", hr);
    return;
  }
  nameObject(queue_.Get(), "SwapchainCmdQ");
  // A Direct3D 12 swap chain is made on a command queue, not on the device, so the queue has to
  // exist first.
  if (!chain_.createSwapChain(surface, options.buffers, adapter.Get(), queue_.Get())) return;
  chain_.swapChain()->QueryInterface(IID_PPV_ARGS(&chain3_));  // null on systems before DXGI 1.4
  DXGI_SWAP_CHAIN_DESC desc = {};
  hr = chain_.swapChain()->GetDesc(&desc);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("RenderContext", "swapChain->GetDesc(&desc)", hr);
    return;
  }
  // Views and fences are sized by the count the swap chain reports, not by options.buffers, so
  // indices match the real buffers.
  bufferCount_ = desc.BufferCount;
  initBuffers();
  fences_.resize(bufferCount_);
  for (FrameFence& frame : fences_) {
    hr = device_->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&frame.fence));
    if (FAILED(hr)) {
      ZEL_D3D_FAILED("RenderContext", "dev->CreateFence(0, NONE, &fence)", hr);
      break;
    }
    nameObject(frame.fence.Get(), "FrameFence");
    // Auto-reset: the wait that wakes consumes the signal, so waitFor can reuse the event without
    // resetting it.
    frame.event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!frame.event) {
      std::clog << LogLevel::Warning
                << ZEL_FAILURE_TEXT("CreateEventW(nullptr, FALSE, FALSE, nullptr)", static_cast<int>(GetLastError()),
                                    systemErrorText(static_cast<int>(GetLastError())))
                << std::endl;
      // A fence without its event could be signalled but not waited on; with the fence dropped,
      // end and waitFor both skip this entry.
      frame.fence.Reset();
      break;
    }
  }
}

D3D12Context::~D3D12Context() {
  // Direct3D 12 keeps no references for work in flight, so the GPU must be done before the buffers
  // go.
  for (FrameFence& frame : fences_) waitFor(frame);
  for (FrameFence& frame : fences_)
    if (frame.event) CloseHandle(frame.event);
  rtvHeap_.Reset();
  buffers_.clear();
  fences_.clear();
  chain3_.Reset();
  queue_.Reset();
  if (device_) dumpDebugReport(device_.Get(), nullptr);
  device_.Reset();
}

void D3D12Context::initBuffers() {
  D3D12_DESCRIPTOR_HEAP_DESC heapDesc = {D3D12_DESCRIPTOR_HEAP_TYPE_RTV, bufferCount_, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  HRESULT hr = device_->CreateDescriptorHeap(&heapDesc, IID_PPV_ARGS(&rtvHeap_));
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("initBuffers", "dev->CreateDescriptorHeap(&desc, &rtvHeap)", hr);
    return;
  }
  nameObject(rtvHeap_.Get(), "SwapchainRtvHeap");
  rtvStart_ = rtvHeap_->GetCPUDescriptorHandleForHeapStart();
  // The descriptor size depends on the device. With a step of 32, the view of buffer 2 lies 64
  // bytes after the heap start.
  const UINT step = device_->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
  buffers_.assign(bufferCount_, nullptr);
  for (UINT i = 0; i < bufferCount_; ++i) {
    hr = chain_.swapChain()->GetBuffer(i, IID_PPV_ARGS(&buffers_[i]));
    if (FAILED(hr)) {
      ZEL_D3D_FAILED("initBuffers", "swapChain->GetBuffer(i, ID3D12Resource)", hr);
      break;
    }
    device_->CreateRenderTargetView(buffers_[i].Get(), nullptr, {rtvStart_.ptr + i * step});
  }
  frameIndex_ = 0;
}

void D3D12Context::waitFor(FrameFence& frame) {
  // A new fence has completed 0 and value is 0, so the first wait returns at once. With value 3
  // and completed 2 the thread blocks until the GPU reaches 3.
  if (!frame.fence || !frame.event || frame.fence->GetCompletedValue() >= frame.value) return;
  const HRESULT hr = frame.fence->SetEventOnCompletion(frame.value, frame.event);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("RenderContext", "fence->SetEventOnCompletion(value, event)", hr);
    return;
  }
  WaitForSingleObject(frame.event, INFINITE);
}

uint32_t D3D12Context::currentFrameIndex() const {
  return chain3_ ? chain3_->GetCurrentBackBufferIndex() : frameIndex_;
}

ID3D12Resource* D3D12Context::backBuffer(uint32_t index) const {
  return index < buffers_.size() ? buffers_[index].Get() : nullptr;
}

ID3D12Fence* D3D12Context::frameFence(uint32_t index) const {
  return index < fences_.size() ? fences_[index].fence.Get() : nullptr;
}

uint64_t D3D12Context::frameFenceValue(uint32_t index) const {
  return index < fences_.size() ? fences_[index].value : 0;
}

bool D3D12Context::begin() {
  const uint32_t index = currentFrameIndex();
  if (index < fences_.size()) waitFor(fences_[index]);
  return true;
}

bool D3D12Context::end(int* formatPending) {
  if (chain_.swapChain()) {
    // The buffer just drawn is the one the swap chain names before the present moves it on.
    const uint32_t index = currentFrameIndex();
    chain_.present();
    if (index < fences_.size() && fences_[index].fence) {
      FrameFence& frame = fences_[index];
      // Queued behind the frame's drawing and its present, so the fence reaches the value only
      // when both are through. This needs the renderer to have submitted its lists before end.
      const HRESULT hr = queue_->Signal(frame.fence.Get(), ++frame.value);
      if (FAILED(hr)) ZEL_D3D_FAILED("RenderContext", "cmdQ->Signal(fence, value)", hr);
    }
    if (bufferCount_ > 0) frameIndex_ = (index + 1) % bufferCount_;
  }
  if (formatPending) *formatPending = chain_.formatChanged() ? 1 : 0;
  return true;
}

void D3D12Context::resize(int width, int height) {
  for (FrameFence& frame : fences_) waitFor(frame);
  rtvHeap_.Reset();
  rtvStart_ = {};
  // DXGI refuses to resize while references to back buffers are held.
  buffers_.clear();
  if (!chain_.swapChain()) return;
  const HRESULT resized = chain_.resizeSwapChainBuffers(width, height);
  // Other results, failures included, go on to initBuffers, which takes whatever buffers the swap
  // chain has now. The fences keep counting across a resize.
  if (resized == DXGI_ERROR_DEVICE_REMOVED || resized == DXGI_ERROR_DEVICE_RESET) {
    std::clog << LogLevel::Warning
              << formatString("%ld Device loss. reason: %lx", static_cast<long>(resized),
                              static_cast<unsigned long>(device_->GetDeviceRemovedReason()))
              << std::endl;
    return;
  }
  initBuffers();
}

bool D3D12Context::hint(const abi::ColorSpace& colorSpace, const abi::HDRMetadata& hdr) {
  return chain_.hint(colorSpace, hdr);
}

bool D3D12Context::hintOutput(const abi::ColorSpace& colorSpace, const abi::HDRMetadata& hdr,
                              abi::ColorSpace* chosen) {
  return chain_.hintOutput(colorSpace, hdr, chosen);
}

}  // namespace zel::d3d
