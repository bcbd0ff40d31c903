// The Direct3D 12 render context on a Win32 window, under the system's Direct3D 12.
#include <gtest/gtest.h>

#include <d3d12.h>

#include <cstring>
#include <memory>
#include <vector>

#include "d3d/d3d12_render_context.h"
#include "d3d/load_hooks.h"
#include "render/surface/render_context_creators.h"
#include "support/log_capture.h"
#include "tests/d3d/d3d12_clear_win.h"
#include "tests/d3d/test_window_win.h"

namespace zel {
namespace {

using Microsoft::WRL::ComPtr;
using d3d::D3D12Context;

// Clears the context's current back buffer.
bool clearCurrent(test::ClearingRecorder& recorder, D3D12Context& context, const float colour[4], bool copyRow) {
  // One index picks both the back buffer and its render target view, so this relies on view i in
  // the heap describing buffer i. Read it anew for each frame, since it moves on as frames end.
  const uint32_t index = context.currentFrameIndex();
  return recorder.clear(context.backBuffer(index), test::rtvOf(context.device(), context.rtvHeapStart(), index),
                        colour, copyRow);
}

// Goes through the registered creator rather than a constructor, so the registration is tested
// too. Null means no creator, a creator that failed or a context of another type; the window tests
// skip on it.
std::unique_ptr<D3D12Context> makeContext(XRS::PlatformSurface* surface, int buffers) {
  d3d::installD3DRenderContextCreators();
  const XRS::RenderContextCreator create = XRS::renderContextCreator(abi::RenderAPI::D3D12);
  if (!create) return nullptr;
  abi::D3D12RenderAPI options;
  options.buffers = buffers;
  std::unique_ptr<XRS::RenderContext> made(create(surface, &options));
  auto* context = dynamic_cast<D3D12Context*>(made.get());
  // Ownership passes from the base pointer to the derived one returned below. When the cast fails,
  // made keeps the object and destroys it on return.
  if (context) made.release();
  return std::unique_ptr<D3D12Context>(context);
}

TEST(D3D12ContextWindow, BuffersFencesAndFramesFollowTheSwapChain) {
  test::TestWindow window;
  ASSERT_NE(window.window, nullptr);
  ShowWindow(window.window, SW_SHOWNOACTIVATE);
  struct Case {
    int asked;
    uint32_t buffers;
  };
  // One buffer flips with two on a Direct3D 12 queue.
  const Case cases[] = {{3, 3}, {2, 2}, {1, 2}};
  // The context and recorder are destroyed at the end of each pass, so the next case builds on the
  // same window after the previous context has gone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    std::unique_ptr<D3D12Context> context = makeContext(window.surface.get(), c.asked);
    if (!context) GTEST_SKIP() << "no Direct3D 12 device";
    ASSERT_NE(context->commandQueue(), nullptr);
    ASSERT_EQ(context->backBufferCount(), c.buffers);
    EXPECT_NE(context->rtvHeapStart(), 0u);
    for (uint32_t i = 0; i < c.buffers; ++i) {
      EXPECT_NE(context->backBuffer(i), nullptr) << i;
      EXPECT_NE(context->frameFence(i), nullptr) << i;
      EXPECT_EQ(context->frameFenceValue(i), 0u) << i;
    }
    // An index one past the last buffer must give null, not a read outside the list.
    EXPECT_EQ(context->backBuffer(c.buffers), nullptr);
    EXPECT_EQ(context->currentFrameIndex(), 0u);

    test::ClearingRecorder recorder(context->device(), context->commandQueue());
    ASSERT_TRUE(recorder.ok());
    const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    std::vector<uint32_t> order;
    // Two rounds and one frame more reuse each buffer at least once, so begin has earlier work to
    // wait for. Three buffers give seven frames: 0, 1, 2, 0, 1, 2, 0.
    for (uint32_t frame = 0; frame < 2 * c.buffers + 1; ++frame) {
      const uint32_t index = context->currentFrameIndex();
      ASSERT_TRUE(context->begin());
      // A buffer drawn before has its last frame finished once begin returns.
      EXPECT_GE(context->frameFence(index)->GetCompletedValue(), context->frameFenceValue(index));
      ASSERT_TRUE(clearCurrent(recorder, *context, colour, false));
      // Starts nonzero so that the 0 expected below proves end wrote it.
      int pending = 7;
      ASSERT_TRUE(context->end(&pending));
      EXPECT_EQ(pending, 0);
      order.push_back(index);
      // A buffer's fence value counts the frames it has ended. With three buffers, frames 0 to 2
      // give 1, frames 3 to 5 give 2 and frame 6 gives 3.
      EXPECT_EQ(context->frameFenceValue(index), frame / c.buffers + 1) << frame;
    }
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i % c.buffers) << i;
  }
}

TEST(D3D12ContextWindow, ResizeRemakesTheViewsAndFramesDrawIntoThem) {
  test::TestWindow window;
  ASSERT_NE(window.window, nullptr);
  ShowWindow(window.window, SW_SHOWNOACTIVATE);
  std::unique_ptr<D3D12Context> context = makeContext(window.surface.get(), 3);
  if (!context) GTEST_SKIP() << "no Direct3D 12 device";
  test::ClearingRecorder recorder(context->device(), context->commandQueue());
  ASSERT_TRUE(recorder.ok());
  const float first[4] = {1, 0, 0, 1};
  // Four frames over three buffers put the resize after a wrap, and the test itself does not wait
  // for the GPU before calling it.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(context->begin());
    ASSERT_TRUE(clearCurrent(recorder, *context, first, false));
    ASSERT_TRUE(context->end(nullptr));
  }
  context->resize(1280, 720);
  ASSERT_EQ(context->backBufferCount(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_NE(context->backBuffer(i), nullptr);
    const D3D12_RESOURCE_DESC desc = context->backBuffer(i)->GetDesc();
    EXPECT_EQ(desc.Width, 1280u);
    EXPECT_EQ(desc.Height, 720u);
  }
  const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(context->begin());
    // Only the last frame copies a row, which firstPixel reads after the loop.
    ASSERT_TRUE(clearCurrent(recorder, *context, colour, i == 99));
    ASSERT_TRUE(context->end(nullptr));
  }
  const std::vector<int> rgb = test::rgbOf(context->backBuffer(0)->GetDesc().Format, recorder.firstPixel());
  ASSERT_EQ(rgb.size(), 3u);
  // Integer division gives 63, 127 and 191 where the exact values are 63.75, 127.5 and 191.25; the
  // tolerance of 2 covers that and the rounding of the format. Red left from before the resize
  // would fail.
  EXPECT_NEAR(rgb[0], 255 / 4, 2);
  EXPECT_NEAR(rgb[1], 255 / 2, 2);
  EXPECT_NEAR(rgb[2], 255 * 3 / 4, 2);
}

TEST(D3D12ContextWindow, ASurfaceThatIsNoWindowMakesNoContext) {
  test::TestWindow window;
  ASSERT_NE(window.window, nullptr);
  // The surface holds a real window handle but is only the base type, so the refusal must come
  // from the kind of surface and not from a bad handle.
  XRS::PlatformSurface plain(1);
  plain.setNativeHandle(window.window);
  d3d::installD3DRenderContextCreators();
  abi::D3D12RenderAPI options;
  test::LogCapture log;
  EXPECT_EQ(XRS::renderContextCreator(abi::RenderAPI::D3D12)(&plain, &options), nullptr);
}

}  // namespace
}  // namespace zel
