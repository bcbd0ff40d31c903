// The DXGI swap chain of the own contexts on a Win32 window with a Direct3D 11 device under the system's DXGI.
#include <gtest/gtest.h>

#include <d3d11.h>
#include <d3d12.h>
#include <dxgi1_4.h>

#include <memory>

#include "core/platform/platform.h"
#include "d3d/d3d11_device.h"
#include "d3d/d3d12_device.h"
#include "d3d/dxgi_swap_chain.h"
#include "render/surface/win32_surface.h"
#include "support/log_capture.h"
#include "tests/d3d/test_window_win.h"

namespace zel {
namespace {

using namespace zel::d3d;

TEST(DXGISwapChainDescription, SizesBuffersAndSwapEffects) {
  struct Case {
    int width, height, buffers;
    SwapChainApi api;
    int os;
    UINT expectWidth, expectHeight, expectBuffers;
    DXGI_SWAP_EFFECT effect;
  };
  // Sizes are raised to at least 64 per axis, so 10x1000 becomes 64x1000. Direct3D 11 honours a
  // request for one buffer with the DISCARD effect; Direct3D 12 raises it to two, the least a flip
  // chain can have. Zero and negative counts become two, and OS version 6 gets FLIP_SEQUENTIAL
  // where 10 gets FLIP_DISCARD.
  const Case cases[] = {
      {0, 0, 0, SwapChainApi::D3D11, 10, 64, 64, 2, DXGI_SWAP_EFFECT_FLIP_DISCARD},
      {10, 1000, 1, SwapChainApi::D3D11, 10, 64, 1000, 1, DXGI_SWAP_EFFECT_DISCARD},
      {640, 480, 1, SwapChainApi::D3D12, 10, 640, 480, 2, DXGI_SWAP_EFFECT_FLIP_DISCARD},
      {640, 480, 3, SwapChainApi::D3D12, 10, 640, 480, 3, DXGI_SWAP_EFFECT_FLIP_DISCARD},
      {640, 480, 2, SwapChainApi::D3D11, 6, 640, 480, 2, DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL},
      {640, 480, -5, SwapChainApi::D3D11, 6, 640, 480, 2, DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL},
  };
  for (const Case& c : cases) {
    const DXGI_SWAP_CHAIN_DESC1 d =
        swapChainDescription(c.width, c.height, DXGI_FORMAT_R10G10B10A2_UNORM, c.buffers, c.api, c.os);
    EXPECT_EQ(d.Width, c.expectWidth);
    EXPECT_EQ(d.Height, c.expectHeight);
    EXPECT_EQ(d.BufferCount, c.expectBuffers) << c.buffers;
    EXPECT_EQ(d.SwapEffect, c.effect) << c.buffers;
    EXPECT_EQ(d.BufferUsage, 0x30u);
    EXPECT_EQ(d.Scaling, DXGI_SCALING_STRETCH);
    // The flip model does not accept multisampled back buffers, so the count has to stay at one.
    EXPECT_EQ(d.SampleDesc.Count, 1u);
  }
}

// A context's use of its swap chain: present every frame, report a pending format.
class Context final : public DXGISwapChain {
 public:
  Context() : DXGISwapChain(SwapChainApi::D3D11) {}
  bool begin() { return swapChain() != nullptr; }
  // The flag is written before present, so the caller gets it even when presenting fails.
  bool end(int* resizeNeeded) {
    *resizeNeeded = formatChanged();
    // Any success code counts as presented, including DXGI_STATUS_OCCLUDED, which DXGI may return
    // while the window is not visible.
    return SUCCEEDED(present());
  }
};

class DXGISwapChainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = createD3D11Device(nullptr, 0, 0xb000, 0);
    // Skipping in SetUp also keeps the test body from running, so a machine without the device
    // reports a skip, not a failure.
    if (!device_) GTEST_SKIP() << "no Direct3D 11 device";
    ComPtr<IDXGIDevice> dxgi;
    ASSERT_TRUE(SUCCEEDED(device_.As(&dxgi)));
    ASSERT_TRUE(SUCCEEDED(dxgi->GetAdapter(&adapter_)));
    ASSERT_NE(test_.window, nullptr);
  }

