// Direct3D 11 device creation and questions.
#include "d3d/d3d11_device.h"

#include <d3d10.h>
#include <d3d11_1.h>
#include <dxgi1_4.h>

#include <atomic>
#include <iostream>
#include <vector>

#include "core/format_string.h"
#include "d3d/com_adopt.h"
#include "d3d/d3d_log.h"
#include "d3d/dxgi_adapter.h"
#include "d3d/dxgi_format_table.h"
#include "d3d/feature_level.h"
#include "d3d/shared_device.h"

namespace zel {
namespace {


// What D3D11CreateDevice returns when the debug flag is set but the debug layer is not installed;
// createNewD3D11Device tests for it to drop the flag.
constexpr HRESULT kSdkComponentMissing = static_cast<HRESULT>(0x887A002Du);

// The creation function in use, held in a function-local static so that it is ready whenever the
// first caller arrives. It is atomic because a swap and a device creation may come from different
// threads.
std::atomic<D3D11CreateDeviceEntry>& createEntry() {
  static std::atomic<D3D11CreateDeviceEntry> entry{&D3D11CreateDevice};
  return entry;
}

// One creation attempt. On return *device is set only if the call succeeded, and the result code
// lets the caller choose a retry. A failed attempt is logged even when a later one succeeds.
HRESULT createWith(IDXGIAdapter* adapter, UINT flags, const D3D_FEATURE_LEVEL* levels, UINT count,
                   ComPtr<ID3D11Device>* device) {
  // Direct3D rejects an explicit adapter combined with any driver type but UNKNOWN; without an
  // adapter, HARDWARE selects the default one.
  const D3D_DRIVER_TYPE type = adapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE;
  // GetAddressOf does not release what the pointer holds, so it has to be empty before the call.
  device->Reset();
  D3D_FEATURE_LEVEL got{};
  const HRESULT hr = createEntry().load()(adapter, type, nullptr, flags, levels, count, D3D11_SDK_VERSION,
                                          device->GetAddressOf(), &got, nullptr);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("CreateDevice11", "D3D11CreateDevice(adapter, type, nullptr, flags, levels, n, D3D11_SDK_VERSION)",
                   hr);
    device->Reset();
  }
  return hr;
}

// The adapter at index, logged; false (logged) when it or its description fails.
bool adapterAt(IDXGIFactory* factory, int index, const char* tag, const char* format, ComPtr<IDXGIAdapter>* out) {
  // The index must not be negative, because the cast would turn it into a huge one; the caller
  // checks this. An index past the last adapter fails here and is logged.
  HRESULT hr = factory->EnumAdapters(static_cast<UINT>(index), out->ReleaseAndGetAddressOf());
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "dxgi->EnumAdapters(index, &adapter)", hr);
    return false;
  }
  DXGI_ADAPTER_DESC desc{};
  hr = (*out)->GetDesc(&desc);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "adapter->GetDesc(&desc)", hr);
    return false;
  }
  // The caller's format has to take the index, four hexadecimal ids and a string, in this order.
  std::clog << abi::LogLevel::Info
            << formatString(format, index, desc.VendorId, desc.DeviceId, desc.SubSysId, desc.Revision,
                            adapterDescription(desc).c_str())
            << std::endl;
  return true;
}

}  // namespace

D3D11CreateDeviceEntry setD3D11CreateDeviceEntry(D3D11CreateDeviceEntry entry) {
  // Null is replaced by the system function, so the stored pointer is never null and createWith
  // can call it untested.
  return createEntry().exchange(entry ? entry : &D3D11CreateDevice);
}

ComPtr<ID3D11Device> CreateDevice11(IDXGIFactory* factory, int adapterIndex, uint32_t level, UINT flags) {
  // The shared device arrives with a reference already counted for us, so it is adopted without
  // another AddRef.
  if (void* shared = acquireSharedD3D11Device()) return adoptReference(static_cast<ID3D11Device*>(shared));
  return createNewD3D11Device(factory, adapterIndex, level, flags);
}

