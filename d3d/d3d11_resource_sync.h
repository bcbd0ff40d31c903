// CPU and GPU waits for the work of one Direct3D 11 producer device on a resource: a shared fence, an
// event query or a read-back of at most 16 x 16 texels, chosen once per process from D3D_SYNC (unset or
// containing "fence": fence, then map, then query; "query"; "none"; anything else: map, then query).
// Windows only.
//
// Threads: no lock; one thread at a time uses an instance (its owner's).
// Ownership: the object holds one reference to each member. wait and waitOn consume the reference they
// are given; init borrows the device.
#pragma once

#include <windows.h>
#include <d3d11_4.h>
#include <wrl/client.h>

#include <cstdint>

namespace zel {

// The strategies D3D_SYNC selects, read on first use.
struct D3DSyncSwitches {
  bool fence = false;
  bool query = false;
  bool none = false;
};
D3DSyncSwitches d3dSyncSwitchesFrom(const char* value);
const D3DSyncSwitches& d3dSyncSwitches();

class D3D11ResourceSync {
 public:
  D3D11ResourceSync() = default;
  ~D3D11ResourceSync();
  D3D11ResourceSync(const D3D11ResourceSync&) = delete;
  D3D11ResourceSync& operator=(const D3D11ResourceSync&) = delete;

  // Binds the producer device (null or the same device: nothing) and makes the 16 x 16 texture of CPU
  // fallback waits on it.
  void init(ID3D11Device* producer);
  // Waits on the CPU until the producer's queued work on resource is done. Consumes resource's reference.
  bool wait(ID3D11Resource* resource);
  // Makes consumer's GPU wait for the producer's queued work: true when a GPU wait was queued, false when
  // none was needed or a CPU wait ran instead. Consumes consumer's reference.
  bool waitOn(ID3D11Device* consumer, bool cpuOnly);

  bool tryFence();
  bool waitByQuery();
  bool waitByMap();

  ID3D11Device* device() const { return dev_.Get(); }
  // The texture of CPU fallback waits (borrowed), the last fence value, the box of the last map wait.
  ID3D11Texture2D* fallbackTexture() const { return tex_.Get(); }
  uint64_t fenceValue() const { return fenceId_; }
  const D3D11_BOX& lastMapBox() const { return lastBox_; }

 private:
  void dropDeviceObjects();

  Microsoft::WRL::ComPtr<ID3D11Device> dev_;
  Microsoft::WRL::ComPtr<ID3D11Resource> res_;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> stage_;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> ctx_;
  Microsoft::WRL::ComPtr<ID3D11Query> query_;
  Microsoft::WRL::ComPtr<ID3D11Fence> fence_;
  uint64_t fenceId_ = 0;
  HANDLE fenceRet_ = nullptr;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext4> ctx4_;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> tex_;
  Microsoft::WRL::ComPtr<ID3D11Device> wdev_;
  Microsoft::WRL::ComPtr<ID3D11Fence> wfence_;
  D3D11_BOX lastBox_{};
};

}  // namespace zel
