// The C frame table's Direct3D 11 entries on a real (Wine) device: a texture imported with fromDX11 becomes
// a frame over the "D3D11" pool, and getDX11 gives the same texture back; a null texture is refused.
#include <gtest/gtest.h>

#include <d3d11.h>
#include <wrl/client.h>

#include "support/log_capture.h"
#include "zel/c_frame.h"

namespace zel {
namespace {

using Microsoft::WRL::ComPtr;

TEST(CFrameDX11, AnImportedTextureBecomesAFrameAndComesBack) {
  ComPtr<ID3D11Device> device;
  if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                               &device, nullptr, nullptr)))
    GTEST_SKIP() << "no Direct3D 11 device";
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = 64;
  desc.Height = 32;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  ComPtr<ID3D11Texture2D> texture;
  ASSERT_TRUE(SUCCEEDED(device->CreateTexture2D(&desc, nullptr, &texture)));

  zelVideoFrameAPI* video = zelVideoFrameAPI_new(0, 0, -1);
  ASSERT_NE(video, nullptr);
  zelVideoBufferPool pool = nullptr;
  zelDX11Resource in{};
  test::LogCapture log;
  EXPECT_FALSE(video->fromDX11(video->object, &pool, &in, 64, 32)) << "no texture";
  in.resource = texture.Get();
  ASSERT_TRUE(video->fromDX11(video->object, &pool, &in, 64, 32));
  EXPECT_EQ(video->width(video->object, 0), 64);
  EXPECT_EQ(video->height(video->object, 0), 32);

  zelDX11Resource out{};
  EXPECT_FALSE(video->getDX11(video->object, nullptr, device.Get()));
  ASSERT_TRUE(video->getDX11(video->object, &out, device.Get()));
  EXPECT_EQ(out.resource, static_cast<void*>(texture.Get()));
  EXPECT_EQ(out.subresource, 0);
  zelVideoFrameAPI_delete(&video);
  zelVideoBufferPoolFree(&pool);
}

}  // namespace
}  // namespace zel