ComPtr<ID3D11Device> createNewD3D11Device(IDXGIFactory* factory, int adapterIndex, uint32_t level, UINT flags) {
  ComPtr<IDXGIAdapter> adapter;
  // An index that doesn't exist fails the whole creation instead of falling back to the default
  // adapter; only a missing factory or a negative index selects that one.
  if (factory && adapterIndex >= 0) {
    if (!adapterAt(factory, adapterIndex, "CreateDevice11",
                   "dxgi adapter %d: vendor %x, device %x, subsys: %x, revision %x, %s", &adapter))
      return {};
  } else {
    std::clog << abi::LogLevel::Info << "d3d11 use default adapter" << std::endl;
  }
  ComPtr<ID3D11Device> device;
  std::vector<D3D_FEATURE_LEVEL> ladder;
  for (uint32_t l : d3d::d3d11LevelLadder(level)) ladder.push_back(static_cast<D3D_FEATURE_LEVEL>(l));
  const D3D_FEATURE_LEVEL* levels = ladder.data();
  UINT count = static_cast<UINT>(ladder.size());
  HRESULT hr = createWith(adapter.Get(), flags, levels, count, &device);
  // A runtime that doesn't know a level in the list, such as 11.1 on a plain 11.0 runtime, rejects
  // the whole call with E_INVALIDARG.
  if (hr == E_INVALIDARG) {
    levels = nullptr;  // the runtime's default levels
    count = 0;
    hr = createWith(adapter.Get(), flags, levels, count, &device);
  }
  // The retries can chain: if the ladder gives E_INVALIDARG and the second attempt reports the
  // missing debug layer, this third one keeps the null level list and clears only the debug flag.
  if (hr == kSdkComponentMissing) hr = createWith(adapter.Get(), flags & ~D3D11_CREATE_DEVICE_DEBUG, levels, count, &device);
  if (!device) return {};
  // Queried only to print 11.1 or 11.0 in the log line; a failure is logged and the device is
  // still returned.
  ComPtr<ID3D11Device1> device1;
  hr = device.As(&device1);
  if (FAILED(hr)) ZEL_D3D_FAILED("CreateDevice11", "device.As(&device1)", hr);
  std::clog << abi::LogLevel::Info
            << formatString("d3d11.%d device feature level: %#x, requested: %#x.", device1 ? 1 : 0,
                            static_cast<unsigned>(device->GetFeatureLevel()), level)
            << std::endl;
  // Direct3D 11 devices answer this Direct3D 10 interface too. With protection on, calls from
  // several threads into the immediate context are serialized by the runtime.
  ComPtr<ID3D10Multithread> multithread;
  if (SUCCEEDED(device.As(&multithread))) multithread->SetMultithreadProtected(TRUE);
  return device;
}

ComPtr<ID3D11Device> createD3D11Device(const char* vendor, int adapterIndex, uint32_t level, UINT flags) {
  if (void* shared = acquireSharedD3D11Device()) {  // no factory, no adapter lines
    return adoptReference(static_cast<ID3D11Device*>(shared));
  }
  // The default adapter needs no factory (making one costs about as much as the device under Wine).
  ComPtr<IDXGIFactory> factory;
  // With a null vendor and a negative index, factory stays null and createNewD3D11Device takes the
  // default adapter. The same happens if making the factory fails, even when a vendor was asked
  // for.
  if (vendor || adapterIndex >= 0) factory = createDXGIFactory();
  // A vendor text overrides the caller's adapterIndex.
  if (factory && vendor) adapterIndex = VendorIndex(factory.Get(), vendor);
  return createNewD3D11Device(factory.Get(), adapterIndex, level, flags);
}

