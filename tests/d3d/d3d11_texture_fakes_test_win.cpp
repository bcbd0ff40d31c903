// The input paths of D3D11::Texture that Wine cannot take (shared handles that open, producers with
// fences), on the stand-ins of fence_fakes.h.

#include <windows.h>
#include <d3d11_4.h>

#include <gtest/gtest.h>

#include <vector>

#include "d3d/d3d11_texture.h"
#include "support/log_capture.h"
#include "tests/d3d/fence_fakes.h"

namespace zel {
namespace {

using test::FakeDevice5;
using test::FakeTexture2D;
using test::LogCapture;

// A decoder's shared nv12 texture array on a device with fences is opened on the renderer's device, with
// no copy and no CPU wait; the views select the frame's slice.
TEST(D3D11TextureFakes, ASharedArrayOfAFencedDeviceIsOpenedAndSliced) {
  FakeDevice5 renderer, decoder;
  D3D11_TEXTURE2D_DESC d{};
  d.Width = 64;
  d.Height = 32;
  d.MipLevels = 1;
  d.ArraySize = 4;
  d.Format = DXGI_FORMAT_NV12;
  d.SampleDesc.Count = 1;
  d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  d.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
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

}  // namespace
}  // namespace zel
