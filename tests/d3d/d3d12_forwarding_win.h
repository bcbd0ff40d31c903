// The part every forwarding stand-in over a real Direct3D 12 device child shares: COM counting, the
// interfaces it answers, and the object and device-child calls passed to the real object. Windows only.
//
// Threads: as the real object's. Ownership: starts at one reference; holds one reference to the real
// object and deletes itself at the last Release.
#pragma once

#include <windows.h>
#include <d3d12.h>
#include <wrl/client.h>

#include <atomic>

namespace zel::test {

// Interface: the stand-in's interface; Middle: the one between it and ID3D12DeviceChild.
template <class Interface, class Middle>
class D3D12Forwarding : public Interface {
 public:
  explicit D3D12Forwarding(Interface* inner) : inner_(inner) {}
  virtual ~D3D12Forwarding() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid == __uuidof(IUnknown) || riid == __uuidof(ID3D12Object) || riid == __uuidof(ID3D12DeviceChild) ||
        riid == __uuidof(Middle) || riid == __uuidof(Interface)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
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

 protected:
  Microsoft::WRL::ComPtr<Interface> inner_;

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace zel::test
