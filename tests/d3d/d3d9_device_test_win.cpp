// The Direct3D 9Ex device, its DXVA2 manager and the Direct3D 9 surface wait on Wine's Direct3D 9.

#include <windows.h>
#include <d3d9.h>
#include <dxva2api.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <string>

#include "d3d/com_adopt.h"
#include "d3d/d3d9_device.h"
#include "support/log_capture.h"
#include "tests/d3d/wine_d3d.h"

namespace zel {
namespace {

using Microsoft::WRL::ComPtr;
using test::LogCapture;
using test::referencesOf;

TEST(D3D9Manager, DeviceOnAdapterZeroAndAManagerForTheCaller) {
  D3D9::Manager manager;
  {
    LogCapture log;
    EXPECT_EQ(manager.create(), nullptr);  // no device yet
    EXPECT_TRUE(log.messages().empty());
  }
  EXPECT_NE(D3D9::deviceWindow(), nullptr);
  // Index -1 ends on adapter 0 just as 0 does. The second pass logs a creation again, so
  // ensureDevice makes a new device even when one is already held.
  for (int adapter : {0, -1}) {
    LogCapture log;
    ASSERT_TRUE(manager.ensureDevice(nullptr, adapter)) << adapter;
    EXPECT_EQ(log.containing("d3d9 adapter: 0, vendor: ").size(), 1u) << adapter;
    EXPECT_EQ(log.containing("IDirect3DDevice9Ex is created").size(), 1u) << adapter;
  }
  ComPtr<IDirect3DDevice9Ex> ex;
  EXPECT_EQ(manager.device()->QueryInterface(IID_PPV_ARGS(&ex)), S_OK);
  ex.Reset();
  ComPtr<IDirect3DDeviceManager9> mgr = adoptReference(manager.create());
  ASSERT_TRUE(mgr);
  EXPECT_EQ(referencesOf(mgr.Get()), 2u);  // ours and the manager's
  HANDLE handle = nullptr;
  ASSERT_EQ(mgr->OpenDeviceHandle(&handle), S_OK);
  ComPtr<IDirect3DDevice9> locked;
  EXPECT_EQ(mgr->LockDevice(handle, locked.GetAddressOf(), TRUE), S_OK);
  EXPECT_EQ(locked.Get(), manager.device());
  mgr->UnlockDevice(handle, FALSE);
  locked.Reset();
  mgr->CloseDeviceHandle(handle);
}

TEST(D3D9Manager, VendorTextsMatchInEitherCase) {
  ComPtr<IDirect3D9Ex> d3d9 = adoptReference(D3D9::createD3D9());
  ASSERT_TRUE(d3d9);
  const ULONG before = referencesOf(d3d9.Get());
  D3DADAPTER_IDENTIFIER9 id{};
  ASSERT_EQ(d3d9->GetAdapterIdentifier(0, 0, &id), S_OK);
  struct Case {
    const char* vendor;
    bool failureLine;
  };
  // Wine's one adapter is NVIDIA's; adapter 1 does not exist, so a text that matches nothing ends there.
  const Case cases[] = {{nullptr, false}, {"", false}, {"nvidia", false}, {"NVIDIA", false}, {"NviDia", false},
                        {"no such vendor", true}};
  // The expected log counts hold only if "nvidia" matches adapter 0, hence the skip on other
  // hardware.
  if (id.VendorId != 0x10de) GTEST_SKIP() << "adapter 0 is not NVIDIA's here";
  for (const Case& c : cases) {
    const std::string name = c.vendor ? c.vendor : "<null>";
    LogCapture log;
    // VendorIndex consumes a reference, so each pass adds one first; the closing comparison with
    // the count taken at the start would show a leak or an extra release.
    d3d9->AddRef();
    EXPECT_EQ(D3D9::VendorIndex(d3d9.Get(), c.vendor), 0) << name;
    EXPECT_EQ(log.containing("VendorIndex: ").size(), c.failureLine ? 1u : 0u) << name;
  }
  EXPECT_EQ(referencesOf(d3d9.Get()), before);
}

TEST(D3D9Manager, ManagerWithVendorTextAndReplacedDevice) {
  D3D9::Manager manager;
  // The vendor text wins over the index: "nvidia" leads to adapter 0, so the out-of-range 5 does
  // no harm.
  ASSERT_TRUE(manager.ensureDevice("nvidia", 5));
  IDirect3DDevice9* first = manager.device();
  ComPtr<IDirect3DDeviceManager9> a = adoptReference(manager.create());
  ASSERT_TRUE(manager.ensureDevice(nullptr, 0));
  // The old pointer is compared here and not dereferenced, since the manager has already moved on
  // to another device.
  EXPECT_NE(manager.device(), first);
  ComPtr<IDirect3DDeviceManager9> b = adoptReference(manager.create());
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.Get(), b.Get());
  EXPECT_EQ(referencesOf(a.Get()), 1u);  // the manager dropped its reference to the old one
  // Adapter 3 does not exist: no device, the old one is gone.
  LogCapture log;
  EXPECT_FALSE(manager.ensureDevice(nullptr, 3));
  EXPECT_EQ(log.containing("CreateDevice: ").size(), 1u);
  EXPECT_EQ(manager.create(), nullptr);
}

// Drops the HRESULT and returns null when creation fails, so callers must test the result before
// using it.
ComPtr<IDirect3DSurface9> surface(IDirect3DDevice9* device, UINT w, UINT h, D3DFORMAT format) {
  ComPtr<IDirect3DSurface9> s;
  device->CreateOffscreenPlainSurface(w, h, format, D3DPOOL_DEFAULT, s.GetAddressOf(), nullptr);
  return s;
}

TEST(D3D9ResourceSync, LockCopiesAtMostSixteenBySixteen) {
  D3D9::Manager manager;
  ASSERT_TRUE(manager.ensureDevice(nullptr, 0));
  IDirect3DDevice9* device = manager.device();
  // Taken after ensureDevice, so the manager's own references are part of the baseline.
  const ULONG before = referencesOf(device);
  {
    D3D9ResourceSync sync;
    EXPECT_FALSE(sync.wait(nullptr));  // no device
    device->AddRef();
    sync.setDevice(device);
    device->AddRef();
    sync.setDevice(device);  // the same device: the reference is given back
    EXPECT_EQ(referencesOf(device), before + 1);
    struct Case {
      UINT w, h;
      LONG right, bottom;
    };
    // Each side of the copied rectangle is the smaller of 16 and the surface's side: 1920x1080
    // gives 16x16, while 16x4 stays 16x4.
    for (const Case c : {Case{1920, 1080, 16, 16}, Case{8, 8, 8, 8}, Case{16, 4, 16, 4}}) {
      ComPtr<IDirect3DSurface9> s = surface(device, c.w, c.h, D3DFMT_X8R8G8B8);
      ASSERT_TRUE(s);
      LogCapture log;
      EXPECT_TRUE(sync.waitByLock(s.Get())) << c.w << "x" << c.h;
      EXPECT_EQ(sync.lastRect().left, 0);
      EXPECT_EQ(sync.lastRect().top, 0);
      EXPECT_EQ(sync.lastRect().right, c.right) << c.w << "x" << c.h;
      EXPECT_EQ(sync.lastRect().bottom, c.bottom) << c.w << "x" << c.h;
      EXPECT_TRUE(log.containing("waitByLock").empty());
    }
    EXPECT_TRUE(sync.waitByQuery());
    EXPECT_TRUE(sync.waitByQuery());
  }
  // The sync has left its scope by now, so whatever it held of the device must be back.
  EXPECT_EQ(referencesOf(device), before);
}

TEST(D3D9ResourceSync, SurfacesWithoutALockableStageTakeTheQuery) {
  D3D9::Manager manager;
  ASSERT_TRUE(manager.ensureDevice(nullptr, 0));
  ComPtr<IDirect3DSurface9> nv12 =
      surface(manager.device(), 64, 32, static_cast<D3DFORMAT>(MAKEFOURCC('N', 'V', '1', '2')));
  if (!nv12) GTEST_SKIP() << "no NV12 surfaces here";
  D3D9ResourceSync sync;
  manager.device()->AddRef();
  sync.setDevice(manager.device());
  LogCapture log;
  EXPECT_TRUE(sync.wait(nv12.Get()));
  // One failed lock line together with a true result shows that wait went on to the query.
  EXPECT_EQ(log.containing("waitByLock: ").size(), 1u) << (log.messages().empty() ? "" : log.messages()[0].second);
}

}  // namespace
}  // namespace zel