void DumpInfo(ID3D11Device* device, const char* message) {
  if (!device) return;
  // Takes over the caller's reference, so every return below releases it. The caller must hold
  // another one if it goes on using the device.
  ComPtr<ID3D11Device> owned = adoptReference(device);
  std::clog << abi::LogLevel::Info
            << formatString("%s Feature level: %#X, create flags: %#X", message ? message : "",
                            static_cast<unsigned>(device->GetFeatureLevel()), device->GetCreationFlags())
            << std::endl;
  ComPtr<IDXGIDevice> dxgiDevice;
  HRESULT hr = owned.As(&dxgiDevice);
  if (FAILED(hr)) return (void)ZEL_D3D_FAILED("DumpInfo", "device.As(&dxgiDevice)", hr);
  ComPtr<IDXGIAdapter> adapter;
  hr = dxgiDevice->GetAdapter(&adapter);
  if (FAILED(hr)) return (void)ZEL_D3D_FAILED("DumpInfo", "dxgiDevice->GetAdapter(&adapter)", hr);
  DXGI_ADAPTER_DESC desc{};
  hr = adapter->GetDesc(&desc);
  if (FAILED(hr)) return (void)ZEL_D3D_FAILED("DumpInfo", "adapter->GetDesc(&desc)", hr);
  const bool uma = isUMA(device);
  // This query and the threading one are optional: a failure is logged and only leaves its suffix
  // out of the summary line.
  D3D11_FEATURE_DATA_ARCHITECTURE_INFO arch{};
  hr = device->CheckFeatureSupport(D3D11_FEATURE_ARCHITECTURE_INFO, &arch, sizeof arch);
  if (FAILED(hr)) ZEL_D3D_FAILED("DumpInfo", "device->CheckFeatureSupport(D3D11_FEATURE_ARCHITECTURE_INFO)", hr);
  const bool tbdr = SUCCEEDED(hr) && arch.TileBasedDeferredRenderer;
  D3D11_FEATURE_DATA_THREADING threading{};
  hr = device->CheckFeatureSupport(D3D11_FEATURE_THREADING, &threading, sizeof threading);
  if (FAILED(hr)) ZEL_D3D_FAILED("DumpInfo", "device->CheckFeatureSupport(D3D11_FEATURE_THREADING)", hr);
  const bool mt = SUCCEEDED(hr) && threading.DriverCommandLists;
  std::clog << abi::LogLevel::Info
            << formatString("d3d11: %p, dxgi adapter vendor %x, device %x, subsys %x, revision %x, %s, dedicated "
                            "video memory %dMB system %dMB shared system %dMB.%s%s%s",
                            static_cast<void*>(device), desc.VendorId, desc.DeviceId, desc.SubSysId, desc.Revision,
                            adapterDescription(desc).c_str(), static_cast<int>(desc.DedicatedVideoMemory >> 20),
                            static_cast<int>(desc.DedicatedSystemMemory >> 20),
                            static_cast<int>(desc.SharedSystemMemory >> 20), uma ? " UMA" : "", tbdr ? " TBDR" : "",
                            mt ? " MT" : "")
            << std::endl;
}

bool isUMA(ID3D11Device* device) {
  if (!device) return false;
  D3D11_FEATURE_DATA_D3D11_OPTIONS2 options{};
  // Runtimes older than Direct3D 11.3 don't know this query and fail it, which leads to the memory
  // budget test.
  const HRESULT hr = device->CheckFeatureSupport(D3D11_FEATURE_D3D11_OPTIONS2, &options, sizeof options);
  if (SUCCEEDED(hr)) return options.UnifiedMemoryArchitecture;
  ZEL_D3D_FAILED("isUMA", "device->CheckFeatureSupport(D3D11_FEATURE_D3D11_OPTIONS2)", hr);
  return isUMA0(device);
}

bool isUMA0(ID3D11Device* device) {
  if (!device) return false;
  ComPtr<IDXGIDevice> dxgiDevice;
  HRESULT hr = device->QueryInterface(IID_PPV_ARGS(&dxgiDevice));
  if (FAILED(hr)) return ZEL_D3D_FAILED("isUMA0", "device->QueryInterface(&dxgiDevice)", hr), false;
  ComPtr<IDXGIAdapter> adapter;
  hr = dxgiDevice->GetAdapter(&adapter);
  if (FAILED(hr)) return ZEL_D3D_FAILED("isUMA0", "dxgiDevice->GetAdapter(&adapter)", hr), false;
  ComPtr<IDXGIAdapter3> adapter3;
  // Without IDXGIAdapter3 there is no budget to ask for, so the answer is false, with no log line.
  if (FAILED(adapter.As(&adapter3))) return false;
  DXGI_QUERY_VIDEO_MEMORY_INFO local{}, nonLocal{};
  hr = adapter3->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &local);
  if (FAILED(hr)) ZEL_D3D_FAILED("isUMA0", "adapter->QueryVideoMemoryInfo(0, LOCAL)", hr);
  hr = adapter3->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL, &nonLocal);
  if (FAILED(hr)) return ZEL_D3D_FAILED("isUMA0", "adapter->QueryVideoMemoryInfo(0, NON_LOCAL)", hr), false;
  // Only the non-local budget decides, so a failed local query above is just logged. An adapter
  // with unified memory reports all of it as local and 0 here, while a discrete one has a budget
  // for system memory.
  return nonLocal.Budget == 0;
}

int from(ID3D11Device* device, abi::VideoFormat format, uint32_t formats[4], float* channelMatrix) {
  // Stays empty for a null device, which turns the support check off.
  FormatSupportQuery query;
  if (device)
    query = [device](uint32_t f, uint32_t* support) {
      UINT bits = 0;
      const HRESULT hr = device->CheckFormatSupport(static_cast<DXGI_FORMAT>(f), &bits);
      if (FAILED(hr)) return ZEL_D3D_FAILED("from", "device->CheckFormatSupport(format, &support)", hr), false;
      *support = bits;
      return true;
    };
  return checkDXGIFormats(format, formats, channelMatrix, query, true);
}

}  // namespace zel
