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
#include "tests/d3d/test_window_win.h"

namespace zel {
namespace {

using Microsoft::WRL::ComPtr;
using d3d::D3D12Context;

D3D12_RESOURCE_BARRIER transition(ID3D12Resource* resource, D3D12_RESOURCE_STATES from, D3D12_RESOURCE_STATES to) {
  D3D12_RESOURCE_BARRIER b = {};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  b.Transition.pResource = resource;
  b.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  b.Transition.StateBefore = from;
  b.Transition.StateAfter = to;
  return b;
}

// What a renderer does between begin and end: clears the current back buffer through its view and, when
// asked, copies its first row into a read-back buffer.
class ClearingRecorder {
 public:
  explicit ClearingRecorder(D3D12Context& context) : context_(context) {
    ID3D12Device* device = context.device();
    ok_ = SUCCEEDED(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator_))) &&
          SUCCEEDED(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator_.Get(), nullptr,
                                              IID_PPV_ARGS(&list_))) &&
          SUCCEEDED(list_->Close()) &&
          SUCCEEDED(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&done_)));
    D3D12_HEAP_PROPERTIES heap = {D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN,
                                  1, 1};
    D3D12_RESOURCE_DESC buffer = {};
    buffer.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    buffer.Width = kRowBytes;
    buffer.Height = 1;
    buffer.DepthOrArraySize = 1;
    buffer.MipLevels = 1;
    buffer.SampleDesc.Count = 1;
    buffer.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    ok_ = ok_ && SUCCEEDED(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &buffer,
                                                           D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                                           IID_PPV_ARGS(&readback_)));
  }
  bool ok() const { return ok_; }

  // Records and submits the clear (and the copy); the queue runs it before the context's end signals.
  bool clear(const float colour[4], bool copyRow) {
    const uint32_t index = context_.currentFrameIndex();
    ID3D12Resource* target = context_.backBuffer(index);
    if (!target || FAILED(allocator_->Reset()) || FAILED(list_->Reset(allocator_.Get(), nullptr))) return false;
    const UINT step = context_.device()->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
    const D3D12_CPU_DESCRIPTOR_HANDLE view = {context_.rtvHeapStart() + index * step};
    D3D12_RESOURCE_BARRIER b = transition(target, D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_RENDER_TARGET);
    list_->ResourceBarrier(1, &b);
    list_->ClearRenderTargetView(view, colour, 0, nullptr);
    if (copyRow) {
      b = transition(target, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE);
      list_->ResourceBarrier(1, &b);
      D3D12_TEXTURE_COPY_LOCATION to = {};
      to.pResource = readback_.Get();
      to.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
      to.PlacedFootprint.Footprint = {target->GetDesc().Format, 16, 1, 1, kRowBytes};
      D3D12_TEXTURE_COPY_LOCATION from = {};
      from.pResource = target;
      from.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
      const D3D12_BOX box = {0, 0, 0, 16, 1, 1};
      list_->CopyTextureRegion(&to, 0, 0, 0, &from, &box);
      b = transition(target, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_PRESENT);
    } else {
      b = transition(target, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_PRESENT);
    }
    list_->ResourceBarrier(1, &b);
    if (FAILED(list_->Close())) return false;
    ID3D12CommandList* lists[] = {list_.Get()};
    context_.commandQueue()->ExecuteCommandLists(1, lists);
    // The allocator is reset at the next frame: wait for this one's commands first.
    return SUCCEEDED(context_.commandQueue()->Signal(done_.Get(), ++submitted_)) && waitDone();
  }

  // The first pixel of the last copied row (R8G8B8A8 or B8G8R8A8 as the back buffer is).
  std::vector<uint8_t> firstPixel() {
    std::vector<uint8_t> pixel(4);
    void* data = nullptr;
    const D3D12_RANGE range = {0, 4};
    if (FAILED(readback_->Map(0, &range, &data))) return {};
    std::memcpy(pixel.data(), data, 4);
    const D3D12_RANGE none = {0, 0};
    readback_->Unmap(0, &none);
    return pixel;
  }

 private:
  static constexpr UINT kRowBytes = 256;
  bool waitDone() {
    if (done_->GetCompletedValue() >= submitted_) return true;
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const bool ok = SUCCEEDED(done_->SetEventOnCompletion(submitted_, event)) &&
                    WaitForSingleObject(event, 10000) == WAIT_OBJECT_0;
    CloseHandle(event);
    return ok;
  }

  D3D12Context& context_;
  ComPtr<ID3D12CommandAllocator> allocator_;
  ComPtr<ID3D12GraphicsCommandList> list_;
  ComPtr<ID3D12Fence> done_;
  ComPtr<ID3D12Resource> readback_;
  uint64_t submitted_ = 0;
  bool ok_ = false;
};

