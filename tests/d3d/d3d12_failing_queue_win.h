// A stand-in over a real Direct3D 12 command queue that forwards every call, and answers Signal with a
// chosen failure while armed (a device that was removed, reset or hung). Windows only.
//
// Threads: the submitting thread. Ownership: counted like a COM object (starts at one reference); holds
// one reference to the real queue.
#pragma once

#include <windows.h>
#include <d3d12.h>
#include <wrl/client.h>

#include <atomic>

namespace zel::test {

class FailingQueue final : public ID3D12CommandQueue {
 public:
  explicit FailingQueue(ID3D12CommandQueue* inner) : inner_(inner) {}

  HRESULT signalFailure = S_OK;  // what Signal answers instead of forwarding; S_OK forwards
  int signals = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid == __uuidof(IUnknown) || riid == __uuidof(ID3D12Object) || riid == __uuidof(ID3D12DeviceChild) ||
        riid == __uuidof(ID3D12Pageable) || riid == __uuidof(ID3D12CommandQueue)) {
      *out = static_cast<ID3D12CommandQueue*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* size, void* data) override {
    return inner_->GetPrivateData(guid, size, data);
  }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT size, const void* data) override {
    return inner_->SetPrivateData(guid, size, data);
  }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* data) override {
    return inner_->SetPrivateDataInterface(guid, data);
  }
  HRESULT STDMETHODCALLTYPE SetName(const WCHAR* name) override { return inner_->SetName(name); }
  HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** device) override { return inner_->GetDevice(riid, device); }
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
    return signalFailure != S_OK ? signalFailure : inner_->Signal(fence, value);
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

 private:
  Microsoft::WRL::ComPtr<ID3D12CommandQueue> inner_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace zel::test
