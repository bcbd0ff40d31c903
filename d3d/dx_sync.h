// Per-texture fence sets shared by every device and component holding a texture: IDXSync, attached to
// the texture as private data, pairs a "written" set (the producer signals, consumers wait) with a "read"
// set (consumers signal after drawing, the producer waits before reusing the slot). One fence point per
// subresource slot (array slice or depth slice). Windows only.
//
// Threads: D3D11TextureSync objects are shared by the producer's and the consumers' threads. Fence values
// come from one atomic counter; SignalOn and WaitOn take no lock (the Direct3D fence orders the GPU side);
// WaitOnCpu holds the object's mutex around the wait, because a slot's event is shared. Reference counts
// are atomic.
// Ownership: EnsureResourceSync returns a new reference; the texture keeps its own as private data.
#pragma once

#include <windows.h>
#include <d3d11_4.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "d3d/d3d11_resource_sync.h"

namespace zel::D3D {

// {79A8AF12-B208-4B8E-BE02-633E074E83BA}
struct ITextureSync : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SignalOn(ID3D11DeviceContext* ctx, UINT slot) = 0;
  virtual HRESULT STDMETHODCALLTYPE WaitOn(ID3D11DeviceContext* ctx, UINT slot) = 0;
  virtual HRESULT STDMETHODCALLTYPE WaitOnCpu(UINT slot, DWORD timeoutMs) = 0;
  virtual ~ITextureSync() = default;
};

// {1C5A6669-0875-4212-9C0F-AFEFB0482146}
struct IDXSync : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SignalWritten(UINT slot) = 0;
  // timeoutMs 0: a GPU wait queued on ctx; otherwise a CPU wait of at most timeoutMs.
  virtual HRESULT STDMETHODCALLTYPE WaitWritten(ID3D11DeviceContext* ctx, UINT slot, DWORD timeoutMs) = 0;
  virtual HRESULT STDMETHODCALLTYPE SignalRead(ID3D11DeviceContext* ctx, UINT slot) = 0;
  virtual HRESULT STDMETHODCALLTYPE WaitRead(UINT slot, DWORD timeoutMs) = 0;
  virtual ~IDXSync() = default;
};

extern const GUID kITextureSyncId;
extern const GUID kIDXSyncId;

class D3D11TextureSync final : public ITextureSync {
 public:
  static D3D11TextureSync* create();  // one reference for the caller; null when out of memory

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE SignalOn(ID3D11DeviceContext* ctx, UINT slot) override;
  HRESULT STDMETHODCALLTYPE WaitOn(ID3D11DeviceContext* ctx, UINT slot) override;
  // S_OK when the slot's value completed in time; HRESULT_FROM_WIN32(WAIT_TIMEOUT) when it did not.
  HRESULT STDMETHODCALLTYPE WaitOnCpu(UINT slot, DWORD timeoutMs) override;

  // Binds the texture's device and makes one fence point per slot. Borrows texture.
  HRESULT Init(ID3D11Resource* texture);
  size_t slotCount() const { return fences_.size(); }
  // The value a slot's completion stands for (0: never signalled).
  uint64_t slotValue(UINT slot) const { return slot < fences_.size() ? fences_[slot].value.load() : 0; }

 private:
  struct FencePoint {
    std::atomic<uint64_t> value{0};
    HANDLE event = nullptr;
  };
  D3D11TextureSync() = default;
  ~D3D11TextureSync() override;
  // ctx as a context of this fence's device or another's; null gives ctx_.
  HRESULT contextOf(ID3D11DeviceContext* ctx, const char* tag, Microsoft::WRL::ComPtr<ID3D11DeviceContext4>* out);
  HRESULT openedOn(ID3D11DeviceContext4* ctx, const char* tag, Microsoft::WRL::ComPtr<ID3D11Fence>* out);
  bool slotInRange(UINT slot, const char* tag) const;

  std::atomic<ULONG> refs_{1};
  std::atomic<uint64_t> lastValue_{0};
  HANDLE handle_ = nullptr;
  std::vector<FencePoint> fences_;
  Microsoft::WRL::ComPtr<ID3D11Fence> fence_;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext4> ctx_;
  std::mutex mutex_;
  D3D11ResourceSync sync_;
};

class DX11Sync final : public IDXSync {
 public:
  static DX11Sync* create();  // one reference for the caller; null when out of memory

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE SignalWritten(UINT slot) override;
  HRESULT STDMETHODCALLTYPE WaitWritten(ID3D11DeviceContext* ctx, UINT slot, DWORD timeoutMs) override;
  HRESULT STDMETHODCALLTYPE SignalRead(ID3D11DeviceContext* ctx, UINT slot) override;
  HRESULT STDMETHODCALLTYPE WaitRead(UINT slot, DWORD timeoutMs) override;

  HRESULT Init(ID3D11Resource* texture);
  D3D11TextureSync* produced() const { return produce_.Get(); }
  D3D11TextureSync* consumed() const { return consume_.Get(); }

 private:
  DX11Sync() = default;
  ~DX11Sync() override = default;

  std::atomic<ULONG> refs_{1};
  Microsoft::WRL::ComPtr<D3D11TextureSync> produce_;
  Microsoft::WRL::ComPtr<D3D11TextureSync> consume_;
};

// The texture's IDXSync, made and attached on first use: a new reference, or null. Borrows texture.
IDXSync* EnsureResourceSync(ID3D11Resource* texture);

}  // namespace zel::D3D

__CRT_UUID_DECL(zel::D3D::ITextureSync, 0x79a8af12, 0xb208, 0x4b8e, 0xbe, 0x02, 0x63, 0x3e, 0x07, 0x4e, 0x83, 0xba)
__CRT_UUID_DECL(zel::D3D::IDXSync, 0x1c5a6669, 0x0875, 0x4212, 0x9c, 0x0f, 0xaf, 0xef, 0xb0, 0x48, 0x21, 0x46)
