/*
 * Holds a Direct3D device and wraps it in a DXGI device manager whose factory function is looked
 * up at run time. One of the two device creators must succeed before create, which otherwise
 * returns null. create tries two modules in turn, leaves the one that has the function open in
 * module_, and ties the device to the new manager.
 */
#include "mf/mf_dxgi_manager_win.h"

#include <d3d10.h>
#include <d3d11.h>
#include <d3d12.h>

#include <iostream>

#include "d3d/d3d11_device.h"
#include "d3d/d3d12_device.h"
#include "d3d/d3d_debug.h"
#include "mf/mf_failure_win.h"
#include "zel/log.h"

namespace zel {

using Microsoft::WRL::ComPtr;

namespace {

constexpr UINT kVideoSupport = 0x800;  // D3D11_CREATE_DEVICE_VIDEO_SUPPORT
constexpr const char* kWhat = "MFCreateDXGIDeviceManager";

using CreateManager = HRESULT(WINAPI*)(UINT* token, IMFDXGIDeviceManager** manager);

}  // namespace

DXGIDeviceManager::~DXGIDeviceManager() {
  // The order matters: the manager refers to the device, so it is let go before the debug report,
  // and the report still needs the device. The module is closed last.
  mgr_.Reset();
  if (device_) dumpDebugReport(device_.Get(), "~Manager");
  device_.Reset();
  closeModule();
}

void DXGIDeviceManager::closeModule() {
  // module_ is cleared in either case, so a second call does nothing.
  if (module_ && modules_.close) modules_.close(module_);
  module_ = nullptr;
}

void DXGIDeviceManager::deviceMade(IUnknown* device) {
  device->AddRef();  // trace takes it
  trace(device, "MFDXDevice");
  dumpDebugReport(device, nullptr);
}

bool DXGIDeviceManager::createD3D11Device(const char* vendor, int adapter, uint32_t featureLevel, UINT flags) {
  // The zel:: prefix is needed: without it the name would find this member function instead of the
  // free one.
  ComPtr<ID3D11Device> device = zel::createD3D11Device(vendor, adapter, featureLevel, flags | kVideoSupport);
  // On failure the device held before stays in place.
  if (!device) return false;
  ComPtr<ID3D10Multithread> multithread;
  if (SUCCEEDED(device.As(&multithread))) multithread->SetMultithreadProtected(TRUE);
  device_ = device;
  deviceMade(device_.Get());
  return true;
}

bool DXGIDeviceManager::createD3D12Device(const char* vendor, int adapter, uint32_t featureLevel) {
  ComPtr<ID3D12Device> device = zel::createD3D12Device(vendor, adapter, featureLevel);
  if (!device) return false;
  device_ = device;
  deviceMade(device_.Get());
  return true;
}

IMFDXGIDeviceManager* DXGIDeviceManager::create() {
  if (!device_) return nullptr;
  closeModule();
  module_ = openModule(kWhat, "mfplat.dll", modules_);
  auto fn = reinterpret_cast<CreateManager>(module_ ? findModuleSymbol(kWhat, module_, kWhat, false, modules_) : nullptr);
  if (!fn) {
    std::clog << abi::LogLevel::Info << "MFCreateDXGIDeviceManager is not found in mfplat.dll. try mshtmlmedia.dll"
              << std::endl;
    // The first module is closed before module_ is overwritten, or its handle would be lost.
    closeModule();
    module_ = openModule(kWhat, "mshtmlmedia.dll", modules_);
    if (!module_) {
      std::clog << abi::LogLevel::Warning << "Failed to load mshtmlmedia.dll" << std::endl;
      return nullptr;
    }
    fn = reinterpret_cast<CreateManager>(findModuleSymbol(kWhat, module_, kWhat, false, modules_));
    if (!fn) {
      std::clog << abi::LogLevel::Warning << "MFCreateDXGIDeviceManager is not found" << std::endl;
      return nullptr;
    }
  }
  mgr_.Reset();
  UINT token = 0;
  if (MF_FAILED(fn(&token, &mgr_), "create")) return nullptr;
  // The token came with this manager from the factory call; ResetDevice accepts a device only
  // together with it.
  mgr_->ResetDevice(device_.Get(), token);
  IMFDXGIDeviceManager* out = mgr_.Get();
  // mgr_ keeps its own reference, and this second one belongs to the caller, who must release it.
  out->AddRef();
  return out;
}

}  // namespace zel
