// A stand-in over a real Direct3D 11 device that forwards every call, and answers chosen failures:
// GetDeviceRemovedReason answers loss, every creation (or the one named) answers creationFailure, each
// while it is set. Every object it makes carries a token as private data, which the object releases when
// it is destroyed, so a test can count the objects still alive;
// RenderTargetOf hands a caller this device through a render target (a caller takes its device from the
// target it is given). Windows only.
//
// Threads: the rendering thread. Ownership: counted like COM objects but never freed by Release (the test
// owns them); the device holds one reference to the real device.
#pragma once

#include <windows.h>
#include <d3d11.h>
#include <wrl/client.h>

#include <string>

#include "tests/d3d/dxgi_fakes.h"

namespace zel::test {

// The creation methods share one path through made(), which counts the call, may answer the chosen
// failure, and otherwise forwards and tags the new object. The remaining methods forward straight
// to the real device, except that GetDeviceRemovedReason can answer loss instead. A test changes
// the public fields between calls, and a change takes effect at the next call.
class FailingDevice11 final : public FakeCom<ID3D11Device, ID3D11Device> {
 public:
  explicit FailingDevice11(ID3D11Device* inner) : inner_(inner) {}

  // Independent of creationFailure: with loss alone set, creations still succeed, and with
  // creationFailure alone set, the real device's reason is still reported.
  HRESULT loss = S_OK;             // what GetDeviceRemovedReason answers; S_OK forwards
  HRESULT creationFailure = S_OK;  // what every creation answers; S_OK forwards
  // Has no effect while creationFailure is S_OK.
  std::string failing;             // the creation that fails (its method's name); empty: every one
  int creations = 0;               // creations asked for, failed ones included

  // Objects made here that are still alive.
  long objectsAlive() const { return token_.references(); }

  // Other interfaces (DXGI, later device versions) are the real device's.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    const HRESULT hr = FakeCom::QueryInterface(iid, object);
    // An interface obtained here belongs to the real device: calls through it are neither counted
    // nor failed, and its references do not show in references(). Any other answer from the base,
    // a different error included, is returned as it is.
    return hr == E_NOINTERFACE ? inner_->QueryInterface(iid, object) : hr;
  }

  HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC* d, const D3D11_SUBRESOURCE_DATA* i,
                                         ID3D11Buffer** o) override {
    // The string must match the method's name exactly, as failing is compared with it. The lambda
    // captures by reference, which holds because made() runs it before returning.
    return made("CreateBuffer", o, [&] { return inner_->CreateBuffer(d, i, o); });
  }
  HRESULT STDMETHODCALLTYPE CreateTexture1D(const D3D11_TEXTURE1D_DESC* d, const D3D11_SUBRESOURCE_DATA* i,
                                            ID3D11Texture1D** o) override {
    return made("CreateTexture1D", o, [&] { return inner_->CreateTexture1D(d, i, o); });
  }
  HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* d, const D3D11_SUBRESOURCE_DATA* i,
                                            ID3D11Texture2D** o) override {
    return made("CreateTexture2D", o, [&] { return inner_->CreateTexture2D(d, i, o); });
  }
  HRESULT STDMETHODCALLTYPE CreateTexture3D(const D3D11_TEXTURE3D_DESC* d, const D3D11_SUBRESOURCE_DATA* i,
                                            ID3D11Texture3D** o) override {
    return made("CreateTexture3D", o, [&] { return inner_->CreateTexture3D(d, i, o); });
  }
  HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Resource* r, const D3D11_SHADER_RESOURCE_VIEW_DESC* d,
                                                     ID3D11ShaderResourceView** o) override {
    // A view counts separately from its resource: a texture and one view of it are two creations
    // and two live objects. Naming this method in failing lets the texture succeed and the view
    // fail.
    return made("CreateShaderResourceView", o, [&] { return inner_->CreateShaderResourceView(r, d, o); });
  }
  HRESULT STDMETHODCALLTYPE CreateUnorderedAccessView(ID3D11Resource* r, const D3D11_UNORDERED_ACCESS_VIEW_DESC* d,
                                                      ID3D11UnorderedAccessView** o) override {
    return made("CreateUnorderedAccessView", o, [&] { return inner_->CreateUnorderedAccessView(r, d, o); });
  }
  HRESULT STDMETHODCALLTYPE CreateRenderTargetView(ID3D11Resource* r, const D3D11_RENDER_TARGET_VIEW_DESC* d,
                                                   ID3D11RenderTargetView** o) override {
    return made("CreateRenderTargetView", o, [&] { return inner_->CreateRenderTargetView(r, d, o); });
  }
  HRESULT STDMETHODCALLTYPE CreateDepthStencilView(ID3D11Resource* r, const D3D11_DEPTH_STENCIL_VIEW_DESC* d,
                                                   ID3D11DepthStencilView** o) override {
    return made("CreateDepthStencilView", o, [&] { return inner_->CreateDepthStencilView(r, d, o); });
  }
  HRESULT STDMETHODCALLTYPE CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* e, UINT n, const void* code,
                                              SIZE_T size, ID3D11InputLayout** o) override {
    return made("CreateInputLayout", o, [&] { return inner_->CreateInputLayout(e, n, code, size, o); });
  }
  HRESULT STDMETHODCALLTYPE CreateVertexShader(const void* code, SIZE_T size, ID3D11ClassLinkage* l,
                                               ID3D11VertexShader** o) override {
    // Naming one shader stage leaves the others working, so a caller can be left with part of its
    // pipeline made when the failure arrives.
    return made("CreateVertexShader", o, [&] { return inner_->CreateVertexShader(code, size, l, o); });
  }
  HRESULT STDMETHODCALLTYPE CreateGeometryShader(const void* code, SIZE_T size, ID3D11ClassLinkage* l,
                                                 ID3D11GeometryShader** o) override {
    return made("CreateGeometryShader", o, [&] { return inner_->CreateGeometryShader(code, size, l, o); });
  }
  HRESULT STDMETHODCALLTYPE CreateGeometryShaderWithStreamOutput(const void* code, SIZE_T size,
                                                                 const D3D11_SO_DECLARATION_ENTRY* so, UINT n,
                                                                 const UINT* strides, UINT ns, UINT stream,
                                                                 ID3D11ClassLinkage* l,
                                                                 ID3D11GeometryShader** o) override {
    // The whole name is compared, so failing set to CreateGeometryShader does not fail this
    // method.
    return made("CreateGeometryShaderWithStreamOutput", o, [&] {
      return inner_->CreateGeometryShaderWithStreamOutput(code, size, so, n, strides, ns, stream, l, o);
    });
  }
  HRESULT STDMETHODCALLTYPE CreatePixelShader(const void* code, SIZE_T size, ID3D11ClassLinkage* l,
                                              ID3D11PixelShader** o) override {
    return made("CreatePixelShader", o, [&] { return inner_->CreatePixelShader(code, size, l, o); });
  }
  HRESULT STDMETHODCALLTYPE CreateHullShader(const void* code, SIZE_T size, ID3D11ClassLinkage* l,
                                             ID3D11HullShader** o) override {
    return made("CreateHullShader", o, [&] { return inner_->CreateHullShader(code, size, l, o); });
  }
  HRESULT STDMETHODCALLTYPE CreateDomainShader(const void* code, SIZE_T size, ID3D11ClassLinkage* l,
                                               ID3D11DomainShader** o) override {
    return made("CreateDomainShader", o, [&] { return inner_->CreateDomainShader(code, size, l, o); });
  }
  HRESULT STDMETHODCALLTYPE CreateComputeShader(const void* code, SIZE_T size, ID3D11ClassLinkage* l,
                                                ID3D11ComputeShader** o) override {
    return made("CreateComputeShader", o, [&] { return inner_->CreateComputeShader(code, size, l, o); });
  }
  HRESULT STDMETHODCALLTYPE CreateClassLinkage(ID3D11ClassLinkage** o) override {
    return made("CreateClassLinkage", o, [&] { return inner_->CreateClassLinkage(o); });
  }
  HRESULT STDMETHODCALLTYPE CreateBlendState(const D3D11_BLEND_DESC* d, ID3D11BlendState** o) override {
    // Direct3D 11 returns the existing object for an equal description. Two equal calls add 2 to
    // creations but 1 to the live objects, since setting the token again releases the reference it
    // replaces.
    return made("CreateBlendState", o, [&] { return inner_->CreateBlendState(d, o); });
  }
  HRESULT STDMETHODCALLTYPE CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* d,
                                                    ID3D11DepthStencilState** o) override {
    return made("CreateDepthStencilState", o, [&] { return inner_->CreateDepthStencilState(d, o); });
  }
  HRESULT STDMETHODCALLTYPE CreateRasterizerState(const D3D11_RASTERIZER_DESC* d, ID3D11RasterizerState** o) override {
    return made("CreateRasterizerState", o, [&] { return inner_->CreateRasterizerState(d, o); });
  }
  HRESULT STDMETHODCALLTYPE CreateSamplerState(const D3D11_SAMPLER_DESC* d, ID3D11SamplerState** o) override {
    return made("CreateSamplerState", o, [&] { return inner_->CreateSamplerState(d, o); });
  }
  HRESULT STDMETHODCALLTYPE CreateQuery(const D3D11_QUERY_DESC* d, ID3D11Query** o) override {
    return made("CreateQuery", o, [&] { return inner_->CreateQuery(d, o); });
  }
  HRESULT STDMETHODCALLTYPE CreatePredicate(const D3D11_QUERY_DESC* d, ID3D11Predicate** o) override {
    return made("CreatePredicate", o, [&] { return inner_->CreatePredicate(d, o); });
  }
  HRESULT STDMETHODCALLTYPE CreateCounter(const D3D11_COUNTER_DESC* d, ID3D11Counter** o) override {
    return made("CreateCounter", o, [&] { return inner_->CreateCounter(d, o); });
  }
  HRESULT STDMETHODCALLTYPE CreateDeferredContext(UINT flags, ID3D11DeviceContext** o) override {
    // A deferred context is a device child too, so it carries the token and counts as alive until
    // it is destroyed.
    return made("CreateDeferredContext", o, [&] { return inner_->CreateDeferredContext(flags, o); });
  }
  HRESULT STDMETHODCALLTYPE OpenSharedResource(HANDLE h, REFIID iid, void** o) override {
    // Goes round made(): an opened resource is not added to creations, gets no token and ignores
    // creationFailure.
    return inner_->OpenSharedResource(h, iid, o);
  }
  HRESULT STDMETHODCALLTYPE CheckFormatSupport(DXGI_FORMAT f, UINT* s) override { return inner_->CheckFormatSupport(f, s); }
  HRESULT STDMETHODCALLTYPE CheckMultisampleQualityLevels(DXGI_FORMAT f, UINT n, UINT* q) override {
    return inner_->CheckMultisampleQualityLevels(f, n, q);
  }
  void STDMETHODCALLTYPE CheckCounterInfo(D3D11_COUNTER_INFO* i) override { inner_->CheckCounterInfo(i); }
  HRESULT STDMETHODCALLTYPE CheckCounter(const D3D11_COUNTER_DESC* d, D3D11_COUNTER_TYPE* t, UINT* a, LPSTR n,
                                         UINT* nl, LPSTR u, UINT* ul, LPSTR s, UINT* sl) override {
    return inner_->CheckCounter(d, t, a, n, nl, u, ul, s, sl);
  }
  HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D11_FEATURE f, void* d, UINT s) override {
    return inner_->CheckFeatureSupport(f, d, s);
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID g, UINT* s, void* d) override { return inner_->GetPrivateData(g, s, d); }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID g, UINT s, const void* d) override {
    return inner_->SetPrivateData(g, s, d);
  }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID g, const IUnknown* d) override {
    return inner_->SetPrivateDataInterface(g, d);
  }
  D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override { return inner_->GetFeatureLevel(); }
  UINT STDMETHODCALLTYPE GetCreationFlags() override { return inner_->GetCreationFlags(); }
  HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override {
    // S_OK means no override, so a real removal of the underlying device still comes through.
    return loss != S_OK ? loss : inner_->GetDeviceRemovedReason();
  }
  void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** o) override { inner_->GetImmediateContext(o); }
  HRESULT STDMETHODCALLTYPE SetExceptionMode(UINT f) override { return inner_->SetExceptionMode(f); }
  UINT STDMETHODCALLTYPE GetExceptionMode() override { return inner_->GetExceptionMode(); }

 private:
  // {7d1c3a52-4b0e-4f51-9a43-2f6de0c1b812}
  static constexpr GUID kTokenKey = {0x7d1c3a52, 0x4b0e, 0x4f51, {0x9a, 0x43, 0x2f, 0x6d, 0xe0, 0xc1, 0xb8, 0x12}};

  // Runs one creation under the current settings. With failing set to CreatePixelShader and
  // creationFailure to E_INVALIDARG, a vertex shader is made and tagged, while a pixel shader
  // comes back as E_INVALIDARG with a null result; creations rises by 2.
  template <typename T, typename Create>
  HRESULT made(const char* name, T** out, Create create) {
    // Counted before the failure check, so that a test can tell a caller that stopped trying from
    // one that keeps failing.
    ++creations;
    if (creationFailure != S_OK && (failing.empty() || failing == name)) {
      // Clears the result as a failed creation would, so the caller is not left with a stale
      // pointer. The real device is not called at all on this path.
      if (out) *out = nullptr;
      return creationFailure;
    }
    // A genuine failure passes through unchanged. Success does not always mean an object: with a
    // null out pointer Direct3D 11 only validates the arguments and answers S_FALSE, which
    // SUCCEEDED accepts, so the pointers are tested before tagging.
    const HRESULT hr = create();
    // A state object made again with the same description is the same object: its key is only replaced.
    if (SUCCEEDED(hr) && out && *out) (*out)->SetPrivateDataInterface(kTokenKey, &token_);
    return hr;
  }

  Microsoft::WRL::ComPtr<ID3D11Device> inner_;
  FakeCom<IUnknown> token_;  // one reference from each object holding it
};

// A render target that answers as the given texture and names the stand-in as its device.
class RenderTargetOf final : public FakeCom<ID3D11DeviceChild, ID3D11DeviceChild> {
 public:
  // Keeps plain pointers and takes no references: the texture and the device must both outlive
  // this object.
  RenderTargetOf(ID3D11Texture2D* texture, ID3D11Device* device) : texture_(texture), device_(device) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object && IsEqualGUID(iid, __uuidof(ID3D11Texture2D))) return texture_->QueryInterface(iid, object);
    return FakeCom::QueryInterface(iid, object);
  }
  void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override {
    device_->AddRef();
    *device = device_;
  }
  // Nothing is stored on this object: lookups answer not found and both setters refuse.
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return DXGI_ERROR_NOT_FOUND; }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }

 private:
  ID3D11Texture2D* texture_;
  ID3D11Device* device_;
};

}  // namespace zel::test
