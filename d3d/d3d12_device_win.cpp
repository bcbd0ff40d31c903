// Direct3D 12 device creation and questions.
#include "d3d/d3d12_device.h"

#include <atomic>
#include <iostream>
#include <mutex>

#include "core/format_string.h"
#include "d3d/com_adopt.h"
#include "d3d/d3d_log.h"
#include "d3d/dxgi_adapter.h"
#include "d3d/dxgi_format_table.h"
#include "d3d/feature_level.h"

namespace zel {
namespace {

// Creates Direct3D 12 devices and answers questions about them. Creation takes its entry point
// from the replacement held here or, when that is null, from the system library, then picks an
// adapter and walks down the feature levels until one yields a device. The new device is passed to
// DumpInfo, which logs its capabilities, including the shader model found by probing. The format
// check is separate and puts its device query behind a callback for the shared format table code.
// The replacement entry and the cached system entry are the only state kept between calls.
std::atomic<D3D12CreateDeviceEntry>& replacedEntry() {
  static std::atomic<D3D12CreateDeviceEntry> entry{nullptr};
  return entry;
}

// D3D12CreateDevice of "d3d12.dll" (the loaded module, else loaded once and kept); null without it.
D3D12CreateDeviceEntry systemEntry() {
  // The static initialiser runs once even with concurrent callers. Its result is cached either
  // way, so a failed load is not retried and its warning appears once. The module is not freed,
  // which keeps the cached pointer valid.
  static D3D12CreateDeviceEntry entry = [] {
    HMODULE module = GetModuleHandleA("d3d12.dll");
    if (!module) module = LoadLibraryA("d3d12.dll");
    if (!module) {
      std::clog << abi::LogLevel::Warning << "d3d12: cannot load d3d12.dll" << std::endl;
      return D3D12CreateDeviceEntry{nullptr};
    }
    auto* found = reinterpret_cast<void*>(GetProcAddress(module, "D3D12CreateDevice"));
    if (!found) std::clog << abi::LogLevel::Warning << "d3d12: no D3D12CreateDevice in d3d12.dll" << std::endl;
    return reinterpret_cast<D3D12CreateDeviceEntry>(found);
  }();
  return entry;
}

}  // namespace

// The exchange is atomic and returns the old value, so a caller can put it back afterwards;
// passing null returns to the system entry.
D3D12CreateDeviceEntry setD3D12CreateDeviceEntry(D3D12CreateDeviceEntry entry) {
  return replacedEntry().exchange(entry);
}

ComPtr<ID3D12Device> CreateDevice12(IDXGIFactory* factory, int adapterIndex, uint32_t level) {
  // The replacement is tried first, so while one is set this path does not load the system
  // library.
  D3D12CreateDeviceEntry create = replacedEntry().load();
  if (!create) create = systemEntry();
  if (!create) return {};
  ComPtr<IDXGIAdapter> adapter;
  if (factory && adapterIndex >= 0) {
    // An index past the last adapter fails here and ends in a null device; it does not fall back
    // to the default adapter.
    HRESULT hr = factory->EnumAdapters(static_cast<UINT>(adapterIndex), &adapter);
    if (FAILED(hr)) return ZEL_D3D_FAILED("CreateDevice12", "dxgi->EnumAdapters(index, &adapter)", hr), nullptr;
    DXGI_ADAPTER_DESC desc{};
    hr = adapter->GetDesc(&desc);
    if (FAILED(hr)) return ZEL_D3D_FAILED("CreateDevice12", "adapter->GetDesc(&desc)", hr), nullptr;
    std::clog << abi::LogLevel::Info
              << formatString("dxgi adapter %d: vendor %x, device %x, subsys %x, revision %x, %s", adapterIndex,
                              desc.VendorId, desc.DeviceId, desc.SubSysId, desc.Revision,
                              adapterDescription(desc).c_str())
              << std::endl;
  } else {
    std::clog << abi::LogLevel::Info << "d3d12 use default adapter" << std::endl;
  }
  ComPtr<ID3D12Device> device;
  // The adapter is still null on the default path, which D3D12CreateDevice takes as the default
  // adapter. A request for 12.0 tries 12.0, 11.1 and 11.0 in turn, and the first success wins.
  for (uint32_t l : d3d::d3d12LevelLadder(level)) {
    const HRESULT hr = create(adapter.Get(), static_cast<D3D_FEATURE_LEVEL>(l), __uuidof(ID3D12Device),
                              reinterpret_cast<void**>(device.ReleaseAndGetAddressOf()));
    // Success without a device counts as a failure too, so the loop goes on to the next level and
    // a null pointer does not reach DumpInfo.
    if (SUCCEEDED(hr) && device) break;
    device.Reset();
  }
  if (!device) return {};
  device->AddRef();  // DumpInfo consumes one
  DumpInfo(device.Get(), "");
  return device;
}

ComPtr<ID3D12Device> createD3D12Device(const char* vendor, int adapterIndex, uint32_t level) {
  ComPtr<IDXGIFactory> factory = createDXGIFactory();
  // A vendor name overrides the caller's index. If the lookup gives a negative index, or there is
  // no factory, CreateDevice12 uses the default adapter.
  if (factory && vendor) adapterIndex = VendorIndex(factory.Get(), vendor);
  return CreateDevice12(factory.Get(), adapterIndex, level);
}

void DumpInfo(ID3D12Device* device, const char* message) {
  if (!device) return;
  // Takes over the caller's reference, so each return below releases it. The raw pointer stays
  // usable only while this holder lives.
  ComPtr<ID3D12Device> owned = adoptReference(device);
  const D3D_FEATURE_LEVEL ladder[] = {static_cast<D3D_FEATURE_LEVEL>(d3d::Level_12_2), D3D_FEATURE_LEVEL_12_1, D3D_FEATURE_LEVEL_12_0,
                                      D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
  // The count 5 must match the ladder array; the runtime answers with the highest listed level
  // that the device supports.
  D3D12_FEATURE_DATA_FEATURE_LEVELS levels{5, ladder, D3D_FEATURE_LEVEL_11_0};
  HRESULT hr = device->CheckFeatureSupport(D3D12_FEATURE_FEATURE_LEVELS, &levels, sizeof levels);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("DumpInfo", "device->CheckFeatureSupport(D3D12_FEATURE_FEATURE_LEVELS)", hr);
    // The query is only for the log line, so a failure reports the lowest level of the ladder and
    // carries on.
    levels.MaxSupportedFeatureLevel = D3D_FEATURE_LEVEL_11_0;
  }
  D3D12_FEATURE_DATA_ARCHITECTURE1 arch{};
  hr = device->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE1, &arch, sizeof arch);
  // Runtimes without ARCHITECTURE1 get the older query, which has no isolated MMU field, so that
  // one is set to FALSE. If both fail, the zeroed values simply print no architecture tags.
  if (FAILED(hr)) {
    D3D12_FEATURE_DATA_ARCHITECTURE arch0{};
    hr = device->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE, &arch0, sizeof arch0);
    if (FAILED(hr)) ZEL_D3D_FAILED("DumpInfo", "device->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE)", hr);
    arch = {arch0.NodeIndex, arch0.TileBasedRenderer, arch0.UMA, arch0.CacheCoherentUMA, FALSE};
  }
  ComPtr<IDXGIAdapter> adapter;
  // The device exposes only its adapter's LUID, so the adapter is looked up by it. Without a match
  // no summary is logged.
  if (adapter_from(luidValue(device->GetAdapterLuid()), &adapter) < 0) return;
  DXGI_ADAPTER_DESC desc{};
  hr = adapter->GetDesc(&desc);
  if (FAILED(hr)) return (void)ZEL_D3D_FAILED("DumpInfo", "adapter->GetDesc(&desc)", hr);
  const char* memory = arch.TileBasedRenderer ? " TBR" : "";
  const char* uma = arch.CacheCoherentUMA ? " CacheCoherentUMA" : arch.UMA ? " UMA" : "";
  // Memory sizes are bytes shifted right by 20 to give megabytes: 8589934592 prints as 8192.
  std::clog << abi::LogLevel::Info
            << formatString("%s d3d12: %p max feature level %#X, sm %x, dxgi adapter vendor %x, device %x, subsys %x, "
                            "revision %x, %s, dedicated video memory %dMB system %dMB shared system %dMB. Node%u"
                            "%s%s%s",
                            message ? message : "", static_cast<void*>(device),
                            static_cast<unsigned>(levels.MaxSupportedFeatureLevel), highestShaderModel(device),
                            desc.VendorId, desc.DeviceId, desc.SubSysId, desc.Revision, adapterDescription(desc).c_str(),
                            static_cast<int>(desc.DedicatedVideoMemory >> 20),
                            static_cast<int>(desc.DedicatedSystemMemory >> 20),
                            static_cast<int>(desc.SharedSystemMemory >> 20), arch.NodeIndex, memory, uma,
                            arch.IsolatedMMU ? " IsolatedMMU" : "")
            << std::endl;
}