  ComPtr<ID3D11Device> device_;
  ComPtr<IDXGIAdapter> adapter_;
  test::TestWindow test_;
  // This reference and the next bind to members of test_, so test_ must stay declared before them.
  HWND& window_ = test_.window;
  std::unique_ptr<XRS::Win32Surface>& surface_ = test_.surface;
};

TEST_F(DXGISwapChainWindow, SwapChainsPresentAndResize) {
  struct Case {
    int requested;
    bool minimised;
    UINT buffers;
    DXGI_SWAP_EFFECT effect;
  };
  // Wine reports Windows 7 unless told otherwise: flip swap chains are sequential there.
  const DXGI_SWAP_EFFECT flip =
      platform::getOsVersion(nullptr, 2) >= 10 ? DXGI_SWAP_EFFECT_FLIP_DISCARD : DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
  // Zero asks for the default and gives a flip chain of two, one gives a single DISCARD buffer,
  // and the last row repeats the default on a minimised window.
  const Case cases[] = {
      {0, false, 2, flip},
      {1, false, 1, DXGI_SWAP_EFFECT_DISCARD},
      {0, true, 2, flip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    ShowWindow(window_, c.minimised ? SW_MINIMIZE : SW_SHOWNOACTIVATE);
    // Local to the row, so this context is gone before the next row creates a chain; DXGI allows a
    // window one flip chain at a time.
    Context context;
    ASSERT_TRUE(context.createSwapChain(surface_.get(), c.requested, adapter_.Get(), device_.Get()));
    DXGI_SWAP_CHAIN_DESC desc = {};
    ASSERT_TRUE(SUCCEEDED(context.swapChain()->GetDesc(&desc)));
    EXPECT_EQ(desc.BufferCount, c.buffers);
    EXPECT_EQ(desc.SwapEffect, c.effect);
    // A minimised window has an empty client area, so the minimum of 64 applies.
    if (c.minimised) {
      EXPECT_EQ(desc.BufferDesc.Width, 64u);
      EXPECT_EQ(desc.BufferDesc.Height, 64u);
    }
    EXPECT_FALSE(context.formatChanged());
    for (int i = 0; i < 100; ++i) {
      // Starts at 1 so that the 0 expected below can only come from end().
      int resize = 1;
      ASSERT_TRUE(context.begin());
      ASSERT_TRUE(context.end(&resize)) << i;
      EXPECT_EQ(resize, 0);
    }
    // ResizeBuffers fails while back buffer references are held; the test takes none. The size
    // does not follow the window, so the minimised row expects it too.
    ASSERT_TRUE(SUCCEEDED(context.resizeSwapChainBuffers(1280, 720)));
    ASSERT_TRUE(SUCCEEDED(context.swapChain()->GetDesc(&desc)));
    EXPECT_EQ(desc.BufferDesc.Width, 1280u);
    EXPECT_EQ(desc.BufferDesc.Height, 720u);
  }
}

TEST_F(DXGISwapChainWindow, HintWithoutSwapChain3FailsLogged) {
  Context context;
  ASSERT_TRUE(context.createSwapChain(surface_.get(), 0, adapter_.Get(), device_.Get()));
  abi::ColorSpace cs{abi::ColorSpace::Primary::BT709, abi::ColorSpace::Transfer::BT709,
                     abi::ColorSpace::Matrix::BT709, abi::ColorSpace::Range::Limited};
  // Starts out Limited, so Full at the end shows that hintOutput wrote its choice back.
  abi::ColorSpace chosen = cs;
  // Starts after the chain is created, so the counts below cover the hint and not the setup.
  test::LogCapture log;
  ComPtr<IUnknown> chain3;
  // Finds out which outcome to expect, since the interface depends on the system's DXGI.
  const bool has3 = SUCCEEDED(context.swapChain()->QueryInterface(__uuidof(IDXGISwapChain3), &chain3));
  const bool result = context.hintOutput(cs, {}, &chosen);
  EXPECT_EQ(log.containing("hint color space: BT709").size(), 1u);
  if (!has3) {
    EXPECT_FALSE(result);
    EXPECT_EQ(log.containing("IDXGISwapChain3").size(), 1u);  // the failed query, with its tag
  } else {
    EXPECT_TRUE(result);
    EXPECT_EQ(context.pendingFormat(), DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(chosen.range, abi::ColorSpace::Range::Full);
  }
}

TEST_F(DXGISwapChainWindow, UnsupportedSurfacesAndNullArgumentsFail) {
  Context context;
  // This surface carries a real window handle, so the refusal comes from the kind of surface and
  // not from a bad handle.
  XRS::PlatformSurface plain(1);
  plain.setNativeHandle(window_);
  test::LogCapture log;
  EXPECT_FALSE(context.createSwapChain(&plain, 0, adapter_.Get(), device_.Get()));
  EXPECT_EQ(log.containing("unsupported native surface").size(), 1u);
  EXPECT_FALSE(context.createSwapChain(nullptr, 0, adapter_.Get(), device_.Get()));
  EXPECT_FALSE(context.createSwapChain(surface_.get(), 0, nullptr, device_.Get()));
  EXPECT_EQ(context.swapChain(), nullptr);
  EXPECT_FALSE(context.begin());
}

// Direct3D 12 swap chains take the command queue; one requested buffer still gives a flip chain of two,
// and their IDXGISwapChain3 lets the standard-range hint run for real.
TEST(DXGISwapChainD3D12, OneBufferFlipsAndTheHintRewritesTheColourSpace) {
  ComPtr<ID3D12Device> device = createD3D12Device(nullptr, 0, 0xb000);
  if (!device) GTEST_SKIP() << "no Direct3D 12 device";
  D3D12_COMMAND_QUEUE_DESC queueDesc = {};
  // Direct3D 12 presents through a direct queue; a compute or copy queue cannot back a swap chain.
  queueDesc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
  ComPtr<ID3D12CommandQueue> queue;
  ASSERT_TRUE(SUCCEEDED(device->CreateCommandQueue(&queueDesc, IID_PPV_ARGS(&queue))));
  ComPtr<IDXGIFactory4> factory;
  ASSERT_TRUE(SUCCEEDED(CreateDXGIFactory1(IID_PPV_ARGS(&factory))));
  ComPtr<IDXGIAdapter> adapter;
  // A Direct3D 12 device offers no IDXGIDevice to ask, so its adapter is looked up by LUID.
  ASSERT_TRUE(SUCCEEDED(factory->EnumAdapterByLuid(device->GetAdapterLuid(), IID_PPV_ARGS(&adapter))));
  test::TestWindow window;
  ShowWindow(window.window, SW_SHOWNOACTIVATE);
  DXGISwapChain chain(SwapChainApi::D3D12);
  ASSERT_TRUE(chain.createSwapChain(window.surface.get(), 1, adapter.Get(), queue.Get()));
  DXGI_SWAP_CHAIN_DESC desc = {};
  ASSERT_TRUE(SUCCEEDED(chain.swapChain()->GetDesc(&desc)));
  EXPECT_EQ(desc.BufferCount, 2u);
  // Both flip effects pass, as the OS version decides between them.
  EXPECT_NE(desc.SwapEffect, DXGI_SWAP_EFFECT_DISCARD);
  EXPECT_TRUE(SUCCEEDED(chain.present()));

  using CS = abi::ColorSpace;
  const CS asked{CS::Primary::BT709, CS::Transfer::GAMMA22, CS::Matrix::BT709, CS::Range::Limited};
  CS chosen = asked;
  ASSERT_TRUE(chain.hintOutput(asked, {}, &chosen));
  EXPECT_EQ(chain.pendingFormat(), DXGI_FORMAT_R8G8B8A8_UNORM);
  // The new format stays pending until the buffers are resized; the resize below adopts it and
  // clears the flag.
  EXPECT_TRUE(chain.formatChanged());
  // The limited-range request is answered with the four values that colour space 0 maps to in the
  // DXGI table test.
  EXPECT_EQ(chosen.primaries, CS::Primary::BT709);
  EXPECT_EQ(chosen.transfer, CS::Transfer::GAMMA22);
  EXPECT_EQ(chosen.matrix, CS::Matrix::UNSPECIFIED);
  EXPECT_EQ(chosen.range, CS::Range::Full);
  ASSERT_TRUE(SUCCEEDED(chain.resizeSwapChainBuffers(320, 240)));
  EXPECT_FALSE(chain.formatChanged());
  ASSERT_TRUE(SUCCEEDED(chain.swapChain()->GetDesc(&desc)));
  EXPECT_EQ(desc.BufferDesc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
}

}  // namespace
}  // namespace zel
