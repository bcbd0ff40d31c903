// Stand-ins for what Wine does not have: DXGI factories with scripted adapters (several adapters, other
// vendors, failing enumerations and descriptions), a Direct3D 11 video decoder output view and a
// Direct3D 9 surface. Each counts
// its references, so tests see that the code under test gives back what it took. Windows only.
//
// Threads: the test's thread. Ownership: the test owns the fakes (Release never frees them).
#pragma once

#include <windows.h>
#include <d3d11.h>
#include <d3d9.h>
#include <dxgi.h>

#include <atomic>
#include <string>
#include <vector>

namespace zel::test {

// IUnknown of a fake answering IUnknown and the interfaces Is... it derives from.
template <typename Base, typename... Is>
class FakeCom : public Base {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualGUID(iid, __uuidof(IUnknown)) || ((IsEqualGUID(iid, __uuidof(Is))) || ...)) {
      *object = static_cast<Base*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override { return --count_; }
  // References beyond the test's own.
  long references() const { return count_.load() - 1; }

 private:
  std::atomic<long> count_{1};
};

template <typename Base, typename... Is>
class FakeDXGIObject : public FakeCom<Base, IDXGIObject, Is...> {
 public:
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetParent(REFIID, void** parent) override {
    *parent = nullptr;
    return E_NOTIMPL;
  }
};

class FakeAdapter : public FakeDXGIObject<IDXGIAdapter, IDXGIAdapter> {
 public:
  FakeAdapter(UINT vendor, const wchar_t* description, uint32_t luid, HRESULT descResult = S_OK)
      : descResult_(descResult) {
    desc_.VendorId = vendor;
    desc_.DeviceId = 0x1234;
    wcsncpy(desc_.Description, description, 127);
    desc_.AdapterLuid.LowPart = luid;
    desc_.AdapterLuid.HighPart = 1;
  }
  HRESULT STDMETHODCALLTYPE EnumOutputs(UINT, IDXGIOutput** output) override {
    *output = nullptr;
    return DXGI_ERROR_NOT_FOUND;
  }
  HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* desc) override {
    if (SUCCEEDED(descResult_)) *desc = desc_;
    return descResult_;
  }
  HRESULT STDMETHODCALLTYPE CheckInterfaceSupport(REFGUID, LARGE_INTEGER*) override { return E_NOTIMPL; }
  uint64_t luid() const { return (uint64_t{1} << 32) | desc_.AdapterLuid.LowPart; }

 private:
  DXGI_ADAPTER_DESC desc_{};
  HRESULT descResult_;
};

class FakeFactory : public FakeDXGIObject<IDXGIFactory, IDXGIFactory> {
 public:
  explicit FakeFactory(std::vector<FakeAdapter*> adapters, HRESULT enumResult = S_OK)
      : adapters_(std::move(adapters)), enumResult_(enumResult) {}
  HRESULT STDMETHODCALLTYPE EnumAdapters(UINT i, IDXGIAdapter** adapter) override {
    *adapter = nullptr;
    if (FAILED(enumResult_)) return enumResult_;
    if (i >= adapters_.size()) return DXGI_ERROR_NOT_FOUND;
    adapters_[i]->AddRef();
    *adapter = adapters_[i];
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MakeWindowAssociation(HWND, UINT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetWindowAssociation(HWND*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateSwapChain(IUnknown*, DXGI_SWAP_CHAIN_DESC*, IDXGISwapChain**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateSoftwareAdapter(HMODULE, IDXGIAdapter**) override { return E_NOTIMPL; }

 private:
  std::vector<FakeAdapter*> adapters_;
  HRESULT enumResult_;
};

// A decoder output view over a texture array slice (Wine has no video device to make real ones).
class FakeOutputView : public FakeCom<ID3D11VideoDecoderOutputView, ID3D11DeviceChild, ID3D11View,
                                      ID3D11VideoDecoderOutputView> {
 public:
  FakeOutputView(ID3D11Texture2D* texture, UINT slice) : texture_(texture), slice_(slice) {}
  void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override { texture_->GetDevice(device); }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
  void STDMETHODCALLTYPE GetResource(ID3D11Resource** resource) override {
    texture_->AddRef();
    *resource = texture_;
  }
  void STDMETHODCALLTYPE GetDesc(D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC* desc) override {
    *desc = {};
    desc->ViewDimension = D3D11_VDOV_DIMENSION_TEXTURE2D;
    desc->Texture2D.ArraySlice = slice_;
  }

 private:
  ID3D11Texture2D* texture_;
  UINT slice_;
};

// A Direct3D 9 surface that only describes itself (format and size) and counts its locks.
class FakeSurface9 : public FakeCom<IDirect3DSurface9> {
 public:
  FakeSurface9(D3DFORMAT format, UINT w, UINT h, HRESULT descResult = S_OK) : descResult(descResult) {
    desc_.Format = format;
    desc_.Width = w;
    desc_.Height = h;
  }
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, const void*, DWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, void*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID) override { return E_NOTIMPL; }
  DWORD STDMETHODCALLTYPE SetPriority(DWORD) override { return 0; }
  DWORD STDMETHODCALLTYPE GetPriority() override { return 0; }
  void STDMETHODCALLTYPE PreLoad() override {}
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_SURFACE; }
  HRESULT STDMETHODCALLTYPE GetContainer(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* desc) override {
    if (SUCCEEDED(descResult)) *desc = desc_;
    return descResult;
  }
  HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT*, const RECT*, DWORD) override {
    ++locks;
    return lockResult;
  }
  HRESULT STDMETHODCALLTYPE UnlockRect() override {
    ++unlocks;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDC(HDC*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReleaseDC(HDC) override { return E_NOTIMPL; }

  HRESULT descResult;              // what GetDesc answers
  HRESULT lockResult = E_NOTIMPL;  // what LockRect answers (writing nothing)
  int locks = 0, unlocks = 0;

 private:
  D3DSURFACE_DESC desc_{};
};

}  // namespace zel::test
