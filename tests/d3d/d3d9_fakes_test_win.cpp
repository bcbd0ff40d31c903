// The failure paths of the Direct3D 9 device and surface wait, on the stand-ins of d3d9_fakes.h: each
// failing call gives its tagged line and its fallback or failure value, and every reference taken is given
// back.

#include <windows.h>
#include <d3d9.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "d3d/d3d9_device.h"
#include "support/log_capture.h"
#include "tests/d3d/d3d9_fakes.h"

namespace zel {
namespace {

using test::FakeD3D9Ex;
using test::FakeDevice9;
using test::FakeQuery9;
using test::FakeSurface9;
using test::LogCapture;

// Drives device creation, vendor lookup and the surface wait through scripted failures that a real
// runtime would not give on demand. Each case builds a fresh Objects, changes one or two answers,
// makes the call and compares the result, the log lines and the calls the fakes recorded. Callers
// add a reference before handing over a fake, because createDevice, VendorIndex and setDevice each
// consume one. A case ends by checking that all counts are back at zero, which for the wait tests
// must come after the sync is destroyed.
constexpr DWORD kBehaviour = 0x46;  // hardware vertex processing, multithreaded, FPU preserved

// A complete set of fakes wired so that each call succeeds; a case then breaks what it needs. The
// fakes point at one another inside the same object, so a copy would still refer to the original's
// members.
struct Objects {
  FakeD3D9Ex d3d9;
  FakeDevice9 device;
  FakeSurface9 stage{D3DFMT_X8R8G8B8, 16, 16};
  FakeQuery9 query;
  FakeSurface9 surface{D3DFMT_X8R8G8B8, 1920, 1080};
  Objects() {
    d3d9.deviceEx = &device;
    // Both creation paths hand out the same fake, so one reference count covers the Ex and the
    // plain route.
    d3d9.device = &device;
    device.stage = &stage;
    device.query = &query;
    stage.lockResult = S_OK;
  }
  // The fakes start at zero because the test owns them without holding a reference. A positive
  // count here means a leak, a negative one a release too many.
  void expectNothingHeld(const std::string& name) const {
    EXPECT_EQ(d3d9.references(), 0) << name;
    EXPECT_EQ(device.references(), 0) << name;
    EXPECT_EQ(stage.references(), 0) << name;
    EXPECT_EQ(query.references(), 0) << name;
    EXPECT_EQ(surface.references(), 0) << name;
  }
};

TEST(D3D9Fakes, DeviceCreationFailuresAreLoggedAndFallBack) {
  struct Case {
    const char* name;
    std::function<void(Objects&)> arrange;
    std::vector<std::string> lines;  // each logged once, and no other failure line
    bool device;
    // How often CreateDeviceEx and CreateDevice must be reached. A refused Ex call gives 1 and 1,
    // a missing Ex interface 0 and 1, and a failed identifier 0 and 0, because creation stops
    // before either.
    size_t exCalls, plainCalls;
  };
  const Case cases[] = {
      {"Ex device", [](Objects&) {}, {}, true, 1, 0},
      {"Ex refused, plain device", [](Objects& o) { o.d3d9.deviceEx = nullptr; },
       {"d3d9ex->CreateDeviceEx(index, D3DDEVTYPE_HAL, window, 0x46, &params, nullptr, &device) ERROR@"}, true, 1, 1},
      {"no Ex interface", [](Objects& o) { o.d3d9.answersEx = false; }, {}, true, 0, 1},
      {"both refused",
       [](Objects& o) {
         o.d3d9.deviceEx = nullptr;
         o.d3d9.device = nullptr;
       },
       {"d3d9ex->CreateDeviceEx(", "d3d9->CreateDevice(index, D3DDEVTYPE_HAL, window, 0x46, &params, &device) ERROR@"},
       false, 1, 1},
      {"no identifier", [](Objects& o) { o.d3d9.identifierResult = D3DERR_INVALIDCALL; },
       {"d3d9->GetAdapterIdentifier(index, 0, &id) ERROR@"}, false, 0, 0},
  };
  for (const Case& c : cases) {
    // Made anew for each case, since the fakes accumulate flags, windows and counts.
    Objects o;
    c.arrange(o);
    LogCapture log;
    o.d3d9.AddRef();  // createDevice consumes one
    IDirect3DDevice9* device = D3D9::createDevice(o.d3d9.get(), -1);
    EXPECT_EQ(device != nullptr, c.device) << c.name;
    if (device) {
      EXPECT_EQ(device, o.device.get()) << c.name;
      device->Release();
    }
    // Comparing whole vectors checks the number of calls and their flags together: one expected
    // call is {0x46}, none is an empty vector.
    EXPECT_EQ(o.d3d9.exFlags, std::vector<DWORD>(c.exCalls, kBehaviour)) << c.name;
    EXPECT_EQ(o.d3d9.flags, std::vector<DWORD>(c.plainCalls, kBehaviour)) << c.name;
    for (HWND w : o.d3d9.windows) EXPECT_EQ(w, D3D9::deviceWindow()) << c.name;
    for (const std::string& line : c.lines) EXPECT_EQ(log.containing(line).size(), 1u) << c.name << ": " << line;
    // The total of failure lines must equal the listed ones, so an unexpected extra failure breaks
    // the case too.
    EXPECT_EQ(log.containing("ERROR@").size(), c.lines.size()) << c.name;
    EXPECT_EQ(log.containing("CreateDevice: (0X").size(), c.lines.size()) << c.name;  // the tag
    o.expectNothingHeld(c.name);
  }
}

// All four cases return 0, so the log is what tells them apart. The null text gives no line even
// though the identifier call is set to fail, which shows that the adapter is not asked at all
// then.
TEST(D3D9Fakes, VendorIndexOfAFailingIdentifierIsZeroWithItsLine) {
  struct Case {
    const char* name;
    HRESULT identifier;
    const char* vendor;
    size_t lines;
  };
  const Case cases[] = {{"match", S_OK, "fake", 0}, {"no match", S_OK, "nvidia", 0},
                        {"identifier fails", D3DERR_INVALIDCALL, "fake", 1}, {"null text", D3DERR_INVALIDCALL, nullptr, 0}};
  for (const Case& c : cases) {
    Objects o;
    o.d3d9.identifierResult = c.identifier;
    LogCapture log;
    o.d3d9.AddRef();  // VendorIndex consumes one
    EXPECT_EQ(D3D9::VendorIndex(reinterpret_cast<IDirect3D9*>(o.d3d9.get()), c.vendor), 0) << c.name;
    EXPECT_EQ(log.containing("d3d9->GetAdapterIdentifier(i, 0, &id) ERROR@").size(), c.lines) << c.name;
    EXPECT_EQ(log.containing("VendorIndex: (0X").size(), c.lines) << c.name;
    o.expectNothingHeld(c.name);
  }
}

// Every step of the surface wait that can fail: its line under "waitByLock" or "waitByQuery", and what
// wait (the lock, then the query) answers.
TEST(D3D9Fakes, SurfaceWaitFailuresAreLoggedAndFallBack) {
  struct Case {
    const char* name;
    std::function<void(Objects&)> arrange;
    const char* line;  // null: no failure line
    // What waitByLock and wait must answer. They differ in each failing case, because wait can
    // still succeed through the query.
    bool locked, waited;
    // Issues counted after both calls: waitByLock alone issues none, so a 1 comes from the
    // fallback inside wait.
    int queryIssues;
  };
  const Case cases[] = {
      {"locked", [](Objects&) {}, nullptr, true, true, 0},
      {"no description", [](Objects& o) { o.surface.descResult = D3DERR_INVALIDCALL; },
       "surface->GetDesc(&desc) ERROR@", false, true, 1},
      {"no stage", [](Objects& o) { o.device.stage = nullptr; },
       "dev_->CreateRenderTarget(16, 16, desc.Format, D3DMULTISAMPLE_NONE, 0, TRUE, &stage_, nullptr) ERROR@", false,
       true, 1},
      {"copy refused", [](Objects& o) { o.device.stretchResult = D3DERR_INVALIDCALL; },
       "dev_->StretchRect(surface, &rect, stage_, &rect, D3DTEXF_NONE) ERROR@", false, true, 1},
      {"lock refused", [](Objects& o) { o.stage.lockResult = D3DERR_WASSTILLDRAWING; },
       "stage_->LockRect(&locked, nullptr, D3DLOCK_READONLY) ERROR@", false, true, 1},
  };
  for (const Case& c : cases) {
    Objects o;
    c.arrange(o);
    {
      // The inner scope destroys the sync before the counts are checked, since it keeps the device
      // and may keep the stage and query as well.
      D3D9ResourceSync sync;
      o.device.AddRef();  // setDevice consumes one
      sync.setDevice(o.device.get());
      LogCapture log;
      EXPECT_EQ(sync.waitByLock(&o.surface), c.locked) << c.name;
      // Checked before wait is called, because wait tries the lock again and would log the same
      // failure a second time.
      EXPECT_EQ(log.containing("waitByLock: (0X").size(), c.line ? 1u : 0u) << c.name;
      if (c.line) {
        EXPECT_EQ(log.containing(c.line).size(), 1u) << c.name;
      }
      if (c.locked) {
        // The successful lock must be paired with exactly one unlock, and the 1920x1080 surface
        // must have been copied as a 16x16 corner.
        EXPECT_EQ(o.stage.unlocks, 1) << c.name;
        ASSERT_EQ(o.device.stretched.size(), 1u);
        EXPECT_EQ(o.device.stretched[0].right, 16);
        EXPECT_EQ(o.device.stretched[0].bottom, 16);
      }
      EXPECT_EQ(sync.wait(&o.surface), c.waited) << c.name;
      EXPECT_EQ(o.query.issues, c.queryIssues) << c.name;
    }
    o.expectNothingHeld(c.name);
  }
}

// With neither a stage nor a query to hand out, both routes fail: wait logs one line for the lock,
// one for the query, and answers false.
TEST(D3D9Fakes, AQueryThatCannotBeMadeFailsTheWait) {
  Objects o;
  o.device.stage = nullptr;
  o.device.query = nullptr;
  {
    D3D9ResourceSync sync;
    o.device.AddRef();
    sync.setDevice(o.device.get());
    LogCapture log;
    EXPECT_FALSE(sync.wait(&o.surface));
    EXPECT_EQ(log.containing("dev_->CreateQuery(D3DQUERYTYPE_EVENT, &query_) ERROR@").size(), 1u);
    EXPECT_EQ(log.containing("waitByQuery: (0X").size(), 1u);
    EXPECT_EQ(log.containing("waitByLock: (0X").size(), 1u);
  }
  o.expectNothingHeld("no query");
}

}  // namespace
}  // namespace zel
