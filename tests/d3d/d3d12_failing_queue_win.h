// A stand-in over a real Direct3D 12 command queue that forwards every call, and answers Signal with a
// chosen failure while armed (a device that was removed, reset or hung), or hands Signal and
// ExecuteCommandLists to hooks of the test's (a queue that completes late). Windows only.
//
// Threads: the submitting thread; the hooks are called on it. Ownership: counted like a COM object (starts at one reference); holds
// one reference to the real queue.
#pragma once

#include <windows.h>
#include <d3d12.h>
#include <wrl/client.h>

#include <functional>

#include "tests/d3d/d3d12_forwarding_win.h"

namespace zel::test {

class FailingQueue final : public D3D12Forwarding<ID3D12CommandQueue, ID3D12Pageable> {
 public:
  explicit FailingQueue(ID3D12CommandQueue* inner) : D3D12Forwarding(inner) {}

  HRESULT signalFailure = S_OK;  // what Signal answers instead of forwarding; S_OK forwards
  int signals = 0;
  // When set, Signal answers through it instead (the real queue is given to forward with), and every
  // ExecuteCommandLists calls onExecute before it is forwarded.
  std::function<HRESULT(ID3D12CommandQueue* inner, ID3D12Fence* fence, UINT64 value)> onSignal;
  std::function<void(UINT count, ID3D12CommandList* const* lists)> onExecute;

  void STDMETHODCALLTYPE UpdateTileMappings(ID3D12Resource* resource, UINT regions,
                                            const D3D12_TILED_RESOURCE_COORDINATE* starts,
                                            const D3D12_TILE_REGION_SIZE* sizes, UINT ranges,
                                            const D3D12_TILE_RANGE_FLAGS* flags, UINT* offsets, UINT* counts,
                                            D3D12_TILE_MAPPING_FLAGS mapping) override {  // as this SDK declares it
    inner_->UpdateTileMappings(resource, regions, starts, sizes, ranges, flags, offsets, counts, mapping);
  }
  void STDMETHODCALLTYPE CopyTileMappings(ID3D12Resource* dst, const D3D12_TILED_RESOURCE_COORDINATE* dstStart,
                                          ID3D12Resource* src, const D3D12_TILED_RESOURCE_COORDINATE* srcStart,
                                          const D3D12_TILE_REGION_SIZE* size, D3D12_TILE_MAPPING_FLAGS flags) override {
    inner_->CopyTileMappings(dst, dstStart, src, srcStart, size, flags);
  }
  void STDMETHODCALLTYPE ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists) override {
    if (onExecute) onExecute(count, lists);
    inner_->ExecuteCommandLists(count, lists);
  }
  void STDMETHODCALLTYPE SetMarker(UINT metadata, const void* data, UINT size) override {
    inner_->SetMarker(metadata, data, size);
  }
  void STDMETHODCALLTYPE BeginEvent(UINT metadata, const void* data, UINT size) override {
    inner_->BeginEvent(metadata, data, size);
  }
  void STDMETHODCALLTYPE EndEvent() override { inner_->EndEvent(); }
  HRESULT STDMETHODCALLTYPE Signal(ID3D12Fence* fence, UINT64 value) override {
    ++signals;
    if (signalFailure != S_OK) return signalFailure;
    return onSignal ? onSignal(inner_.Get(), fence, value) : inner_->Signal(fence, value);
  }
  HRESULT STDMETHODCALLTYPE Wait(ID3D12Fence* fence, UINT64 value) override { return inner_->Wait(fence, value); }
  HRESULT STDMETHODCALLTYPE GetTimestampFrequency(UINT64* frequency) override {
    return inner_->GetTimestampFrequency(frequency);
  }
  HRESULT STDMETHODCALLTYPE GetClockCalibration(UINT64* gpu, UINT64* cpu) override {
    return inner_->GetClockCalibration(gpu, cpu);
  }
  // The form with the result's address, which this build's headers declare.
  D3D12_COMMAND_QUEUE_DESC* STDMETHODCALLTYPE GetDesc(D3D12_COMMAND_QUEUE_DESC* out) override {
    *out = inner_->GetDesc();
    return out;
  }
};

}  // namespace zel::test
