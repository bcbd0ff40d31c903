// Stand-ins of the "D3D12" pool's tests (Windows only): a command queue that forwards to a real queue and
// counts the waits it is asked for, and a Media Foundation synchronisation object that counts its calls.
//
// Threads: the test's thread; the counters are plain. Ownership: the queue holds a reference on the real
// queue; both stand-ins live on the test's stack and ignore reference counts.
#pragma once

#include <windows.h>
#include <d3d12.h>

#include "hwbuffer/d3d12/mf_d3d12_sync.h"

namespace zel::test {

class CountingQueue final : public ID3D12CommandQueue {
 public:
  explicit CountingQueue(ID3D12CommandQueue* real) : real_(real) { real_->AddRef(); }
  ~CountingQueue() { real_->Release(); }

  int waits = 0;
  // Kept for comparison without a reference, so it says nothing about the fence still being alive.
  ID3D12Fence* lastFence = nullptr;
  UINT64 lastValue = 0;

  // An interface obtained here belongs to the real queue: its references are real, and waits made
  // through it pass the counters by.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return real_->QueryInterface(iid, out); }
  // Fixed non-zero answers, as for an object that others still hold; the stack decides its
  // lifetime.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID g, UINT* s, void* d) override { return real_->GetPrivateData(g, s, d); }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID g, UINT s, const void* d) override {
    return real_->SetPrivateData(g, s, d);
  }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID g, const IUnknown* d) override {
    return real_->SetPrivateDataInterface(g, d);
  }
  HRESULT STDMETHODCALLTYPE SetName(LPCWSTR name) override { return real_->SetName(name); }
  HRESULT STDMETHODCALLTYPE GetDevice(REFIID iid, void** out) override { return real_->GetDevice(iid, out); }
  void STDMETHODCALLTYPE UpdateTileMappings(ID3D12Resource* r, UINT rc, const D3D12_TILED_RESOURCE_COORDINATE* c,
                                            const D3D12_TILE_REGION_SIZE* s, UINT n, const D3D12_TILE_RANGE_FLAGS* f,
                                            UINT* o, UINT* t, D3D12_TILE_MAPPING_FLAGS fl) override {
    real_->UpdateTileMappings(r, rc, c, s, n, f, o, t, fl);
  }
  void STDMETHODCALLTYPE CopyTileMappings(ID3D12Resource* d, const D3D12_TILED_RESOURCE_COORDINATE* dc,
                                          ID3D12Resource* s, const D3D12_TILED_RESOURCE_COORDINATE* sc,
                                          const D3D12_TILE_REGION_SIZE* size, D3D12_TILE_MAPPING_FLAGS f) override {
    real_->CopyTileMappings(d, dc, s, sc, size, f);
  }
  void STDMETHODCALLTYPE ExecuteCommandLists(UINT n, ID3D12CommandList* const* lists) override {
    real_->ExecuteCommandLists(n, lists);
  }
  void STDMETHODCALLTYPE SetMarker(UINT m, const void* d, UINT s) override { real_->SetMarker(m, d, s); }
  void STDMETHODCALLTYPE BeginEvent(UINT m, const void* d, UINT s) override { real_->BeginEvent(m, d, s); }
  void STDMETHODCALLTYPE EndEvent() override { real_->EndEvent(); }
  HRESULT STDMETHODCALLTYPE Signal(ID3D12Fence* f, UINT64 v) override { return real_->Signal(f, v); }
  HRESULT STDMETHODCALLTYPE Wait(ID3D12Fence* f, UINT64 v) override {
    // Noted before forwarding, so a wait the real queue refuses is counted too.
    ++waits;
    lastFence = f;
    lastValue = v;
    return real_->Wait(f, v);
  }
  HRESULT STDMETHODCALLTYPE GetTimestampFrequency(UINT64* f) override { return real_->GetTimestampFrequency(f); }
  HRESULT STDMETHODCALLTYPE GetClockCalibration(UINT64* g, UINT64* c) override {
    return real_->GetClockCalibration(g, c);
  }
#ifdef WIDL_EXPLICIT_AGGREGATE_RETURNS
  // Headers that define this macro return the structure through an explicit pointer, so the
  // override needs this other signature to match the base.
  D3D12_COMMAND_QUEUE_DESC* STDMETHODCALLTYPE GetDesc(D3D12_COMMAND_QUEUE_DESC* out) override {
    *out = real_->GetDesc();
    return out;
  }
#else
  D3D12_COMMAND_QUEUE_DESC STDMETHODCALLTYPE GetDesc() override { return real_->GetDesc(); }
#endif

 private:
  ID3D12CommandQueue* real_;
};

class CountingSync final : public IMFD3D12SynchronizationObjectCommands {
 public:
  explicit CountingSync(HRESULT waitAnswer = S_OK) : waitAnswer_(waitAnswer) {}

  int readyWaits = 0;
  ID3D12CommandQueue* lastQueue = nullptr;
  // Starts at 1 for the test's own hold. A buffer that keeps the object makes it 2, and reaching 0
  // would delete nothing.
  LONG references = 1;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++references); }
  ULONG STDMETHODCALLTYPE Release() override { return ULONG(--references); }
  HRESULT STDMETHODCALLTYPE EnqueueResourceReady(ID3D12CommandQueue*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnqueueResourceReadyWait(ID3D12CommandQueue* queue) override {
    // Counted whatever the answer, so a failing wait still shows as one call.
    ++readyWaits;
    lastQueue = queue;
    return waitAnswer_;
  }
  HRESULT STDMETHODCALLTYPE SignalEventOnResourceReady(HANDLE event) override {
    // Sets the event at once, as if the resource were already complete.
    return SetEvent(event) ? S_OK : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE EnqueueResourceRelease(ID3D12CommandQueue*) override { return S_OK; }

 private:
  HRESULT waitAnswer_;
};

}  // namespace zel::test
