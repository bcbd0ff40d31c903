// The VA-API pool's Direct3D maps and its adapter choice, against the stand-in va.dll and va_win32.dll
// (fake_va_driver/fake_va_d3d_export.h): Direct3D 12 maps get a real resource of Wine's, Direct3D 11 maps
// an NT handle that opens as no texture.
#include <gtest/gtest.h>

#include <windows.h>
#include <d3d11.h>
#include <d3d12.h>

#include <string>

#include "d3d/dxgi_adapter.h"
#include "hwbuffer/vaapi_buffer_pool.h"
#include "support/log_capture.h"
#include "tests/d3d/wine_d3d.h"
#include "vaapi_fixture.h"
#include "zel/native_video_buffer.h"

namespace zel::test {
namespace {

using namespace abi;

// A function the stand-in exports for the tests.
template <typename F>
F* standInFunction(const wchar_t* module, const char* name) {
  HMODULE m = GetModuleHandleW(module);
  return m ? reinterpret_cast<F*>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

ID3D12Resource* standInResource(uint32_t surface) {
  auto* f = standInFunction<void*(uint32_t)>(L"va.dll", "zelFakeVaD3D12Resource");
  return f ? static_cast<ID3D12Resource*>(f(surface)) : nullptr;
}

TEST(VaapiD3D, Direct3D12MapHandsOverTheExportedResource) { runWithFakeDriver("D3D12Map"); }
TEST(VaapiChild, DISABLED_D3D12Map) {
  Opened o(2);
  ASSERT_TRUE(o.ok()) << o.why();
  MapParameter p;
  {
    auto buffer = o.buffer(1);
    auto* r = static_cast<D3D12MapResult*>(buffer->map(NativeVideoBuffer::D3D12, &p));
    ASSERT_TRUE(r);
    ID3D12Resource* resource = standInResource(o.surfaces[1]);
    ASSERT_TRUE(resource);
    EXPECT_EQ(r->resources[0], resource);
    EXPECT_EQ(r->ownedResources[0], resource);
    EXPECT_EQ(r->resources[1], nullptr);
    EXPECT_EQ(r->planeCount, 1);
    EXPECT_EQ(p.format, PixelFormat::bgra);
    EXPECT_EQ(resource->GetDesc().Width, kWidth);
    EXPECT_EQ(referencesOf(resource), 2u);  // the stand-in's and the record's
    // A second map replaces the record: still one reference of the buffer's.
    ASSERT_TRUE(buffer->map(NativeVideoBuffer::D3D12, &p));
    EXPECT_EQ(referencesOf(resource), 2u);
    buffer->unmap(NativeVideoBuffer::D3D12);
    EXPECT_EQ(referencesOf(resource), 1u);
    // Mapped when the buffer goes: the record goes with it.
    ASSERT_TRUE(buffer->map(NativeVideoBuffer::D3D12, &p));
    EXPECT_EQ(referencesOf(resource), 2u);
    buffer.reset();
    EXPECT_EQ(referencesOf(resource), 1u);
  }
  // The host map of the same surface is untouched by the Direct3D ones.
  auto buffer = o.buffer(0);
  p = MapParameter();
  p.width[0] = kWidth;
  p.height[0] = kHeight;
  ASSERT_TRUE(buffer->map(NativeVideoBuffer::D3D12, &p));
  EXPECT_TRUE(buffer->map(NativeVideoBuffer::HostMemory, &p));
  EXPECT_EQ(p.format, PixelFormat::nv12);
}

TEST(VaapiD3D, Direct3D11MapEndsAtTheOpenAndClosesTheHandle) { runWithFakeDriver("D3D11Map"); }
TEST(VaapiChild, DISABLED_D3D11Map) {
  Opened o(1);
  ASSERT_TRUE(o.ok()) << o.why();
  auto device = wineDevice();
  ASSERT_TRUE(device);
  auto buffer = o.buffer(0);
  LogCapture log;
  MapParameter p;
  p.device = device.Get();
  EXPECT_EQ(buffer->map(NativeVideoBuffer::D3D11, &p), nullptr);
  EXPECT_EQ(log.containing("dev->OpenSharedResource(sh, __uuidof(**(&res)), IID_PPV_ARGS_Helper(&res)) ERROR@844 "
                           "va::VAAPIBufferPool::transfer_begin_d3d11")
                .size(),
            1u);
  auto* lastHandle = standInFunction<void*()>(L"va.dll", "zelFakeVaLastExportedHandle");
  ASSERT_TRUE(lastHandle);
  HANDLE handle = lastHandle();
  ASSERT_TRUE(handle);
  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(handle, &flags)) << "the exported handle was left open";
  EXPECT_EQ(p.format, -1);
  buffer->unmap(NativeVideoBuffer::D3D11);  // nothing mapped: nothing to free
}

// Failures on the way: each logs its line and answers null.
TEST(VaapiD3D, FailedMapsSayWhere) { runWithFakeDriver("FailedMaps"); }
TEST(VaapiChild, DISABLED_FailedMaps) {
  Opened o(1);
  ASSERT_TRUE(o.ok()) << o.why();
  const uint32_t unknownSurface = o.surfaces[0] + 100;
  auto device = wineDevice();
  struct Case {
    const char* what;
    NativeVideoBuffer::Type target;
    uint32_t surface;
    bool withDevice;
    const char* line;
  } cases[] = {
      {"no such surface, Direct3D 12", NativeVideoBuffer::D3D12, unknownSurface, false,
       "VA-API error@792. ret = va::vaExportSurfaceHandle(display_, *pSurface, 0x00020000, flags, &res)"},
      {"no such surface, sync", NativeVideoBuffer::D3D12, unknownSurface, false,
       "VA-API error@789. ret = vaSyncSurface(display_, *pSurface)"},
      {"no such surface, Direct3D 11", NativeVideoBuffer::D3D11, unknownSurface, true,
       "VA-API error@843. ret = va::vaExportSurfaceHandle(display_, *pSurface, 0x00010000, flags, &sh)"},
      {"no such surface, Direct3D 11 sync", NativeVideoBuffer::D3D11, unknownSurface, true,
       "VA-API error@840. ret = vaSyncSurface(display_, *pSurface)"},
      {"no device", NativeVideoBuffer::D3D11, o.surfaces[0], false, "a Direct3D 11 map needs the consumer's device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto buffer = o.pool->getBuffer(reinterpret_cast<void*>(uintptr_t(c.surface)), nullptr);
    ASSERT_TRUE(buffer);
    LogCapture log;
    MapParameter p;
    p.device = c.withDevice ? device.Get() : nullptr;
    EXPECT_EQ(buffer->map(c.target, &p), nullptr);
    EXPECT_EQ(log.containing(c.line).size(), 1u);
    EXPECT_EQ(buffer->map(c.target, nullptr), nullptr);
  }
}

// The "device" text chooses the adapter the display is asked for; pools without sharing open one each.
TEST(VaapiD3D, DeviceTextChoosesTheAdapter) { runWithFakeDriver("AdapterChoice"); }
TEST(VaapiChild, DISABLED_AdapterChoice) {
  auto* lastAdapter = standInFunction<uint64_t()>(L"va_win32.dll", "zelFakeVaLastAdapterLuid");
  const uint64_t first = adapter_luid(nullptr, 0);
  ASSERT_NE(first, 0u) << "Wine has an adapter";
  constexpr uint64_t kNone = ~uint64_t(0);
  struct Case {
    const char* device;
    uint64_t luid;
    bool logsNoAdapter;
  } cases[] = {
      {"", kNone, false},
      {"0", first, false},
      {"00", first, false},
      {"7", kNone, true},  // an index past the adapters
      {"-1", kNone, true},
      {"nvidia", first, false},  // Wine's adapter is NVIDIA-named
      {"no such vendor", kNone, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("device \"") + c.device + "\"");
    LogCapture log;
    auto pool = std::make_shared<va::VAAPIBufferPool>();
    pool->setNativeResource("shared", "0");
    pool->setNativeResource("device", c.device);
    ASSERT_TRUE(pool->nativeResource(nullptr));
    if (!lastAdapter) lastAdapter = standInFunction<uint64_t()>(L"va_win32.dll", "zelFakeVaLastAdapterLuid");
    ASSERT_TRUE(lastAdapter);
    EXPECT_EQ(lastAdapter(), c.luid);
    EXPECT_EQ(log.containing("the default adapter is used").size(), c.logsNoAdapter ? 1u : 0u);
  }
}

}  // namespace
}  // namespace zel::test
