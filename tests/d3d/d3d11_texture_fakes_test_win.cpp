// The input paths of D3D11::Texture that Wine cannot take (shared handles that open, producers with
// fences), on the stand-ins of fence_fakes.h.

#include <windows.h>
#include <d3d11_4.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/config.h"
#include "d3d/d3d11_texture.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "tests/d3d/fence_fakes.h"
#include "tests/d3d/wine_d3d.h"

namespace zel {
namespace {

using test::FakeDevice5;
using test::FakeTexture2D;
using test::LogCapture;

// A decoder's shared nv12 texture array on a device with fences is opened on the renderer's device, with
// no copy and no CPU wait; the views select the frame's slice.
TEST(D3D11TextureFakes, ASharedArrayOfAFencedDeviceIsOpenedAndSliced) {
  FakeDevice5 renderer, decoder;
  const D3D11_TEXTURE2D_DESC d =
      test::textureDesc(64, 32, 4, DXGI_FORMAT_NV12, D3D11_BIND_SHADER_RESOURCE, D3D11_RESOURCE_MISC_SHARED);
  test::FakeSharedTexture2D input(&decoder, d);
  FakeTexture2D opened(&renderer, d);
  renderer.openedTexture = static_cast<ID3D11Texture2D*>(&opened);
  {
    D3D11::Texture t;
    t.set(renderer.get());
    LogCapture log;
    ASSERT_TRUE(t.ensureOnDevice(&input));
    EXPECT_FALSE(t.copies());
    EXPECT_EQ(log.containing("same device: 0. no copy, share from input texture").size(), 1u);
    ASSERT_TRUE(t.from(&input, 2));
    EXPECT_EQ(t.texture2D(), static_cast<ID3D11Texture2D*>(&opened));
    EXPECT_EQ(renderer.openedHandles, (std::vector<HANDLE>{reinterpret_cast<HANDLE>(0x5a4e)}));
    ASSERT_EQ(renderer.views.size(), 2u);
    EXPECT_EQ(renderer.views[0].Format, DXGI_FORMAT_R8_UNORM);
    EXPECT_EQ(renderer.views[1].Format, DXGI_FORMAT_R8G8_UNORM);
    for (const auto& v : renderer.views) {
      EXPECT_EQ(v.ViewDimension, D3D11_SRV_DIMENSION_TEXTURE2DARRAY);
      EXPECT_EQ(v.Texture2DArray.FirstArraySlice, 2u);
      EXPECT_EQ(v.Texture2DArray.ArraySize, 1u);
    }
    EXPECT_TRUE(log.containing("d3d11 sync by").empty());  // the fenced producer needs no CPU wait
  }
  EXPECT_EQ(opened.references(), 0);
  EXPECT_EQ(input.references(), 0);
  EXPECT_EQ(input.resource.references(), 0);
  EXPECT_EQ(renderer.references(), 0);
  EXPECT_EQ(decoder.references(), 0);
}

// Not sampleable: always copied.
D3D11_TEXTURE2D_DESC decoderDesc(UINT misc) {
  return test::textureDesc(64, 32, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_DECODER, misc);
}

// An unsampleable input of another device is copied into a texture of the renderer's own, on the input's
// device: under the keyed mutex (key 0) when D3D11_SYNC_KMT is on (a device refusing the keyed mutex gets
// a plainly shared texture), else followed by a fence wait queued on the renderer's context, or by a CPU
// wait for the decoder's fence when the CPU-wait flag is set.
TEST(D3D11TextureFakes, CopiesRunUnderTheKeyedMutexOrAreFollowedByAFenceWait) {
  struct Case {
    const char* name;
    bool kmt;
    UINT refused;  // misc flags the renderer's device refuses
    bool cpuWait;
    std::vector<UINT> askedMisc;
    const char* line;
    size_t gpuWaits;
    int cpuWaits;
  };
  constexpr UINT km = D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX, shared = D3D11_RESOURCE_MISC_SHARED;
  const Case cases[] = {
      {"keyed mutex", true, 0, false, {km}, "copy input texture w/ kmt", 0, 0},
      {"keyed mutex refused", true, km, false, {km, shared}, "copy input texture w/ kmt", 2, 0},
      {"fence", false, 0, false, {shared}, "copy input texture w/o kmt", 2, 0},
      {"cpu wait", false, 0, true, {shared}, "copy input texture w/o kmt", 0, 2},
  };
  const bool kmtBefore = globalConfig().d3d11SyncKmt.load();
  for (const Case& c : cases) {
    globalConfig().d3d11SyncKmt = c.kmt;
    FakeDevice5 renderer, decoder;
    renderer.refusedMisc = c.refused;
    FakeTexture2D input(&decoder, decoderDesc(0));
    const UINT madeMisc = c.askedMisc.back();
    D3D11_TEXTURE2D_DESC own = decoderDesc(madeMisc);
    own.ArraySize = 1;
    own.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    test::FakeSharedTexture2D made(&renderer, own);
    test::FakeSharedTexture2D openedOnDecoder(&decoder, own);
    FakeTexture2D syncTexture(&decoder, test::textureDesc(16, 16, 1, DXGI_FORMAT_R8G8B8A8_UNORM, 0));
    renderer.madeTexture = static_cast<ID3D11Texture2D*>(&made);
    decoder.openedTexture = static_cast<ID3D11Texture2D*>(&openedOnDecoder);
    decoder.madeTexture = static_cast<ID3D11Texture2D*>(&syncTexture);
    {
      D3D11::Texture t;
      t.set(renderer.get());
      t.cpuWait = c.cpuWait;
      LogCapture log;
      ASSERT_TRUE(t.ensureOnDevice(&input)) << c.name;
      EXPECT_TRUE(t.copies());
      EXPECT_EQ(log.containing(c.line).size(), 1u) << c.name;
      std::vector<UINT> asked;
      for (const D3D11_TEXTURE2D_DESC& d : renderer.made) {
        asked.push_back(d.MiscFlags);
        EXPECT_EQ(d.ArraySize, 1u);
        EXPECT_EQ(d.BindFlags, static_cast<UINT>(D3D11_BIND_SHADER_RESOURCE));
      }
      EXPECT_EQ(asked, c.askedMisc) << c.name;
      EXPECT_EQ(t.keyedMutex() != nullptr, madeMisc == km) << c.name;
      ASSERT_TRUE(t.from(&input, 3)) << c.name;
      ASSERT_TRUE(t.from(&input, 1)) << c.name;
      const std::vector<UINT64> keys = madeMisc == km ? std::vector<UINT64>{0, 0} : std::vector<UINT64>{};
      EXPECT_EQ(openedOnDecoder.mutex.acquired, keys) << c.name;
      EXPECT_EQ(openedOnDecoder.mutex.released, keys) << c.name;
      EXPECT_EQ(decoder.context.regionCopies, 2) << c.name;
      EXPECT_EQ(renderer.context.waits.size(), c.gpuWaits) << c.name;
      EXPECT_EQ(decoder.context.signals.size(), madeMisc == km ? 0u : 2u) << c.name;
      test::FakeFence* fence = decoder.fence(0);
      EXPECT_EQ(fence ? fence->cpuWaits.load() : 0, c.cpuWaits) << c.name;
    }
    for (FakeDevice5* d : {&renderer, &decoder}) {
      EXPECT_EQ(d->references(), 0) << c.name;
      EXPECT_EQ(d->context.references(), 0) << c.name;
    }
    EXPECT_EQ(made.references(), 0) << c.name;
    EXPECT_EQ(openedOnDecoder.references(), 0) << c.name;
    EXPECT_EQ(openedOnDecoder.mutex.references(), 0) << c.name;
    EXPECT_EQ(syncTexture.references(), 0) << c.name;
  }
  globalConfig().d3d11SyncKmt = kmtBefore;
}

// An input shared through an NT handle: the handle is made for reading, opened with OpenSharedResource1
// and closed; a device that refuses it gets the input copied through host memory instead.
TEST(D3D11TextureFakes, NtHandleInputsOpenOrAreCopiedThroughTheHost) {
  struct Case {
    const char* name;
    bool opens;
  };
  for (const Case c : {Case{"opened", true}, Case{"refused", false}}) {
    FakeDevice5 renderer, decoder;
    const D3D11_TEXTURE2D_DESC d =
        test::textureDesc(64, 32, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE,
                          D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_NTHANDLE);
    test::FakeSharedTexture2D input(&decoder, d);
    FakeTexture2D opened(&renderer, d);
    FakeTexture2D stage(&decoder, d);
    FakeTexture2D uploaded(&renderer, test::textureDesc(64, 32, 1, DXGI_FORMAT_R8G8B8A8_UNORM, 0));
    std::vector<uint8_t> staged(32 * 256, 0x41);
    decoder.context.mapped = staged;
    decoder.context.mappedPitch = 256;
    decoder.madeTexture = static_cast<ID3D11Texture2D*>(&stage);
    renderer.madeTexture = static_cast<ID3D11Texture2D*>(&uploaded);
    if (c.opens) renderer.openedTexture = static_cast<ID3D11Texture2D*>(&opened);
    {
      D3D11::Texture t;
      t.set(renderer.get());
      LogCapture log;
      ASSERT_TRUE(t.ensureOnDevice(&input)) << c.name;
      EXPECT_FALSE(t.copies());
      ASSERT_TRUE(t.from(&input, 0)) << c.name;
      EXPECT_EQ(input.resource1.accesses, std::vector<DWORD>{0x80000000u}) << c.name;  // read access
      ASSERT_EQ(input.resource1.handles.size(), 1u);
      EXPECT_EQ(renderer.openedNtHandles, input.resource1.handles) << c.name;
      EXPECT_TRUE(renderer.openedHandles.empty()) << c.name;
      DWORD flags = 0;
      EXPECT_FALSE(GetHandleInformation(input.resource1.handles[0], &flags)) << c.name << ": handle left open";
      EXPECT_EQ(log.containing("dev1->OpenSharedResource1(handle, &texture)").size(), c.opens ? 0u : 1u) << c.name;
      if (c.opens) {
        EXPECT_EQ(t.texture2D(), static_cast<ID3D11Texture2D*>(&opened));
        EXPECT_EQ(decoder.context.regionCopies, 0);
      } else {
        EXPECT_EQ(t.texture2D(), static_cast<ID3D11Texture2D*>(&uploaded));
        EXPECT_EQ(decoder.context.regionCopies, 1);  // into the staging texture, read back
        EXPECT_EQ(decoder.context.maps, std::vector<D3D11_MAP>{D3D11_MAP_READ});
        ASSERT_EQ(renderer.made.size(), 1u);
        EXPECT_EQ(t.rowPitch, 256u);
      }
    }
    for (FakeDevice5* dev : {&renderer, &decoder}) EXPECT_EQ(dev->references(), 0) << c.name;
    for (auto* tex : {&opened, &stage, &uploaded}) EXPECT_EQ(tex->references(), 0) << c.name;
    EXPECT_EQ(input.resource1.references(), 0) << c.name;
  }
}

// Direct CPU writes and reads of a texture with CPU access, in a child whose policies apply to every
// device (GPU_OPTIMAL_UPLOAD=2, GPU_OPTIMAL_DOWNLOAD=2): a map without output and WriteToSubresource /
// ReadFromSubresource; a failing map takes UpdateSubresource or the staging read-back.
TEST(D3D11TextureFakesChild, DISABLED_CpuAccessWritesAndReadsDirectly) {
  constexpr UINT kAccess = D3D11_CPU_ACCESS_WRITE | D3D11_CPU_ACCESS_READ;
  struct Case {
    const char* name;
    int failingMaps;
    size_t writes;
    int updates, reads, regionCopies, unmaps;
  };
  const Case cases[] = {{"direct", 0, 1, 0, 1, 0, 2}, {"map refused", 1, 0, 1, 0, 1, 1}};
  for (const Case& c : cases) {
    FakeDevice5 device;
    D3D11_TEXTURE2D_DESC d = test::textureDesc(64, 4, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
    d.CPUAccessFlags = kAccess;
    FakeTexture2D texture(&device, d);
    device.madeTexture = static_cast<ID3D11Texture2D*>(&texture);
    std::vector<uint8_t> staged(4 * 512, 0x33);
    device.context.mapped = staged;
    device.context.mappedPitch = 512;
    {
      D3D11::Texture t;
      t.set(device.get());
      t.width = 64;
      t.height = 4;
      t.format = DXGI_FORMAT_R8G8B8A8_UNORM;
      ASSERT_TRUE(t.create(nullptr));
      ASSERT_EQ(device.made.size(), 1u);
      EXPECT_EQ(device.made[0].CPUAccessFlags, kAccess);
      std::vector<uint8_t> source(4 * 256, 0x77);
      LogCapture log;
      device.context.failingMaps = c.failingMaps;
      t.copyFromHost(device.context.get(), source.data(), 256);
      EXPECT_EQ(device.writes.size(), c.writes) << c.name;
      if (c.writes) {
        EXPECT_EQ(device.writes[0], std::make_pair(static_cast<const void*>(source.data()), 256u));
      }
      EXPECT_EQ(device.context.updates, c.updates) << c.name;
      EXPECT_EQ(log.containing("copyFromHost").size(), c.failingMaps ? 1u : 0u) << c.name;

      device.context.failingMaps = c.failingMaps;
      std::vector<uint8_t> back(4 * 256, 0);
      ASSERT_TRUE(t.copyToHost(back.data(), 256)) << c.name;
      EXPECT_EQ(device.reads, c.reads) << c.name;
      EXPECT_EQ(device.context.regionCopies, c.regionCopies) << c.name;
      const uint8_t expected = c.reads ? device.readByte : 0x33;
      EXPECT_EQ(std::count(back.begin(), back.end(), expected), static_cast<long>(back.size())) << c.name;
      EXPECT_EQ(log.containing("copyFrom").size(), c.failingMaps ? 2u : 0u) << c.name;  // with copyFromHost's
      if (c.regionCopies) {
        ASSERT_EQ(device.made.size(), 2u);
        EXPECT_EQ(device.made[1].Usage, D3D11_USAGE_STAGING);
        EXPECT_EQ(device.made[1].CPUAccessFlags, static_cast<UINT>(D3D11_CPU_ACCESS_READ));
        EXPECT_EQ(device.made[1].BindFlags, 0u);
      }
      EXPECT_EQ(device.context.unmaps, c.unmaps) << c.name;
    }
    EXPECT_EQ(device.references(), 0) << c.name;
    EXPECT_EQ(texture.references(), 0) << c.name;
  }
}

TEST(D3D11TextureFakes, CpuAccessWritesAndReadsDirectly) {
  const test::ChildResult r = test::runTestInChild(
      "D3D11TextureFakesChild.DISABLED_CpuAccessWritesAndReadsDirectly",
      {{"GPU_OPTIMAL_UPLOAD", "2"}, {"GPU_OPTIMAL_DOWNLOAD", "2"}, {"UMA_READ_WRITE", "", true}});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

}  // namespace
}  // namespace zel