std::unique_ptr<D3D12Context> makeContext(XRS::PlatformSurface* surface, int buffers) {
  d3d::installD3DRenderContextCreators();
  const XRS::RenderContextCreator create = XRS::renderContextCreator(abi::RenderAPI::D3D12);
  if (!create) return nullptr;
  abi::D3D12RenderAPI options;
  options.buffers = buffers;
  std::unique_ptr<XRS::RenderContext> made(create(surface, &options));
  auto* context = dynamic_cast<D3D12Context*>(made.get());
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
    EXPECT_EQ(context->backBuffer(c.buffers), nullptr);
    EXPECT_EQ(context->currentFrameIndex(), 0u);

    ClearingRecorder recorder(*context);
    ASSERT_TRUE(recorder.ok());
    const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    std::vector<uint32_t> order;
    for (uint32_t frame = 0; frame < 2 * c.buffers + 1; ++frame) {
      const uint32_t index = context->currentFrameIndex();
      ASSERT_TRUE(context->begin());
      // A buffer drawn before has its last frame finished once begin returns.
      EXPECT_GE(context->frameFence(index)->GetCompletedValue(), context->frameFenceValue(index));
      ASSERT_TRUE(recorder.clear(colour, false));
      int pending = 7;
      ASSERT_TRUE(context->end(&pending));
      EXPECT_EQ(pending, 0);
      order.push_back(index);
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
  ClearingRecorder recorder(*context);
  ASSERT_TRUE(recorder.ok());
  const float first[4] = {1, 0, 0, 1};
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(context->begin());
    ASSERT_TRUE(recorder.clear(first, false));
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
    ASSERT_TRUE(recorder.clear(colour, i == 99));
    ASSERT_TRUE(context->end(nullptr));
  }
  const std::vector<uint8_t> pixel = recorder.firstPixel();
  ASSERT_EQ(pixel.size(), 4u);
  const bool bgra = context->backBuffer(0)->GetDesc().Format == DXGI_FORMAT_B8G8R8A8_UNORM;
  const int red = bgra ? pixel[2] : pixel[0], blue = bgra ? pixel[0] : pixel[2];
  if (context->backBuffer(0)->GetDesc().Format == DXGI_FORMAT_R10G10B10A2_UNORM) {
    uint32_t packed = 0;
    std::memcpy(&packed, pixel.data(), 4);
    EXPECT_NEAR(static_cast<int>(packed & 1023), 256, 2);
    EXPECT_NEAR(static_cast<int>((packed >> 10) & 1023), 512, 2);
    EXPECT_NEAR(static_cast<int>((packed >> 20) & 1023), 767, 2);
  } else {
    EXPECT_NEAR(red, 64, 1);
    EXPECT_NEAR(pixel[1], 128, 1);
    EXPECT_NEAR(blue, 191, 1);
  }
}

TEST(D3D12ContextWindow, ASurfaceThatIsNoWindowMakesNoContext) {
  test::TestWindow window;
  ASSERT_NE(window.window, nullptr);
  XRS::PlatformSurface plain(1);
  plain.setNativeHandle(window.window);
  d3d::installD3DRenderContextCreators();
  abi::D3D12RenderAPI options;
  test::LogCapture log;
  EXPECT_EQ(XRS::renderContextCreator(abi::RenderAPI::D3D12)(&plain, &options), nullptr);
}

}  // namespace
}  // namespace zel
