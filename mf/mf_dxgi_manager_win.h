// DXGIDeviceManager: the Direct3D 11 or 12 device that the "MFT" video decoder gives a hardware
// transform, and the IMFDXGIDeviceManager through which the transform reaches it. MFCreateDXGIDeviceManager
// is looked up at run time in mfplat.dll, else in mshtmlmedia.dll (editions that export it from there).
//
// Threads: used by its decoder only, on the thread that creates the transform; no lock.
// Ownership: holds one reference to the device and to the manager, and the module it opened; create
// returns a new reference for the caller. The destructor releases the manager, writes the device's debug
// report, releases the device and closes the module.
#pragma once

#include <windows.h>
#include <mfobjects.h>
#include <wrl/client.h>

#include <cstdint>

#include "core/module_loader.h"

namespace zel {

class DXGIDeviceManager {
 public:
  explicit DXGIDeviceManager(const ModuleAccess& modules = systemModules()) : modules_(modules) {}
  ~DXGIDeviceManager();
  DXGIDeviceManager(const DXGIDeviceManager&) = delete;
  DXGIDeviceManager& operator=(const DXGIDeviceManager&) = delete;

  // A device with video support (0x800 added to flags) replaces the one held, with multithread protection
  // on (the transform's threads, the decode thread and the pools' copies share its immediate context).
  // False when no device results.
  bool createD3D11Device(const char* vendor, int adapter, uint32_t featureLevel, UINT flags);
  bool createD3D12Device(const char* vendor, int adapter, uint32_t featureLevel);
  // A manager reset to the device (replacing the previous manager): a new reference, or null without a
  // device or MFCreateDXGIDeviceManager (logged).
  IMFDXGIDeviceManager* create();

  IUnknown* device() const { return device_.Get(); }

 private:
  void deviceMade(IUnknown* device);
  void closeModule();

  const ModuleAccess& modules_;
  void* module_ = nullptr;
  Microsoft::WRL::ComPtr<IUnknown> device_;
  Microsoft::WRL::ComPtr<IMFDXGIDeviceManager> mgr_;
};

}  // namespace zel
