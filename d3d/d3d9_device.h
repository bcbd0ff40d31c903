// A Direct3D 9Ex device without a visible window and its DXVA2 device manager, for hardware decoding
// through DXVA2, and the wait for the GPU's writes to a Direct3D 9 surface before it is shared with
// another API. Windows only.
//
// Threads: the device is made with D3DCREATE_MULTITHREADED (decoder and pools use it from their own
// threads); the objects here have no lock, each belongs to one user.
// Ownership: each class holds one reference to each member. VendorIndex and createDevice consume the
// reference to the Direct3D object; setDevice consumes the device's. create returns one reference for the
// caller.
#pragma once

#include <windows.h>
#include <d3d9.h>
#include <dxva2api.h>
#include <wrl/client.h>

namespace zel {

namespace D3D9 {

// Direct3DCreate9Ex; null (logged) on failure.
IDirect3D9Ex* createD3D9();
// The first of ten adapters whose PCI vendor name or description contains vendor, compared lower-cased;
// 0 for a null text, no match or an identifier failure (logged).
int VendorIndex(IDirect3D9* d3d9, const char* vendor);
// A HAL device on adapter (negative: 0): CreateDeviceEx, else CreateDevice; null on failure.
IDirect3DDevice9* createDevice(IDirect3D9* d3d9, int adapter);
// The window devices are made for: the desktop shell's, else the desktop's (no shell when headless or in
// a service).
HWND deviceWindow();

class Manager {
 public:
  Manager() = default;
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Makes (or replaces) the device on adapter, or on the first adapter of vendor when vendor is not null.
  bool ensureDevice(const char* vendor, int adapter);
  // A DXVA2 device manager reset to the device: one reference for the caller; null without a device.
  IDirect3DDeviceManager9* create();
  IDirect3DDevice9* device() const { return device_.Get(); }

 private:
  Microsoft::WRL::ComPtr<IDirect3D9Ex> d3d9_;
  Microsoft::WRL::ComPtr<IDirect3DDevice9> device_;
  Microsoft::WRL::ComPtr<IDirect3DDeviceManager9> mgr_;
};

}  // namespace D3D9

class D3D9ResourceSync {
 public:
  void setDevice(IDirect3DDevice9* device);
  // waitByLock, and waitByQuery when that fails.
  bool wait(IDirect3DSurface9* surface);
  // Copies at most 16 x 16 pixels of surface into a lockable stage and locks it.
  bool waitByLock(IDirect3DSurface9* surface);
  // An event query, polled at most ten times 1 ms apart; true once the query exists.
  bool waitByQuery();
  const RECT& lastRect() const { return lastRect_; }

 private:
  Microsoft::WRL::ComPtr<IDirect3DDevice9> dev_;
  Microsoft::WRL::ComPtr<IDirect3DQuery9> query_;
  Microsoft::WRL::ComPtr<IDirect3DSurface9> stage_;
  RECT lastRect_{};
};

}  // namespace zel
