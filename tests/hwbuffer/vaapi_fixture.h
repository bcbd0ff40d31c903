// The VA-API tests' fixture: child runs with the tests' driver in the environment, and a pool that opened
// its display with surfaces on it. Every case with the driver runs in a child: libva's driver choice and
// the pool's environment switches are fixed per process, and the shared display is process-wide.
//
// Threads: the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hwbuffer/vaapi_buffer_pool.h"
#include "support/child_process.h"
#include "support/fake_va.h"
#include "support/va_surfaces.h"
#include "zel/native_video_buffer.h"

namespace zel::test {

constexpr unsigned kWidth = 64, kHeight = 32;

// Runs child test name with the driver in its environment; skipped where the driver cannot run. On
// Windows the driver sits in the stand-in va.dll beside the test programs.
inline void runWithFakeDriver(const std::string& name, std::vector<EnvSetting> extra = {}) {
  std::string why;
  const std::string dir = fakeVaDriverDirectory(&why);
  if (dir.empty()) GTEST_SKIP() << why;
  const ChildResult r = runTestInChild("VaapiChild.DISABLED_" + name, fakeVaEnvironment(dir, std::move(extra)));
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // The parent checked that the driver runs here: a child that skipped did not find it.
  EXPECT_FALSE(childSkipped(r)) << r.output;
}

// A pool that opened the fake driver's display, with surfaces on it.
struct Opened {
  std::shared_ptr<va::VAAPIBufferPool> pool = std::make_shared<va::VAAPIBufferPool>();
  void* display = nullptr;
  std::vector<uint32_t> surfaces;

  explicit Opened(unsigned count = 2) {
    display = pool->nativeResource(nullptr);
    if (!display) return;
    surfaces.resize(count);
    if (!createVaSurfaces(display, kWidth, kHeight, surfaces.data(), count)) surfaces.clear();
  }
  bool ok() const { return display && !surfaces.empty(); }
  // What did not open, for a failed assertion.
  std::string why() const { return !display ? "the pool opened no display" : "no surfaces on the display"; }
  std::shared_ptr<abi::NativeVideoBuffer> buffer(size_t i) {
    return pool->getBuffer(reinterpret_cast<void*>(uintptr_t(surfaces[i])), nullptr);
  }
};

}  // namespace zel::test
