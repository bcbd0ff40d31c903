// The Direct3D device layer on Windows (run under Wine): real DXGI, Direct3D 11 and 12 where Wine has
// them, the fakes of dxgi_fakes.h for several adapters, other vendors, failing calls and the retries.
#ifdef _WIN32

#include <windows.h>
#include <d3d11.h>
#include <d3d12.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "d3d/d3d11_device.h"
#include "d3d/d3d12_device.h"
#include "d3d/d3d_debug.h"
#include "d3d/dxgi_adapter.h"
#include "d3d/dxgi_values.h"
#include "d3d/shared_device.h"
#include "render/shader/shader_generator.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "tests/d3d/dxgi_fakes.h"
#include "zel/d3d_resources.h"
#include "zel/global_option.h"
#include "zel/native_video_buffer.h"
#include "zel/video_frame.h"

namespace zel {
namespace {

using Microsoft::WRL::ComPtr;
using test::FakeAdapter;
using test::FakeFactory;
using test::LogCapture;

// Checks the Direct3D 11 and 12 device layer, its adapter choice, debug naming and the wrapping of
// application textures as video frames. Real devices show what the system makes of a request,
// while replaceable creation entries record which levels and flags were offered and can inject
// failures. Fake factories and adapters supply other vendors and failing calls. Several tests
// change process-wide state, such as the creation entries, the shared device and the global
// configuration, and put it back afterwards. The frame tests replace registered pools, which they
// do in a child process.
constexpr GUID kDebugObjectName = {0x429b8c22, 0x9188, 0x4b0c, {0x87, 0x42, 0xac, 0xb0, 0xbf, 0x85, 0xc2, 0x00}};
// The code D3D11CreateDevice returns when the debug flag is set but the SDK layers are not
// installed.
constexpr HRESULT kSdkComponentMissing = static_cast<HRESULT>(0x887A002Du);

// Release returns the count that remains, so the pair reads it without changing it: an object with
// 2 references goes to 3 and back, and 2 is returned.
ULONG referencesOf(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// Asks for more than Wine offers here; the level tests show the 12.1 request ending at 11.1.
ComPtr<ID3D11Device> wineDevice() { return createD3D11Device(nullptr, -1, d3d::Level_12_1, 0); }

// A single-mip shader-resource texture, so a subresource index equals the array slice. A failed
// creation is reported but not fatal, and the result is then null.
ComPtr<ID3D11Texture2D> texture(ID3D11Device* device, DXGI_FORMAT format, UINT w = 64, UINT h = 32, UINT array = 1) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = w;
  desc.Height = h;
  desc.MipLevels = 1;
  desc.ArraySize = array;
  desc.Format = format;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  ComPtr<ID3D11Texture2D> t;
  EXPECT_HRESULT_SUCCEEDED(device->CreateTexture2D(&desc, nullptr, &t));
  return t;
}

// The D3D11CreateDevice stand-in: records every call, answers from a script, then forwards to the system.
struct CreateCall {
  std::vector<uint32_t> levels;
  // True when the caller passed a null level list; the list alone could not tell that from an
  // empty one.
  bool defaultLevels;
  UINT flags;
};
std::vector<CreateCall> g_calls;
// Answers for the coming calls, taken from the front. Once it is empty, calls go straight to the
// system.
std::vector<HRESULT> g_script;

HRESULT WINAPI recordingCreate(IDXGIAdapter* adapter, D3D_DRIVER_TYPE type, HMODULE module, UINT flags,
                               const D3D_FEATURE_LEVEL* levels, UINT count, UINT sdk, ID3D11Device** device,
                               D3D_FEATURE_LEVEL* got, ID3D11DeviceContext** context) {
  // The levels are copied because the caller's array need not outlive the call. A null list comes
  // with a count of 0 and so gives an empty vector.
  g_calls.push_back({std::vector<uint32_t>(levels, levels + count), levels == nullptr, flags});
  if (!g_script.empty()) {
    const HRESULT hr = g_script.front();
    g_script.erase(g_script.begin());
    // A scripted failure returns before the system is asked; a success code would be used up and
    // the call still forwarded.
    if (FAILED(hr)) return hr;
  }
  return D3D11CreateDevice(adapter, type, module, flags, levels, count, sdk, device, got, context);
}

// Installs the recording entry for one scope and restores the previous one on destruction, also
// when an ASSERT leaves the test early. Calls left by an earlier case are cleared first, so the
// recorded indices start at 0.
struct RecordingEntry {
  explicit RecordingEntry(std::vector<HRESULT> script) {
    g_calls.clear();
    g_script = std::move(script);
    previous = setD3D11CreateDeviceEntry(&recordingCreate);
  }
  ~RecordingEntry() { setD3D11CreateDeviceEntry(previous); }
  D3D11CreateDeviceEntry previous;
};

TEST(D3D11Device, VendorTextsGiveTheBestLevelAndTheirLines) {
  struct Case {
    const char* vendor;
    const char* adapterLine;
  };
  // "amd" matches no adapter here, so creation falls back to the default adapter and says so
  // instead of failing.
  const Case cases[] = {{nullptr, "dxgi adapter 0: vendor "}, {"nvidia", "dxgi adapter 0: vendor "},
                        {"amd", "d3d11 use default adapter"}};
  for (const Case& c : cases) {
    LogCapture log;
    ComPtr<ID3D11Device> device = createD3D11Device(c.vendor, 0, d3d::Level_12_1, 0);
    ASSERT_TRUE(device) << (c.vendor ? c.vendor : "null");
    EXPECT_EQ(device->GetFeatureLevel(), D3D_FEATURE_LEVEL_11_1);
    EXPECT_EQ(log.containing(c.adapterLine).size(), 1u) << (c.vendor ? c.vendor : "null");
    EXPECT_EQ(log.containing("d3d11.1 device feature level: 0xb100, requested: 0xc100.").size(), 1u);
    ComPtr<ID3D10Multithread> mt;
    ASSERT_HRESULT_SUCCEEDED(device.As(&mt));
    // The device comes with multithread protection already on, which is what lets several threads
    // share its context.
    EXPECT_TRUE(mt->GetMultithreadProtected());
  }
}

TEST(D3D11Device, LaddersAndRetriesOfferTheRightLevelsAndFlags) {
  // The ladder from 12.1 down to 9.1. A 12.2 request puts 0xc200 in front, and a request for 11.0
  // starts at index 3, which is 0xb000.
  const std::vector<uint32_t> nine = {0xc100, 0xc000, 0xb100, 0xb000, 0xa100, 0xa000, 0x9300, 0x9200, 0x9100};
  std::vector<uint32_t> ten = {0xc200};
  ten.insert(ten.end(), nine.begin(), nine.end());
  const std::vector<uint32_t> from11(nine.begin() + 3, nine.end());
  struct Case {
    const char* what;
    uint32_t level;
    UINT flags;
    std::vector<HRESULT> script;
    std::vector<CreateCall> calls;
    bool device;
  };
  const UINT debug = D3D11_CREATE_DEVICE_DEBUG;
  // E_INVALIDARG leads to a retry with the default levels, and a missing debug layer to one
  // without the debug bit, which keeps the others: debug | 0x20 becomes 0x20. With both failures
  // in a row there are three calls, the last with default levels and flags 0. E_FAIL is not
  // retried.
  const Case cases[] = {
      {"12.2 first", 0xc200, 0, {}, {{ten, false, 0}}, true},
      {"from 11.0", 0xb000, 0, {}, {{from11, false, 0}}, true},
      {"levels refused", 0xc100, 0, {E_INVALIDARG}, {{nine, false, 0}, {{}, true, 0}}, true},
      {"no debug layer", 0xc100, debug | 0x20, {kSdkComponentMissing}, {{nine, false, debug | 0x20}, {nine, false, 0x20}}, true},
      {"both retries", 0xb000, debug, {E_INVALIDARG, kSdkComponentMissing},
       {{from11, false, debug}, {{}, true, debug}, {{}, true, 0}}, true},
      {"failure", 0xc100, 0, {E_FAIL}, {{nine, false, 0}}, false},
      {"debug retry fails", 0xc100, debug, {kSdkComponentMissing, E_FAIL}, {{nine, false, debug}, {nine, false, 0}}, false},
  };
  for (const Case& c : cases) {
    RecordingEntry entry(c.script);
    LogCapture log;
    ComPtr<ID3D11Device> device = CreateDevice11(nullptr, -1, c.level, c.flags);
    EXPECT_EQ(device != nullptr, c.device) << c.what;
    ASSERT_EQ(g_calls.size(), c.calls.size()) << c.what;
    for (size_t i = 0; i < c.calls.size(); ++i) {
      EXPECT_EQ(g_calls[i].levels, c.calls[i].levels) << c.what << " call " << i;
      EXPECT_EQ(g_calls[i].defaultLevels, c.calls[i].defaultLevels) << c.what << " call " << i;
      EXPECT_EQ(g_calls[i].flags, c.calls[i].flags) << c.what << " call " << i;
    }
    // Each script entry is a failure and must give one line, so the expected count is the script's
    // length.
    EXPECT_EQ(log.containing("CreateDevice11: (").size(), c.script.size()) << c.what;
  }
}

// The D3D12CreateDevice stand-in: records the levels asked and forwards to d3d12.dll.
std::vector<uint32_t> g_levels12;
HRESULT WINAPI recordingCreate12(IUnknown* adapter, D3D_FEATURE_LEVEL level, REFIID iid, void** device) {
  g_levels12.push_back(static_cast<uint32_t>(level));
  // Looked up once and kept for later calls. If the library or its export is absent, the call
  // answers E_FAIL.
  static auto real = reinterpret_cast<D3D12CreateDeviceEntry>(
      reinterpret_cast<void*>(GetProcAddress(LoadLibraryA("d3d12.dll"), "D3D12CreateDevice")));
  return real ? real(adapter, level, iid, device) : E_FAIL;
}

TEST(D3D12Device, ALowRequestStartsAtTheTopAndStopsAtTheFirstLevelMade) {
  g_levels12.clear();
  const D3D12CreateDeviceEntry previous = setD3D12CreateDeviceEntry(&recordingCreate12);
  LogCapture log;
  ComPtr<ID3D12Device> device = createD3D12Device(nullptr, -1, d3d::Level_10_0);
  setD3D12CreateDeviceEntry(previous);
  ASSERT_TRUE(device);
  // Although 10.0 was asked, the attempts start at 12.2 and go down; the fifth succeeds, and
  // nothing lower is tried.
  EXPECT_EQ(g_levels12, (std::vector<uint32_t>{0xc200, 0xc100, 0xc000, 0xb100, 0xb000}));  // Wine makes 11.0
  EXPECT_EQ(log.containing("d3d12 use default adapter").size(), 1u);
  const auto lines = log.containing(" d3d12: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].second.find("max feature level 0XB000, sm 51,"), std::string::npos) << lines[0].second;
  // The search for "UMA" starts at the node's text. If " Node0" is missing the start is npos, and
  // the check fails as well.
  EXPECT_NE(lines[0].second.find("UMA", lines[0].second.find(" Node0")), std::string::npos) << lines[0].second;
  EXPECT_EQ(highestShaderModel(device.Get()), 0x51);
}

TEST(D3D11Device, DumpInfoWritesBothLinesAndConsumesItsReference) {
  ComPtr<ID3D11Device> device = wineDevice();
  ASSERT_TRUE(device);
  const ULONG before = referencesOf(device.Get());
  LogCapture log;
  // DumpInfo consumes one reference, so this one is for it; the count must then equal the one
  // taken before.
  device->AddRef();
  DumpInfo(device.Get(), "probe");
  EXPECT_EQ(referencesOf(device.Get()), before);
  EXPECT_EQ(log.containing("probe Feature level: 0XB100, create flags: 0").size(), 1u);
  const auto lines = log.containing("d3d11: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].second.find("dedicated video memory "), std::string::npos);
  EXPECT_NE(lines[0].second.find(" UMA"), std::string::npos) << lines[0].second;
  EXPECT_NE(lines[0].second.find(" MT"), std::string::npos) << lines[0].second;
  // Unlike DumpInfo, these two are given the device without an extra reference.
  EXPECT_TRUE(isUMA(device.Get()));
  EXPECT_TRUE(isUMA0(device.Get()));
}

TEST(D3D11Device, FormatChecksOnWineDevices) {
  ComPtr<ID3D11Device> device = wineDevice();
  ASSERT_TRUE(device);
  uint32_t formats[4] = {};
  float m[16] = {};
  EXPECT_EQ(from(device.Get(), abi::yuyv422, formats, m), 1);  // Wine cannot sample G8R8_G8B8
  EXPECT_EQ(formats[0], dxgi::R8G8B8A8_UNORM);
  float generic[16] = {};
  ASSERT_TRUE(genericPackedYUVChannelMap(abi::yuyv422, generic));
  // When the packed format has to be sampled as plain RGBA, the caller also gets the channel map
  // that picks Y, U and V out of it, and it must be the generic one byte for byte.
  EXPECT_EQ(std::memcmp(m, generic, sizeof m), 0);
  uint32_t nv12[4] = {};
  EXPECT_EQ(from(device.Get(), abi::nv12, nv12, nullptr), 2);
  EXPECT_EQ(nv12[0], dxgi::R8_UNORM);
  EXPECT_EQ(nv12[1], dxgi::R8G8_UNORM);
  // The cast selects the Direct3D 11 overload. With no device to ask, nv12 still gives its two
  // planes.
  EXPECT_EQ(from(static_cast<ID3D11Device*>(nullptr), abi::nv12, nv12, nullptr), 2);

  ComPtr<ID3D12Device> device12 = createD3D12Device(nullptr, -1, d3d::Level_11_0);
  ASSERT_TRUE(device12);
  uint32_t rgba[4] = {};
  EXPECT_EQ(from(device12.Get(), abi::rgba, rgba, nullptr), 1);
  EXPECT_EQ(rgba[0], dxgi::R8G8B8A8_UNORM);
}

// With "d3d11.device" set, every request gets the application's device with a reference of its own.
TEST(D3D11Device, TheSharedDeviceServesEveryRequest) {
  ComPtr<ID3D11Device> app = wineDevice();
  ASSERT_TRUE(app);
  const ULONG before = referencesOf(app.Get());
  abi::SetGlobalOption("d3d11.device", static_cast<void*>(app.Get()));
  EXPECT_EQ(referencesOf(app.Get()), before + 1);
  {
    LogCapture log;
    // Vendor, index, level and flags have no effect while an application device is set; the
    // absence of adapter lines confirms that none was looked up.
    ComPtr<ID3D11Device> a = createD3D11Device("amd", 3, d3d::Level_9_1, D3D11_CREATE_DEVICE_DEBUG);
    ComPtr<ID3D11Device> b = CreateDevice11(nullptr, 0, d3d::Level_12_2, 0);
    EXPECT_EQ(a.Get(), app.Get());
    EXPECT_EQ(b.Get(), app.Get());
    // One reference for the option and one each for a and b, hence three more than before.
    EXPECT_EQ(referencesOf(app.Get()), before + 3);
    EXPECT_TRUE(log.containing("adapter").empty());
    EXPECT_TRUE(zeroCopyEnabled(nullptr));
  }
  EXPECT_EQ(referencesOf(app.Get()), before + 1);
  // Replacing the pointer value releases the reference the option held, so the count drops back to
  // where it began.
  abi::SetGlobalOption("d3d11.device", std::string("1"));  // the library's own device instead
  EXPECT_EQ(referencesOf(app.Get()), before);
  void* own = acquireSharedD3D11Device();
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, static_cast<void*>(app.Get()));
  // The shared device arrives as a plain pointer that carries a reference, so it has to be
  // released by hand.
  static_cast<ID3D11Device*>(own)->Release();
  // Turns sharing off, so that later tests in this process create their own devices again.
  abi::SetGlobalOption("d3d11.device", std::string("0"));
  EXPECT_FALSE(hasSharedD3D11Device());
}

TEST(D3DDebug, TraceNamesObjectsAndAttachesOneTracer) {
  ComPtr<ID3D11Device> device = wineDevice();
  ASSERT_TRUE(device);
  OptionalBool& sw = globalConfig().d3dDebugTrace;
  // The switch keeps its value and whether it was set separately, so both are saved here and both
  // restored at the end.
  const bool wasSet = sw.isSet.load(), wasOn = sw.value.load();
  auto nameOf = [](auto* object) {
    char name[64] = {};
    UINT size = sizeof name;
    // A failed read means that no name was stored, which differs from a stored name of zero
    // length. The stored bytes need not end in a null, so the string is built from the size the
    // call returns.
    if (FAILED(object->GetPrivateData(kDebugObjectName, &size, name))) return std::string("<none>");
    return std::string(name, size);
  };
  {
    // With tracing off the name is still attached, but no tracer is, so the object's end leaves no
    // line in the log.
    sw.assign(false);
    LogCapture log;
    ComPtr<ID3D11Texture2D> t = texture(device.Get(), DXGI_FORMAT_R8G8B8A8_UNORM);
    t->AddRef();
    trace(t.Get(), "plain");
    EXPECT_EQ(nameOf(t.Get()), "plain");
    t->AddRef();
    SetDebugName(t.Get(), "");  // zero bytes
    EXPECT_EQ(nameOf(t.Get()), "");
    t.Reset();
    EXPECT_TRUE(log.containing("DXTracer").empty());
  }
  {
    sw.assign(true);
    LogCapture log;
    ComPtr<ID3D11Texture2D> t = texture(device.Get(), DXGI_FORMAT_R8G8B8A8_UNORM);
    const ULONG before = referencesOf(t.Get());
    t->AddRef();
    trace(t.Get(), "traced");
    t->AddRef();
    // A second trace on the same object attaches no second tracer, and with a null name the first
    // text stays, as the closing line shows.
    trace(t.Get(), nullptr);
    // The tracer must not keep the object alive; otherwise the Reset below would not destroy it
    // and no closing line would come.
    EXPECT_EQ(referencesOf(t.Get()), before);
    EXPECT_EQ(log.containing("DXTracer ").size(), 1u);
    EXPECT_TRUE(log.containing("~DXTracer").empty());
    t.Reset();
    const auto gone = log.containing("~DXTracer");
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_NE(gone[0].second.find("(traced)"), std::string::npos);

    log.clear();
    ComPtr<ID3D12Device> device12 = createD3D12Device(nullptr, -1, d3d::Level_11_0);
    ASSERT_TRUE(device12);
    device12->AddRef();
    trace(device12.Get(), "twelve");
    EXPECT_EQ(nameOf(device12.Get()), "twelve");
    EXPECT_EQ(log.containing("DXTracer ").size(), 1u);
    device12.Reset();
    EXPECT_EQ(log.containing("~DXTracer").size(), 1u);
  }
  sw.isSet = wasSet;
  sw.value = wasOn;
}

// The return value is the object's current reference count, 0 for null. Without the debug layer no
// report text is written, and the null name is accepted.
TEST(D3DDebug, DumpDebugReportWithoutTheDebugLayerOnlyCounts) {
  ComPtr<ID3D11Device> device = wineDevice();
  ASSERT_TRUE(device);
  LogCapture log;
  EXPECT_EQ(dumpDebugReport(device.Get(), "end"), referencesOf(device.Get()));
  ComPtr<ID3D12Device> device12 = createD3D12Device(nullptr, -1, d3d::Level_11_0);
  ASSERT_TRUE(device12);
  EXPECT_EQ(dumpDebugReport(device12.Get(), nullptr), referencesOf(device12.Get()));
  EXPECT_EQ(dumpDebugReport(nullptr, nullptr), 0u);
  EXPECT_TRUE(log.containing("debug report").empty());
}

TEST(DXGIAdapter, VendorTextsPickAdapters) {
  FakeAdapter nvidia(0x10de, L"NVIDIA GeForce GTX 470", 0x3f0);
  FakeAdapter intel(0x8086, L"Intel(R) UHD Graphics 630", 0x7a1);
  FakeFactory factory({&nvidia, &intel});
  struct Case {
    const char* vendor;
    int index;
  };
  // The text is matched anywhere in the description regardless of case, so "uhd graphics" finds
  // adapter 1. Empty and null texts mean the first adapter, while a text without a match gives -1.
  const Case cases[] = {{"", 0},     {"nvidia", 0},   {"NVIDIA", 0}, {"intel", 1}, {"uhd graphics", 1},
                        {"amd", -1}, {"GeForce", 0}, {nullptr, 0}};
  for (const Case& c : cases) EXPECT_EQ(VendorIndex(&factory, c.vendor), c.index) << (c.vendor ? c.vendor : "null");
  EXPECT_EQ(VendorIndex(nullptr, "intel"), 0);
  // Without a vendor text the index decides. With one the match does, and a text that matches
  // nothing gives 0 rather than the indexed adapter's id.
  EXPECT_EQ(adapter_luid(&factory, nullptr, 1), intel.luid());
  EXPECT_EQ(adapter_luid(&factory, "intel", 0), intel.luid());  // the vendor's index wins
  EXPECT_EQ(adapter_luid(&factory, "amd", 0), 0u);
  IDXGIAdapter* found = nullptr;
  EXPECT_EQ(adapter_from(&factory, intel.luid(), &found), 1);
  EXPECT_EQ(found, static_cast<IDXGIAdapter*>(&intel));
  // The adapter handed out carries a reference for the caller, who must release it.
  EXPECT_EQ(intel.references(), 1);
  found->Release();
  EXPECT_EQ(adapter_from(&factory, 0x42, &found), -1);
  // A null output is allowed when just the index is wanted; no reference is left behind then.
  EXPECT_EQ(adapter_from(&factory, nvidia.luid(), nullptr), 0);
  EXPECT_EQ(nvidia.references() + intel.references() + factory.references(), 0);
}

TEST(DXGIAdapter, ZeroCopyByVendorAndSetting) {
  struct Case {
    UINT vendor;
    bool supported;
  };
  // The two AMD vendor ids, 0x1002 and 0x1022, are the ones refused; an unknown vendor such as
  // 0x1234 counts as supported.
  for (const Case& c : {Case{0x1002, false}, Case{0x1022, false}, Case{0x10de, true}, Case{0x8086, true},
                        Case{0x1234, true}}) {
    FakeAdapter adapter(c.vendor, L"x", 1);
    EXPECT_EQ(IsDX11CrossContextZeroCopySupported(&adapter), c.supported) << c.vendor;
  }
  FakeAdapter amd(0x1002, L"Radeon", 1);
  std::atomic<int32_t>& copy = globalConfig().d3d11Copy;
  const int32_t saved = copy.load();
  // At -1 the adapter's vendor decides. 0 turns zero copy on even for AMD, and 1 forces copies
  // even where zero copy would work.
  copy = -1;
  EXPECT_FALSE(zeroCopyEnabled(&amd));
  copy = 0;
  EXPECT_TRUE(zeroCopyEnabled(&amd));
  copy = 1;
  FakeAdapter nvidia(0x10de, L"GeForce", 2);
  EXPECT_FALSE(zeroCopyEnabled(&nvidia));
  copy = saved;
}

// Each failing call is logged with its operation's tag, gives the operation's empty answer and leaves
// every reference as it was.
TEST(DXGIAdapter, FailuresGiveTheirLineAndEmptyResults) {
  FakeAdapter good(0x10de, L"GeForce", 5);
  // This adapter's description call fails with E_FAIL, logged as 0X80004005. The factory with
  // E_OUTOFMEMORY fails earlier, at enumeration, and is logged as 0X8007000E.
  FakeAdapter broken(0x10de, L"GeForce", 6, E_FAIL);
  FakeFactory brokenDesc({&broken});
  FakeFactory goodThenBroken({&good, &broken});
  FakeFactory brokenEnum({&good}, E_OUTOFMEMORY);
  struct Case {
    const char* what;
    // Makes the failing call and returns true if it gave the operation's empty answer.
    std::function<bool()> failsEmpty;
    // Null where the case makes no claim about the log.
    const char* tag;
  };
  const Case cases[] = {
      {"VendorIndex", [&] { return VendorIndex(&brokenDesc, "nvidia") == 0; }, "VendorIndex: (0X80004005)"},
      {"VendorIndex enumeration", [&] { return VendorIndex(&brokenEnum, "nvidia") == -1; }, nullptr},
      {"adapter_luid enumeration", [&] { return adapter_luid(&brokenEnum, nullptr, 0) == 0; },
       "adapter_luid: (0X8007000E)"},
      {"adapter_luid description", [&] { return adapter_luid(&brokenDesc, nullptr, 0) == 0; },
       "adapter_luid: (0X80004005)"},
      {"adapter_from", [&] {
         // A recognisable value that is not a real pointer: adapter_from must leave the output
         // untouched when it finds nothing. The walk passes the good adapter, whose id differs,
         // and then fails on the broken one.
         IDXGIAdapter* out = reinterpret_cast<IDXGIAdapter*>(uintptr_t{0x1234});
         return adapter_from(&goodThenBroken, 0x99, &out) == -1 && out == reinterpret_cast<IDXGIAdapter*>(uintptr_t{0x1234});
       }, "adapter_from: (0X80004005)"},
      {"zero copy", [&] { return !IsDX11CrossContextZeroCopySupported(&broken); },
       "IsDX11CrossContextZeroCopySupported: (0X80004005)"},
      {"CreateDevice11 enumeration", [&] { return !CreateDevice11(&brokenEnum, 0, d3d::Level_12_1, 0); },
       "CreateDevice11: (0X8007000E)"},
      {"CreateDevice11 description", [&] { return !CreateDevice11(&brokenDesc, 0, d3d::Level_12_1, 0); },
       "CreateDevice11: (0X80004005)"},
      {"CreateDevice12 enumeration", [&] { return !CreateDevice12(&brokenEnum, 0, d3d::Level_12_1); },
       "CreateDevice12: (0X8007000E)"},
      {"CreateDevice12 description", [&] { return !CreateDevice12(&brokenDesc, 0, d3d::Level_12_1); },
       "CreateDevice12: (0X80004005)"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_TRUE(c.failsEmpty()) << c.what;
    if (c.tag) {
      EXPECT_EQ(log.containing(c.tag).size(), 1u) << c.what;
    }
  }
  EXPECT_EQ(good.references() + broken.references(), 0);
  EXPECT_EQ(brokenDesc.references() + goodThenBroken.references() + brokenEnum.references(), 0);
}

// VideoFrame::from over a "D3D11" pool that records what it was handed (registered in a child process:
// the registry is the process's).
struct Handed {
  void* resource = nullptr;
  // Stays -1 if the pool was never called, which is how the rejected format is recognised.
  int32_t subresource = -1;
  ULONG referencesDuringCall = 0;
};
Handed g_handed;
// Makes the recording pool refuse, so that the path without a buffer can be tested after the
// normal ones.
bool g_failBuffer = false;

class RecordingBuffer : public abi::NativeVideoBuffer {
 public:
  void* map(Type, abi::MapParameter*) override { return nullptr; }
};

void* g_surface = nullptr;
class RecordingPool9 : public abi::NativeVideoBufferPool {
 public:
  std::shared_ptr<abi::NativeVideoBuffer> getBuffer(void* resource, std::function<void()>) override {
    // For Direct3D 9 the pool receives the surface itself, whereas the Direct3D 11 pool gets a
    // pointer to a record.
    g_surface = resource;
    return std::make_shared<RecordingBuffer>();
  }
};

class RecordingPool : public abi::NativeVideoBufferPool {
 public:
  std::shared_ptr<abi::NativeVideoBuffer> getBuffer(void* resource, std::function<void()>) override {
    const auto* record = static_cast<const abi::DX11Resource*>(resource);
    // The count is read inside the call, because the extra reference that keeps the texture alive
    // is gone once from returns.
    g_handed = {record->resource, record->subresource, referencesOf(record->resource)};
    if (g_failBuffer) return nullptr;
    return std::make_shared<RecordingBuffer>();
  }
};

// The DISABLED_ prefix keeps this out of ordinary runs; the test at the end of the file starts it
// in a child process, where replacing the pools cannot affect other tests.
TEST(D3DVideoFrameFromChild, DISABLED_WrapsThroughTheRecordingPool) {
  ComPtr<ID3D11Device> device = wineDevice();
  ASSERT_TRUE(device);
  // Four slices, so that slice 2 from the record and slice 3 from the view are both valid and can
  // be told apart.
  ComPtr<ID3D11Texture2D> picture = texture(device.Get(), DXGI_FORMAT_R8G8B8A8_UNORM, 64, 32, 4);
  abi::DX11Resource res;
  res.resource = picture.Get();
  res.subresource = 2;
  {
    // The built-in pool wraps it; the recording pool then takes the name's factory over.
    const abi::VideoFrame f = abi::VideoFrame::from(nullptr, res, 0, 0);
    ASSERT_TRUE(f.isValid());
    EXPECT_EQ(f.nativeBuffer()->type(), abi::NativeVideoBuffer::D3D11);
  }
  abi::NativeVideoBufferPool::registerOnce("D3D11", [] { return std::make_shared<RecordingPool>(); });
  const ULONG before = referencesOf(picture.Get());
  test::FakeOutputView view(picture.Get(), 3);
  ComPtr<ID3D11Texture2D> r10 = texture(device.Get(), DXGI_FORMAT_R10G10B10A2_UNORM);
  abi::DX11Resource viewRes;
  viewRes.resource = &view;
  // Deliberately different from the view's slice 3: when the resource is a view, its own slice
  // must win over this number.
  viewRes.subresource = 1;
  abi::DX11Resource r10Res;
  r10Res.resource = r10.Get();
  struct Case {
    const char* what;
    const abi::DX11Resource* res;
    int w, h;
    bool valid;
    int32_t slice;
    int frameW, frameH;
  };
  // A size of zero or less is replaced by the texture's own, so 0 and -5 give 64x32, while 40x20
  // is kept as asked. R10G10B10A2 has no matching pixel format here, so the frame is invalid and
  // the pool is not reached.
  const Case cases[] = {
      {"slice", &res, 40, 20, true, 2, 40, 20},
      {"view slice", &viewRes, 0, 0, true, 3, 64, 32},
      {"size 0", &res, 0, -5, true, 2, 64, 32},
      {"no pixel format", &r10Res, 0, 0, false, -1, 0, 0},
  };
  // Starts empty and is filled by from, then passed again to the later calls.
  std::shared_ptr<abi::NativeVideoBufferPool> pool;
  for (const Case& c : cases) {
    // Cleared for each case, or a call that never reaches the pool would appear to have passed the
    // previous case's slice.
    g_handed = {};
    const abi::VideoFrame f = abi::VideoFrame::from(&pool, *c.res, c.w, c.h);
    EXPECT_EQ(f.isValid(), c.valid) << c.what;
    EXPECT_EQ(g_handed.subresource, c.slice) << c.what;
    if (c.valid) {
      EXPECT_EQ(g_handed.resource, static_cast<void*>(static_cast<ID3D11DeviceChild*>(picture.Get()))) << c.what;
      EXPECT_EQ(f.width(-1), c.frameW) << c.what;
      EXPECT_EQ(f.height(-1), c.frameH) << c.what;
      EXPECT_EQ(f.format().format(), abi::rgba) << c.what;
      EXPECT_GT(g_handed.referencesDuringCall, before) << c.what;  // held while the pool wraps it
    }
    EXPECT_EQ(referencesOf(picture.Get()), before) << c.what;
  }
  EXPECT_TRUE(pool);
  g_failBuffer = true;
  EXPECT_FALSE(abi::VideoFrame::from(&pool, res, 0, 0).isValid());
  // The reference taken for the call must come back even when the pool gives no buffer.
  EXPECT_EQ(referencesOf(picture.Get()), before);
  EXPECT_EQ(view.references(), 0);
  abi::DX11Resource empty;
  EXPECT_FALSE(abi::VideoFrame::from(&pool, empty, 0, 0).isValid());

  // Direct3D 9 surfaces: P010 and P016 by their FOURCCs, every other format as nv12.
  abi::NativeVideoBufferPool::registerOnce("D3D9", [] { return std::make_shared<RecordingPool9>(); });
  struct Surface {
    D3DFORMAT format;
    abi::PixelFormat expected;
  };
  for (const Surface& c : {Surface{static_cast<D3DFORMAT>(MAKEFOURCC('P', '0', '1', '0')), abi::p010le},
                           Surface{static_cast<D3DFORMAT>(MAKEFOURCC('P', '0', '1', '6')), abi::p016le},
                           Surface{static_cast<D3DFORMAT>(MAKEFOURCC('N', 'V', '1', '2')), abi::nv12},
                           Surface{D3DFMT_X8R8G8B8, abi::nv12}}) {
    test::FakeSurface9 surface(c.format, 48, 16);
    abi::DX9Resource res9;
    res9.surface = &surface;
    g_surface = nullptr;
    // Width and height are replaced independently: 0 takes the surface's 48, while 8 is kept
    // although the surface is 16 high.
    const abi::VideoFrame f = abi::VideoFrame::from(nullptr, res9, 0, 8);
    EXPECT_TRUE(f.isValid());
    EXPECT_EQ(f.format().format(), c.expected);
    EXPECT_EQ(f.width(-1), 48);
    EXPECT_EQ(f.height(-1), 8);
    EXPECT_EQ(g_surface, static_cast<void*>(&surface));
    EXPECT_EQ(surface.references(), 0);
  }
  // The surface's description call fails, so neither format nor size is known; the result is an
  // invalid frame and one tagged line.
  test::FakeSurface9 broken(D3DFMT_X8R8G8B8, 48, 16, E_FAIL);
  abi::DX9Resource res9;
  res9.surface = &broken;
  LogCapture log;
  EXPECT_FALSE(abi::VideoFrame::from(nullptr, res9, 0, 0).isValid());
  EXPECT_EQ(log.containing("from: (0X80004005)").size(), 1u);
}

TEST(D3DVideoFrameFrom, WrapsApplicationTexturesThroughTheD3D11Pool) {
  const test::ChildResult r = test::runTestInChild("D3DVideoFrameFromChild.DISABLED_WrapsThroughTheRecordingPool", {});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // The exit code alone is not enough, because a filter that matches no test also ends with 0. The
  // summary line proves that the one test really ran.
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace zel

#endif  // _WIN32