int highestShaderModel(ID3D12Device* device) {
  if (!device) return 0x51;
  // The lambda runs one probe for highestShaderModelFrom, which receives the HRESULT as a plain
  // integer and so needs no Direct3D types.
  return static_cast<int>(d3d::highestShaderModelFrom([device](uint32_t probe, uint32_t* highest) {
    // This field is both input and output: it goes in as the highest model asked about and comes
    // back as what the device supports, up to that. A runtime that does not know the probed model
    // fails the call, so one query with the newest value is not enough.
    D3D12_FEATURE_DATA_SHADER_MODEL model{static_cast<D3D_SHADER_MODEL>(probe)};
    const HRESULT hr = device->CheckFeatureSupport(D3D12_FEATURE_SHADER_MODEL, &model, sizeof model);
    *highest = static_cast<uint32_t>(model.HighestShaderModel);
    return static_cast<int32_t>(hr);
  }));
}

int from(ID3D12Device* device, abi::VideoFormat format, uint32_t formats[4], float* channelMatrix) {
  FormatSupportQuery query;
  // Without a device the query stays default-constructed, which is how checkDXGIFormats is told to
  // skip the support check.
  if (device)
    query = [device](uint32_t f, uint32_t* support) {
      // The format goes in and the support bits come back in the same struct. Only the Support1
      // bits are passed on; a failed query is logged and returns false.
      D3D12_FEATURE_DATA_FORMAT_SUPPORT data{static_cast<DXGI_FORMAT>(f), D3D12_FORMAT_SUPPORT1_NONE,
                                             D3D12_FORMAT_SUPPORT2_NONE};
      const HRESULT hr = device->CheckFeatureSupport(D3D12_FEATURE_FORMAT_SUPPORT, &data, sizeof data);
      if (FAILED(hr)) return ZEL_D3D_FAILED("from", "device->CheckFeatureSupport(D3D12_FEATURE_FORMAT_SUPPORT)", hr), false;
      *support = static_cast<uint32_t>(data.Support1);
      return true;
    };
  return checkDXGIFormats(format, formats, channelMatrix, query, false);
}

}  // namespace zel
