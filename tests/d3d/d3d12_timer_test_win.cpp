// The Direct3D 12 GPU timer on a queue of the system's Direct3D 12.
#include <gtest/gtest.h>

#include <d3d12.h>

#include "d3d/d3d12_device.h"
#include "d3d/d3d12_timer.h"
#include "support/log_capture.h"

namespace zel {
namespace {

using Microsoft::WRL::ComPtr;
using d3d::D3D12Timer;

// Waits for everything the queue has been given.
void finish(ID3D12Device* device, ID3D12CommandQueue* queue) {
  ComPtr<ID3D12Fence> fence;
  ASSERT_TRUE(SUCCEEDED(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence))));
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(SUCCEEDED(queue->Signal(fence.Get(), 1)));
  if (fence->GetCompletedValue() < 1) {
    fence->SetEventOnCompletion(1, event);
    WaitForSingleObject(event, INFINITE);
  }
  CloseHandle(event);
}

TEST(D3D12Timer, MeasuresWithOwnListsWhenNoForeignListIsGiven) {
  ComPtr<ID3D12Device> device = createD3D12Device(nullptr, 0, 0xb000);
  if (!device) GTEST_SKIP() << "no Direct3D 12 device";
  D3D12_COMMAND_QUEUE_DESC desc = {};
  ComPtr<ID3D12CommandQueue> queue;
  ASSERT_TRUE(SUCCEEDED(device->CreateCommandQueue(&desc, IID_PPV_ARGS(&queue))));
  struct Case {
    const char* what;
    D3D12Timer::ForeignList foreign;
    const char* logged;
  };
  const Case cases[] = {
      {"no callback", {}, "D3D12Timer: use internal marker command lists"},
      {"callback without a list", [] { return static_cast<ID3D12GraphicsCommandList*>(nullptr); },
       "D3D12Timer: foreign command list callback is set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::LogCapture log;
    D3D12Timer timer(queue.Get(), c.foreign);
    EXPECT_EQ(log.containing(c.logged).size(), 1u);
    ASSERT_TRUE(timer.usable());
    timer.begin();
    EXPECT_EQ(timer.stop(), 0u);  // no earlier pair
    uint64_t measured = 0;
    for (int frame = 0; frame < 20 && measured == 0; ++frame) {
      finish(device.Get(), queue.Get());  // the earlier pairs are done: the next begin collects one
      timer.begin();
      measured = timer.stop();
    }
    EXPECT_GT(measured, 0u);
    EXPECT_LT(measured, 10000000000ull);  // under ten seconds: ticks were converted, not passed on
  }
}

// A queue held behind a fence nobody signals yet: eight measurements stay in flight, and a ninth begin
// records nothing and its stop gives the last value collected (none: 0), never waiting.
TEST(D3D12Timer, EightPendingMeasurementsLeaveNoSlotForMore) {
  ComPtr<ID3D12Device> device = createD3D12Device(nullptr, 0, 0xb000);
  if (!device) GTEST_SKIP() << "no Direct3D 12 device";
  D3D12_COMMAND_QUEUE_DESC desc = {};
  ComPtr<ID3D12CommandQueue> queue;
  ASSERT_TRUE(SUCCEEDED(device->CreateCommandQueue(&desc, IID_PPV_ARGS(&queue))));
  ComPtr<ID3D12Fence> gate;
  ASSERT_TRUE(SUCCEEDED(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&gate))));
  ASSERT_TRUE(SUCCEEDED(queue->Wait(gate.Get(), 1)));  // everything after this waits for the gate
  {
    D3D12Timer timer(queue.Get(), {});
    ASSERT_TRUE(timer.usable());
    for (int i = 0; i < 8; ++i) {
      timer.begin();
      EXPECT_EQ(timer.stop(), 0u) << i;
    }
    timer.begin();  // all eight slots wait for the GPU
    EXPECT_EQ(timer.stop(), 0u);
    ASSERT_TRUE(SUCCEEDED(gate->Signal(1)));  // lets the queue go, so the timer's teardown wait ends
  }
  finish(device.Get(), queue.Get());
}

TEST(D3D12Timer, WithoutAQueueItIsUnusableAndMeasuresNothing) {
  D3D12Timer timer(nullptr, {});
  EXPECT_FALSE(timer.usable());
  timer.begin();
  EXPECT_EQ(timer.stop(), 0u);
}

}  // namespace
}  // namespace zel
