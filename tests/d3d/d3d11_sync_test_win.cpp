// CPU and GPU waits across Direct3D 11 devices on Wine's real Direct3D 11 (no fences there: the fence
// attempt fails once, then the map and query waits run for real), and the per-texture fence protocol on
// the stand-in fence layer of fence_fakes.h.

#include <windows.h>
#include <d3d11_4.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <string>

#include "d3d/d3d11_device.h"
#include "d3d/d3d11_resource_sync.h"
#include "d3d/dx_sync.h"
#include "d3d/dxgi_values.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "tests/d3d/wine_d3d.h"

namespace zel {
namespace {

using Microsoft::WRL::ComPtr;
using test::LogCapture;
using test::referencesOf;
using test::wineDevice;

// A failed creation is recorded by the EXPECT and a null pointer comes back, so the calling test
// carries on with it. The device stays the caller's.
ComPtr<ID3D11Texture2D> texture2D(ID3D11Device* device, UINT w, UINT h, UINT array = 1) {
  const D3D11_TEXTURE2D_DESC desc = test::textureDesc(w, h, array, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
  ComPtr<ID3D11Texture2D> t;
  EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, t.GetAddressOf()), S_OK);
  return t;
}

// Adds the reference that the sync's wait takes over, so the caller's ComPtr keeps its own.
// Passing t.Get() alone would let the sync give back a reference the ComPtr still counts on.
ID3D11Resource* handOver(ID3D11Texture2D* t) {
  t->AddRef();
  return t;
}

TEST(D3DSyncSwitches, FollowTheEnvironmentText) {
  struct Case {
    const char* value;
    bool fence, query, none;
  };
  // Unset selects the fence strategy. The "map" row has no switch of its own: it is what remains
  // when all three are false. "queryx" leaves query false, so a value that merely starts with a
  // known word doesn't count as that word.
  const Case cases[] = {{nullptr, true, false, false}, {"fence", true, false, false},
                        {"fence_cpu", true, false, false}, {"query", false, true, false},
                        {"none", false, false, true}, {"map", false, false, false},
                        {"", false, false, false}, {"queryx", false, false, false}};
  for (const Case& c : cases) {
    const D3DSyncSwitches s = d3dSyncSwitchesFrom(c.value);
    // A std::string can't be built from a null pointer, so the unset row gets a printable name.
    const std::string name = c.value ? c.value : "<unset>";
    EXPECT_EQ(s.fence, c.fence) << name;
    EXPECT_EQ(s.query, c.query) << name;
    EXPECT_EQ(s.none, c.none) << name;
  }
}

// Runs in a child whose D3D_SYNC the parent chose; prints what the log said about the strategies.
TEST(D3D11ResourceSyncChild, DISABLED_TwoWaits) {
  ComPtr<ID3D11Device> device = wineDevice();
  ASSERT_TRUE(device);
  ComPtr<ID3D11Texture2D> t = texture2D(device.Get(), 64, 32);
  LogCapture log;
  D3D11ResourceSync sync;
  // Two waits on one texture: the counts printed below are of log lines, and the parent expects at
  // most one of each, so the second wait must neither announce its strategy again nor retry a
  // failed fence.
  EXPECT_TRUE(sync.wait(handOver(t.Get())));
  EXPECT_TRUE(sync.wait(handOver(t.Get())));
  // The counts are printed, not checked here, because the right numbers depend on the D3D_SYNC
  // value that only the parent's table knows.
  test::printChildValue("fence", std::to_string(log.containing("d3d11 sync by fence").size()));
  test::printChildValue("fenceFailed", std::to_string(log.containing("D3D11ResourceSync::tryFence").size()));
  test::printChildValue("map", std::to_string(log.containing("d3d11 sync by map").size()));
  test::printChildValue("query", std::to_string(log.containing("d3d11 sync by query").size()));
  EXPECT_EQ(referencesOf(t.Get()), 2u);  // ours and the sync's res_
}

TEST(D3D11ResourceSync, StrategiesFollowD3DSync) {
  struct Case {
    const char* value;  // null: unset
    const char* fence;
    const char* map;
    const char* query;
  };
  // Wine's devices have no fences: the fence strategy fails once, then waits by map.
  const Case cases[] = {{nullptr, "1", "1", "0"}, {"fence_cpu", "1", "1", "0"}, {"none", "0", "0", "0"},
                        {"query", "0", "0", "1"}, {"map", "0", "1", "0"}};
  for (const Case& c : cases) {
    std::vector<test::EnvSetting> env;
    // An unset variable is requested through the third field, since no text value can stand for
    // it.
    env.push_back(c.value ? test::EnvSetting{"D3D_SYNC", c.value} : test::EnvSetting{"D3D_SYNC", "", true});
    const test::ChildResult r = test::runTestInChild("D3D11ResourceSyncChild.DISABLED_TwoWaits", env);
    const std::string name = c.value ? c.value : "<unset>";
    // A child that failed its own checks stops the table here, with its output shown, before its
    // printed counts are compared.
    ASSERT_EQ(r.exitCode, 0) << name << r.output;
    EXPECT_EQ(test::childValue(r.output, "fence"), c.fence) << name;
    // Compared with the fence column on purpose: without fences every announced attempt is also a
    // failed one, so both counts are 1 or both 0.
    EXPECT_EQ(test::childValue(r.output, "fenceFailed"), c.fence) << name;
    EXPECT_EQ(test::childValue(r.output, "map"), c.map) << name;
    EXPECT_EQ(test::childValue(r.output, "query"), c.query) << name;
  }
}

TEST(D3D11ResourceSync, MapWaitCopiesAtMostSixteenBySixteen) {
  ComPtr<ID3D11Device> device = wineDevice();
  ASSERT_TRUE(device);
  struct Case {
    UINT w, h, right, bottom;
  };
  // Each side is the smaller of the texture's side and 16: 8x4 is copied whole, 1920x1080 gives
  // 16x16, and 16x17 loses just its last row.
  for (const Case c : {Case{8, 4, 8, 4}, Case{1920, 1080, 16, 16}, Case{16, 17, 16, 16}, Case{1, 1, 1, 1}}) {
    ComPtr<ID3D11Texture2D> t = texture2D(device.Get(), c.w, c.h);
    D3D11ResourceSync sync;
    sync.init(device.Get());
    // Binds res_ without waiting, then the map wait itself.
    t->AddRef();
    sync.wait(t.Get());
    // Called directly, so the box is filled in whatever strategy the wait above chose.
    EXPECT_TRUE(sync.waitByMap()) << c.w << "x" << c.h;
    const D3D11_BOX& box = sync.lastMapBox();
    EXPECT_EQ(box.left, 0u);
    EXPECT_EQ(box.top, 0u);
    EXPECT_EQ(box.right, c.right) << c.w << "x" << c.h;
    EXPECT_EQ(box.bottom, c.bottom) << c.w << "x" << c.h;
    // The far sides of a D3D11_BOX are exclusive, so back 1 covers the single depth layer of a 2D
    // texture. A box with back 0 would be empty and copy nothing.
    EXPECT_EQ(box.back, 1u);
  }
}

TEST(D3D11ResourceSync, QueryWaitIsBoundedAndTrue) {
  ComPtr<ID3D11Device> device = wineDevice();
  ASSERT_TRUE(device);
  D3D11ResourceSync sync;
  EXPECT_FALSE(sync.waitByQuery());  // no device yet
  sync.init(device.Get());
  LogCapture log;
  EXPECT_TRUE(sync.waitByQuery());
  EXPECT_TRUE(sync.waitByQuery());
  // Two successful waits leave one line: the strategy is logged on first use only.
  EXPECT_EQ(log.containing("d3d11 sync by query").size(), 1u);
}

TEST(D3D11ResourceSync, WaitOnTheProducerItselfQueuesNothing) {
  ComPtr<ID3D11Device> device = wineDevice();
  ComPtr<ID3D11Device> other = wineDevice();
  ASSERT_TRUE(device && other);
  // Both counts are taken before the sync exists and compared after its scope closes, so a
  // reference kept by the sync or lost in waitOn shows up as a difference.
  const ULONG before = referencesOf(device.Get());
  const ULONG otherBefore = referencesOf(other.Get());
  {
    D3D11ResourceSync sync;
    sync.init(device.Get());
    ASSERT_NE(sync.fallbackTexture(), nullptr);
    // waitOn takes over a reference to the producer, as wait does to a texture, so one is added
    // before each call.
    device->AddRef();
    // False means no GPU wait was queued, not that something failed: a device needs no wait for
    // its own work.
    EXPECT_FALSE(sync.waitOn(device.Get(), false));
    // Another device without fences: a CPU wait instead, still false.
    other->AddRef();
    EXPECT_FALSE(sync.waitOn(other.Get(), false));
    other->AddRef();
    EXPECT_FALSE(sync.waitOn(other.Get(), true));
    EXPECT_FALSE(sync.waitOn(nullptr, false));
  }
  EXPECT_EQ(referencesOf(device.Get()), before);
  EXPECT_EQ(referencesOf(other.Get()), otherBefore);
}

TEST(D3D11ResourceSync, WaitOnAnotherDeviceRebindsAndDropsTheOldObjects) {
  ComPtr<ID3D11Device> a = wineDevice();
  ComPtr<ID3D11Device> b = wineDevice();
  ASSERT_TRUE(a && b);
  ComPtr<ID3D11Texture2D> ta = texture2D(a.Get(), 32, 32);
  ComPtr<ID3D11Texture2D> tb = texture2D(b.Get(), 32, 32);
  D3D11ResourceSync sync;
  EXPECT_TRUE(sync.wait(handOver(ta.Get())));
  EXPECT_EQ(sync.device(), a.Get());
  EXPECT_TRUE(sync.wait(handOver(tb.Get())));
  EXPECT_EQ(sync.device(), b.Get());
  // Only ta's ComPtr is left: the reference handed over was released when the sync bound the
  // second texture.
  EXPECT_EQ(referencesOf(ta.Get()), 1u);  // the sync moved on to tb
}

TEST(D3DEnsureResourceSync, OneObjectPerTextureGoneWithTheTexture) {
  ComPtr<ID3D11Device> device = wineDevice();
  ASSERT_TRUE(device);
  EXPECT_EQ(D3D::EnsureResourceSync(nullptr), nullptr);
  ComPtr<ID3D11Texture2D> t = texture2D(device.Get(), 16, 16, 4);
  LogCapture log;
  // The returned pointer already carries a reference, so it is stored through GetAddressOf. Plain
  // assignment to the ComPtr would add another and upset the counts checked below.
  ComPtr<D3D::IDXSync> first;
  *first.GetAddressOf() = D3D::EnsureResourceSync(t.Get());
  ASSERT_TRUE(first);
  ComPtr<D3D::IDXSync> second;
  *second.GetAddressOf() = D3D::EnsureResourceSync(t.Get());
  EXPECT_EQ(first.Get(), second.Get());
  // Wine has no fences: Init's failure is logged and the object answers without one.
  EXPECT_EQ(log.containing("ts->Init(res)").size(), 1u);
  // With no fence behind it, the object still accepts calls and answers E_NOTIMPL to each signal
  // and wait tried here.
  EXPECT_EQ(first->SignalWritten(0), E_NOTIMPL);
  EXPECT_EQ(first->WaitWritten(nullptr, 0, 0), E_NOTIMPL);
  EXPECT_EQ(first->WaitWritten(nullptr, 0, 5), E_NOTIMPL);
  EXPECT_EQ(first->WaitRead(0, 0), E_NOTIMPL);
  ComPtr<ID3D11DeviceContext> ctx;
  device->GetImmediateContext(ctx.GetAddressOf());
  EXPECT_EQ(first->SignalRead(ctx.Get(), 0), E_NOTIMPL);

  ComPtr<IUnknown> unknown;
  EXPECT_EQ(first->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(unknown.GetAddressOf())), S_OK);
  ComPtr<D3D::ITextureSync> notThis;
  // The object refuses the ITextureSync identifier, and the output pointer must be null
  // afterwards.
  EXPECT_EQ(first->QueryInterface(D3D::kITextureSyncId, reinterpret_cast<void**>(notThis.GetAddressOf())),
            E_NOINTERFACE);
  EXPECT_EQ(notThis.Get(), nullptr);
  unknown.Reset();
  second.Reset();
  // The extra pointers are dropped first, so the two references left can be told apart.
  EXPECT_EQ(referencesOf(first.Get()), 2u);  // ours and the texture's
  t.Reset();
  // Released by hand to read the final count. The pointer is then cleared in place, because a
  // normal Reset would release the destroyed object again.
  EXPECT_EQ(first->Release(), 0u);  // the texture gave its reference back
  *first.GetAddressOf() = nullptr;
}

}  // namespace
}  // namespace zel
