// The input paths of D3D11::Texture that Wine cannot take (shared handles that open, producers with
// fences), on the stand-ins of fence_fakes.h.

#include <windows.h>
#include <d3d11_4.h>

#include <gtest/gtest.h>

#include <vector>

#include "core/config.h"
#include "d3d/d3d11_texture.h"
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
// device: under the keyed mutex (key 0) when D3D11_SYNC_KMT is on, else followed by a fence wait queued
// on the renderer's context.
TEST(D3D11TextureFakes, CopiesRunUnderTheKeyedMutexOrAreFollowedByAFenceWait) {
  struct Case {
    bool kmt;
    UINT madeMisc;
    const char* line;
  };
  const bool kmtBefore = globalConfig().d3d11SyncKmt.load();
  for (const Case c : {Case{true, D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX, "copy input texture w/ kmt"},
                       Case{false, D3D11_RESOURCE_MISC_SHARED, "copy input texture w/o kmt"}}) {
    globalConfig().d3d11SyncKmt = c.kmt;
    FakeDevice5 renderer, decoder;
    FakeTexture2D input(&decoder, decoderDesc(0));
    D3D11_TEXTURE2D_DESC own = decoderDesc(c.madeMisc);
    own.ArraySize = 1;
    own.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    test::FakeSharedTexture2D made(&renderer, own);
    test::FakeSharedTexture2D openedOnDecoder(&decoder, own);
    renderer.madeTexture = static_cast<ID3D11Texture2D*>(&made);
    decoder.openedTexture = static_cast<ID3D11Texture2D*>(&openedOnDecoder);
    {
      D3D11::Texture t;
      t.set(renderer.get());
      LogCapture log;
      ASSERT_TRUE(t.ensureOnDevice(&input)) << c.line;
      EXPECT_TRUE(t.copies());
      EXPECT_EQ(log.containing(c.line).size(), 1u);
      ASSERT_EQ(renderer.made.size(), 1u);
      EXPECT_EQ(renderer.made[0].MiscFlags, c.madeMisc) << c.line;
      EXPECT_EQ(renderer.made[0].ArraySize, 1u);
      EXPECT_EQ(renderer.made[0].BindFlags, static_cast<UINT>(D3D11_BIND_SHADER_RESOURCE));
      EXPECT_EQ(t.keyedMutex() != nullptr, c.kmt);
      ASSERT_TRUE(t.from(&input, 3)) << c.line;
      ASSERT_TRUE(t.from(&input, 1)) << c.line;
      const std::vector<UINT64> keys = c.kmt ? std::vector<UINT64>{0, 0} : std::vector<UINT64>{};
      EXPECT_EQ(openedOnDecoder.mutex.acquired, keys) << c.line;
      EXPECT_EQ(openedOnDecoder.mutex.released, keys) << c.line;
      EXPECT_EQ(renderer.context.waits.size(), c.kmt ? 0u : 2u) << c.line;
      EXPECT_EQ(decoder.context.signals.size(), c.kmt ? 0u : 2u) << c.line;
    }
    for (FakeDevice5* d : {&renderer, &decoder}) {
      EXPECT_EQ(d->references(), 0) << c.line;
      EXPECT_EQ(d->context.references(), 0) << c.line;
    }
    EXPECT_EQ(made.references(), 0) << c.line;
    EXPECT_EQ(openedOnDecoder.references(), 0) << c.line;
    EXPECT_EQ(openedOnDecoder.mutex.references(), 0) << c.line;
  }
  globalConfig().d3d11SyncKmt = kmtBefore;
}

}  // namespace
}  // namespace zel
