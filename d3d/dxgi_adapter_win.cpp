// DXGI factory and adapter choice.
#include "d3d/dxgi_adapter.h"

#include <dxgi1_2.h>

#include <algorithm>
#include <cctype>
#include <iostream>

#include "core/config.h"
#include "core/format_string.h"
#include "core/system_info.h"
#include "d3d/d3d_log.h"
#include "d3d/shared_device.h"

namespace zel {

std::string lowered(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 would be as a signed char.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

namespace {

// want must already be lower-cased, as VendorIndex does; just the adapter's side is lowered here.
// A match anywhere inside the vendor name or the description is enough.
bool adapterMatches(const DXGI_ADAPTER_DESC& desc, const std::string& want) {
  if (want.empty()) return true;
  return lowered(gpuVendorName(desc.VendorId)).find(want) != std::string::npos ||
         lowered(adapterDescription(desc)).find(want) != std::string::npos;
}

}  // namespace

std::string adapterDescription(const DXGI_ADAPTER_DESC& desc) {
  // Description holds 128 UTF-16 units, and a unit needs at most 3 bytes in UTF-8, so 384 bytes
  // suffice. The length -1 makes the conversion include the terminator.
  char text[512] = {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, desc.Description, -1, text, sizeof text, nullptr, nullptr);
  return n > 0 ? std::string(text) : std::string();
}

// The halves do not overlap: HighPart 1 with LowPart 0x2A gives 0x10000002A. adapter_luid and
// adapter_from both go through this packing, so their values can be compared.
uint64_t luidValue(const LUID& luid) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(luid.HighPart)) << 32) | luid.LowPart;
}

ComPtr<IDXGIFactory> createDXGIFactory() {
  using CreateFactory1 = HRESULT(WINAPI*)(REFIID, void**);
  ComPtr<IUnknown> made;
  HRESULT hr = E_FAIL;
  // GetModuleHandleA neither loads the library nor adds a reference to it, so there is nothing to
  // free afterwards.
  HMODULE dxgi = GetModuleHandleA("dxgi.dll");
  auto create1 = dxgi ? reinterpret_cast<CreateFactory1>(reinterpret_cast<void*>(GetProcAddress(dxgi, "CreateDXGIFactory1")))
                      : nullptr;
  if (create1)
    hr = create1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(made.GetAddressOf()));
  else
    hr = CreateDXGIFactory(__uuidof(IDXGIFactory), reinterpret_cast<void**>(made.GetAddressOf()));
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("createDXGIFactory", "CreateDXGIFactory", hr);
    return {};
  }
  ComPtr<IDXGIFactory> factory;
  ComPtr<IDXGIFactory2> f2;
  ComPtr<IDXGIFactory1> f1;
  // Newest interface first. A factory made through the IDXGIFactory1 request may still offer
  // IDXGIFactory2, so the kind is asked of the object rather than taken from the creation call.
  if (SUCCEEDED(made.As(&f2)))
    factory = f2;
  else if (SUCCEEDED(made.As(&f1)))
    factory = f1;
  else
    made.As(&factory);
  return factory;
}

int VendorIndex(IDXGIFactory* factory, const char* vendor) {
  if (!factory || !vendor) return 0;
  const std::string want = lowered(vendor);
  for (UINT i = 0;; ++i) {
    ComPtr<IDXGIAdapter> adapter;
    if (FAILED(factory->EnumAdapters(i, &adapter))) return -1;  // the end, or a failing enumeration
    DXGI_ADAPTER_DESC desc{};
    const HRESULT hr = adapter->GetDesc(&desc);
    if (FAILED(hr)) {
      ZEL_D3D_FAILED("VendorIndex", "adapter->GetDesc(&desc)", hr);
      return 0;
    }
    if (adapterMatches(desc, want)) return static_cast<int>(i);
  }
}

uint64_t adapter_luid(const char* vendor, int index) {
  ComPtr<IDXGIFactory> factory = createDXGIFactory();
  return factory ? adapter_luid(factory.Get(), vendor, index) : 0;
}

uint64_t adapter_luid(IDXGIFactory* factory, const char* vendor, int index) {
  if (!factory) return 0;
  // A vendor text replaces the index passed in. The range check comes after it, so that a vendor
  // without a match (-1) and a negative index from the caller both end as 0.
  if (vendor) index = VendorIndex(factory, vendor);
  if (index < 0) return 0;
  ComPtr<IDXGIAdapter> adapter;
  HRESULT hr = factory->EnumAdapters(static_cast<UINT>(index), &adapter);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("adapter_luid", "dxgi->EnumAdapters(index, &adapter)", hr);
    return 0;
  }
  DXGI_ADAPTER_DESC desc{};
  hr = adapter->GetDesc(&desc);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("adapter_luid", "adapter->GetDesc(&desc)", hr);
    return 0;
  }
  std::clog << abi::LogLevel::Info
            << formatString("dxgi adapter %d: vendor %x, device %x, revision %x, %s", index, desc.VendorId,
                            desc.DeviceId, desc.Revision, adapterDescription(desc).c_str())
            << std::endl;
  return luidValue(desc.AdapterLuid);
}

int adapter_from(uint64_t luid, IDXGIAdapter** out) {
  ComPtr<IDXGIFactory> factory = createDXGIFactory();
  return factory ? adapter_from(factory.Get(), luid, out) : -1;
}

int adapter_from(IDXGIFactory* factory, uint64_t luid, IDXGIAdapter** out) {
  if (!factory) return -1;
  for (UINT i = 0;; ++i) {
    ComPtr<IDXGIAdapter> adapter;
    if (FAILED(factory->EnumAdapters(i, &adapter))) return -1;
    DXGI_ADAPTER_DESC desc{};
    const HRESULT hr = adapter->GetDesc(&desc);
    if (FAILED(hr)) {
      // Index 0 here would name an adapter that was never found.
      ZEL_D3D_FAILED("adapter_from", "adapter->GetDesc(&desc)", hr);
      return -1;
    }
    if (luidValue(desc.AdapterLuid) != luid) continue;
    // Detach hands the reference to the caller; otherwise the ComPtr would release it at the end
    // of this pass. With a null out it does just that, and the index alone is returned.
    if (out) *out = adapter.Detach();
    return static_cast<int>(i);
  }
}

bool IsDX11CrossContextZeroCopySupported(IDXGIAdapter* adapter) {
  if (!adapter) return false;
  DXGI_ADAPTER_DESC desc{};
  const HRESULT hr = adapter->GetDesc(&desc);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("IsDX11CrossContextZeroCopySupported", "adapter->GetDesc(&desc)", hr);
    return false;
  }
  // An exact, case-sensitive comparison of text, unlike the lower-cased substring search in
  // adapterMatches.
  return std::string(gpuVendorName(desc.VendorId)) != "AMD";
}

bool zeroCopyEnabled(IDXGIAdapter* adapter) {
  // The setting speaks of copying, the result of not copying: 0 gives true, 1 gives false, and a
  // negative value means unset and leaves the choice to the checks below.
  const int32_t copy = globalConfig().d3d11Copy.load();
  if (copy >= 0) return copy == 0;
  // Decided without looking at the adapter, so a null adapter still gives true here, whereas the
  // check below gives false for it.
  if (hasSharedD3D11Device()) return true;
  return IsDX11CrossContextZeroCopySupported(adapter);
}

}  // namespace zel
