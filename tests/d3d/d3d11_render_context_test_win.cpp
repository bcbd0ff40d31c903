// The Direct3D 11 render context on a Win32 window and the Direct3D 11 GPU timer, under the system's
// Direct3D.
#include <gtest/gtest.h>

#include <memory>

#include "d3d/d3d11_device.h"
#include "d3d/d3d11_render_context.h"
#include "d3d/load_hooks.h"
#include "render/surface/render_context_creators.h"
#include "render/surface/win32_surface.h"
#include "support/log_capture.h"
#include "tests/d3d/test_window_win.h"

namespace zel {
namespace {

using namespace zel::d3d;

class D3D11ContextWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(test_.window, nullptr);
    ShowWindow(window_, SW_SHOWNOACTIVATE);
  }

  test::TestWindow test_;
  HWND& window_ = test_.window;
  std::unique_ptr<XRS::Win32Surface>& surface_ = test_.surface;
};

TEST_F(D3D11ContextWindow, TheCreatorsContextPresentsAndResizes) {
  installD3DRenderContextCreators();
  const XRS::RenderContextCreator create = XRS::renderContextCreator(abi::RenderAPI::D3D11);
  ASSERT_TRUE(create);
  abi::D3D11RenderAPI options;
  std::unique_ptr<XRS::RenderContext> made(create(surface_.get(), &options));
  if (!made) GTEST_SKIP() << "no Direct3D 11 device";
  auto* context = dynamic_cast<D3D11Context*>(made.get());
  ASSERT_NE(context, nullptr);
  ASSERT_NE(context->swapChain(), nullptr);
  EXPECT_EQ(context->renderTargetView(), nullptr);  // made by the first resize
  {
    test::LogCapture log;
    context->resize(1280, 720);
    EXPECT_EQ(log.containing("IDXGISwapChain Width: 1280, Height: 720").size(), 1u);
  }
  ASSERT_NE(context->renderTargetView(), nullptr);
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(context->begin());
    const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    context->immediateContext()->ClearRenderTargetView(
        static_cast<ID3D11RenderTargetView*>(context->renderTargetView()), colour);
    int pending = 7;
    ASSERT_TRUE(context->end(&pending));
    EXPECT_EQ(pending, 0);
  }
  EXPECT_TRUE(context->end(nullptr));  // presents without writing
  // A surface that is no window makes no context.
  XRS::PlatformSurface plain(1);
  plain.setNativeHandle(window_);
  EXPECT_EQ(create(&plain, &options), nullptr);
}

TEST(D3D11Timer, MeasuresAfterADrawAndNothingWithoutQueries) {
  ComPtr<ID3D11Device> device = createD3D11Device(nullptr, 0, 0xb000, 0);
  if (!device) GTEST_SKIP() << "no Direct3D 11 device";
  ComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(&context);
  D3D11Timer timer(context.Get());
  timer.begin();
  EXPECT_EQ(timer.stop(), 0u);  // no earlier pair
  D3D11_TEXTURE2D_DESC desc = {256, 256, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                               D3D11_BIND_RENDER_TARGET, 0, 0};
  ComPtr<ID3D11Texture2D> texture;
  ASSERT_TRUE(SUCCEEDED(device->CreateTexture2D(&desc, nullptr, &texture)));
  ComPtr<ID3D11RenderTargetView> view;
  ASSERT_TRUE(SUCCEEDED(device->CreateRenderTargetView(texture.Get(), nullptr, &view)));
  // The measurement of a pair arrives at a later begin once the GPU finished it: try a bounded number
  // of frames, each flushed and finished by a blocking event query.
  uint64_t measured = 0;
  for (int frame = 0; frame < 50 && measured == 0; ++frame) {
    timer.begin();
    const float colour[4] = {1, 0, 0, 1};
    for (int i = 0; i < 20; ++i) context->ClearRenderTargetView(view.Get(), colour);
    measured = timer.stop();
    D3D11_QUERY_DESC eventDesc = {D3D11_QUERY_EVENT, 0};
    ComPtr<ID3D11Query> event;
    ASSERT_TRUE(SUCCEEDED(device->CreateQuery(&eventDesc, &event)));
    context->End(event.Get());
    BOOL done = FALSE;
    while (context->GetData(event.Get(), &done, sizeof done, 0) == S_FALSE) {
    }
  }
  EXPECT_GT(measured, 0u);

  D3D11Timer none(nullptr);
  none.begin();
  EXPECT_EQ(none.stop(), 0u);
}

}  // namespace
}  // namespace zel
