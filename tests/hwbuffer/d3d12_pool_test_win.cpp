// The "D3D12" pool on Wine's Direct3D 12: B8G8R8A8 "decoder" resources, real fences and a real consumer
// queue behind a stand-in that counts waits (d3d12_test_doubles.h).
#include <gtest/gtest.h>

#include <windows.h>
#include <d3d11.h>
#include <d3d12.h>
#include <wrl/client.h>

#include <string>
#include <thread>

#include "d3d/d3d12_device.h"
#include "d3d/dxgi_values.h"
#include "d3d12_test_doubles.h"
#include "d3d12_test_texture.h"
#include "hwbuffer/d3d12/d3d12_fence_wait.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "tests/d3d/wine_d3d.h"
#include "zel/d3d12_native_resource.h"
#include "zel/native_video_buffer.h"

namespace zel::test {
namespace {

using namespace abi;
using Microsoft::WRL::ComPtr;

constexpr UINT kWidth = 64, kHeight = 32;

// A device, a direct queue, a B8G8R8A8 texture and a fence of the producer.
struct Producer {
  // Declared first, so it is set before the constructor's body tests it and is released after the
  // queue, texture and fence made from it.
  ComPtr<ID3D12Device> device = createD3D12Device(nullptr, -1, d3d::Level_11_0);
  ComPtr<ID3D12CommandQueue> queue;
  ComPtr<ID3D12Resource> resource;
  ComPtr<ID3D12Fence> fence;

  // Each failing step leaves its member and the later ones null instead of throwing, so a test
  // must assert ok() before it uses any of them. The fence starts at 0; a test that needs it
  // further on signals it itself.
  Producer() {
    if (!device) return;
    D3D12_COMMAND_QUEUE_DESC q{};
    q.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
    if (FAILED(device->CreateCommandQueue(&q, IID_PPV_ARGS(&queue)))) return;
    resource = texture();
    if (FAILED(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence)))) fence.Reset();
  }
  bool ok() const { return device && queue && resource && fence; }
  // The result code is dropped because a failure shows as a null pointer, which ok() catches for
  // the resource member.
  ComPtr<ID3D12Resource> texture() {
    ComPtr<ID3D12Resource> r;
    createBgraTexture(device.Get(), kWidth, kHeight, &r);
    return r;
  }
};

// Several tests call getBuffer on the temporary returned here, so their buffer must keep working
// after the caller's own pointer to the pool is gone.
std::shared_ptr<NativeVideoBufferPool> d3d12Pool() { return NativeVideoBufferPool::create("D3D12"); }

// Waits (bounded) until fence reaches value; false on time-out.
bool reaches(ID3D12Fence* fence, UINT64 value, DWORD ms = 10000) {
  // SetEventOnCompletion sets the event at once when the fence is already at or past the value, so
  // asking late does not run into the time-out.
  return waitForEvent("test", [&](HANDLE e) { return fence->SetEventOnCompletion(value, e); }, ms);
}

TEST(D3D12Pool, RegisteredAndLogsItsLife) {
  LogCapture log;
  auto pool = d3d12Pool();
  ASSERT_TRUE(pool);
  char text[64];
  // The address is put into text while the pool lives: reset() clears the pointer, and the
  // destructor's line must carry the same address as the constructor's.
  std::snprintf(text, sizeof text, "%p->", static_cast<void*>(pool.get()));
  EXPECT_EQ(log.containing(std::string(text) + "zel::abi::D3D12BufferPool::D3D12BufferPool\n").size(), 1u);
  pool.reset();
  EXPECT_EQ(log.containing(std::string(text) + "zel::abi::D3D12BufferPool::~D3D12BufferPool\n").size(), 1u);
}

TEST(D3D12Pool, NoResourceNoBuffer) {
  auto pool = d3d12Pool();
  ASSERT_TRUE(pool);
  int released = 0;
  D3D12NativeResource empty;
  EXPECT_FALSE(pool->getBuffer(&empty, [&] { ++released; }));
  EXPECT_FALSE(pool->getBuffer(nullptr, [&] { ++released; }));
  // A refused picture must not run its release callback: no buffer took it over, so giving it back
  // is still the caller's business.
  EXPECT_EQ(released, 0);
}

TEST(D3D12Pool, BufferHoldsItsObjectsAndReleasesOnce) {
  Producer p;
  ASSERT_TRUE(p.ok());
  CountingSync sync;
  int released = 0;
  // Baselines, because p holds references of its own; the checks below look at the difference a
  // buffer makes, not at absolute counts.
  const ULONG resourceRefs = referencesOf(p.resource.Get()), fenceRefs = referencesOf(p.fence.Get());
  {
    // 3, 7 and 0x1234 are marks that only have to come back unchanged. The texture has a single
    // subresource, so index 3 would not do for real access.
    D3D12NativeResource picture{p.resource.Get(), 3, p.fence.Get(), 7, reinterpret_cast<void*>(0x1234), &sync};
    auto buffer = d3d12Pool()->getBuffer(&picture, [&] { ++released; });
    ASSERT_TRUE(buffer);
    picture = D3D12NativeResource();  // the buffer keeps its own copy
    EXPECT_EQ(referencesOf(p.resource.Get()), resourceRefs + 1);
    EXPECT_EQ(referencesOf(p.fence.Get()), fenceRefs + 1);
    // CountingSync starts at 1, so 2 means one reference held by the buffer.
    EXPECT_EQ(sync.references, 2);
    EXPECT_TRUE(buffer->refCounted());
    EXPECT_FALSE(buffer->present());
    EXPECT_EQ(buffer->type(), NativeVideoBuffer::Native);
    auto* copy = static_cast<D3D12NativeResource*>(buffer->map(NativeVideoBuffer::Native, nullptr));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->resource, p.resource.Get());
    EXPECT_EQ(copy->subresource, 3);
    EXPECT_EQ(copy->fenceValue, 7u);
    EXPECT_EQ(copy->reserved, reinterpret_cast<void*>(0x1234));
    MapParameter param;
    // Native needs no MapParameter and returns the stored description; these three kinds give null
    // even with one.
    EXPECT_EQ(buffer->map(NativeVideoBuffer::HostMemory, &param), nullptr);
    EXPECT_EQ(buffer->map(NativeVideoBuffer::GL, &param), nullptr);
    EXPECT_EQ(buffer->map(NativeVideoBuffer::Vulkan, &param), nullptr);
  }
  // The Native map above was never unmapped: destroying the buffer must by itself run the callback
  // once and bring the counts back to the baselines.
  EXPECT_EQ(released, 1);
  EXPECT_EQ(referencesOf(p.resource.Get()), resourceRefs);
  EXPECT_EQ(referencesOf(p.fence.Get()), fenceRefs);
  EXPECT_EQ(sync.references, 1);
}

// How map(6) orders the consumer's queue after the producer, case by case.
TEST(D3D12Pool, Direct3D12MapWaitsOnlyWhenNeeded) {
  Producer p;
  ASSERT_TRUE(p.ok());
  // completed is where the fence starts and value is what the picture asks for. 5 against 7 puts
  // one wait on the queue, 7 against 7 none. In "fence past" the fence settles it and the sync
  // object is not asked. A missing queue fails the map only where a wait is needed, and a failing
  // sync object is logged but the map still succeeds.
  struct Case {
    const char* what;
    bool fence;
    UINT64 completed, value;
    bool sync;
    HRESULT syncAnswer;
    bool queue;
    bool mapped;
    int waits, readyWaits;
    const char* line;
  } cases[] = {
      {"fence behind", true, 5, 7, false, S_OK, true, true, 1, 0, nullptr},
      {"fence reached", true, 7, 7, false, S_OK, true, true, 0, 0, nullptr},
      {"fence past", true, 9, 7, true, S_OK, true, true, 0, 0, nullptr},
      {"sync object only", false, 0, 0, true, S_OK, true, true, 0, 1, nullptr},
      {"sync object failing", false, 0, 0, true, E_FAIL, true, true, 0, 1,
       "sw->mfsync->EnqueueResourceReadyWait(cmdQ) ERROR@175 zel::abi::D3D12BufferPool::transfer_begin_d3d12"},
      {"neither", false, 0, 0, false, S_OK, true, true, 0, 0, nullptr},
      {"no queue, fence behind", true, 5, 7, false, S_OK, false, false, 0, 0, "no command queue was given"},
      {"no queue, sync object", false, 0, 0, true, S_OK, false, false, 0, 0, "no command queue was given"},
      {"no queue, fence reached", true, 7, 7, false, S_OK, false, true, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<ID3D12Fence> fence;
    ASSERT_TRUE(SUCCEEDED(p.device->CreateFence(c.completed, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence))));
    CountingQueue queue(p.queue.Get());
    CountingSync sync(c.syncAnswer);
    D3D12NativeResource picture{p.resource.Get(), 2, c.fence ? fence.Get() : nullptr, c.value, nullptr,
                                c.sync ? &sync : nullptr};
    auto buffer = d3d12Pool()->getBuffer(&picture, nullptr);
    ASSERT_TRUE(buffer);
    LogCapture log;
    MapParameter param;
    // For a Direct3D 12 map, param.device carries the consumer's command queue, not a device.
    param.device = c.queue ? static_cast<ID3D12CommandQueue*>(&queue) : nullptr;
    auto* r = static_cast<D3D12MapResult*>(buffer->map(NativeVideoBuffer::D3D12, &param));
    EXPECT_EQ(r != nullptr, c.mapped);
    EXPECT_EQ(queue.waits, c.waits);
    EXPECT_EQ(sync.readyWaits, c.readyWaits);
    if (c.waits) {
      EXPECT_EQ(queue.lastFence, fence.Get());
      EXPECT_EQ(queue.lastValue, c.value);
    }
    if (c.readyWaits) {
      EXPECT_EQ(sync.lastQueue, &queue);
    }
    if (c.line) {
      EXPECT_EQ(log.containing(c.line).size(), 1u);
    }
    if (r) {
      EXPECT_EQ(r->resources[0], p.resource.Get());
      EXPECT_EQ(r->planeCount, 1);
      // The array index is the picture's subresource, 2, passed through.
      EXPECT_EQ(r->arrayIndex, 2);
      EXPECT_EQ(param.format, PixelFormat::bgra);
    }
    // Let the real queue pass the waits it was given before the fence goes.
    if (c.fence) fence->Signal(c.value);
    ComPtr<ID3D12Fence> drained;
    ASSERT_TRUE(SUCCEEDED(p.device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&drained))));
    // The queue itself signals drained, after any wait given to it earlier, so reaching 1 shows
    // that the queue no longer needs this case's fence.
    p.queue->Signal(drained.Get(), 1);
    EXPECT_TRUE(reaches(drained.Get(), 1));
  }
}

// The GPU wait is real: work queued on the consumer queue after the map runs only once the producer's
// fence gets to the value, and the map itself never blocks.
TEST(D3D12Pool, ConsumerWorkWaitsForTheProducerFence) {
  Producer p;
  ASSERT_TRUE(p.ok());
  // 5 is short of the 7 the picture asks for, so the map has to queue a wait.
  ASSERT_TRUE(SUCCEEDED(p.fence->Signal(5)));
  ComPtr<ID3D12Resource> target = p.texture();
  ComPtr<ID3D12CommandAllocator> allocator;
  ComPtr<ID3D12GraphicsCommandList> list;
  ComPtr<ID3D12Fence> done;
  ASSERT_TRUE(SUCCEEDED(p.device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator))));
  ASSERT_TRUE(SUCCEEDED(p.device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), nullptr,
                                                    IID_PPV_ARGS(&list))));
  ASSERT_TRUE(SUCCEEDED(p.device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&done))));
  D3D12NativeResource picture{p.resource.Get(), 0, p.fence.Get(), 7, nullptr, nullptr};
  auto buffer = d3d12Pool()->getBuffer(&picture, nullptr);
  ASSERT_TRUE(buffer);
  CountingQueue queue(p.queue.Get());
  MapParameter param;
  param.device = static_cast<ID3D12CommandQueue*>(&queue);
  // Returning at all shows that the map does not block: this same thread signals 7 only further
  // down.
  auto* r = static_cast<D3D12MapResult*>(buffer->map(NativeVideoBuffer::D3D12, &param));
  ASSERT_TRUE(r);
  EXPECT_EQ(queue.waits, 1);
  list->CopyResource(target.Get(), r->resources[0]);
  ASSERT_TRUE(SUCCEEDED(list->Close()));
  ID3D12CommandList* lists[] = {list.Get()};
  // The list goes straight to the real queue. It still runs behind the wait, since CountingQueue
  // forwarded that wait to the same queue.
  p.queue->ExecuteCommandLists(1, lists);
  p.queue->Signal(done.Get(), 1);
  // The time-out is the expected result here, so the test always spends these 200 ms.
  EXPECT_FALSE(reaches(done.Get(), 1, 200)) << "the copy ran before the producer was done";
  ASSERT_TRUE(SUCCEEDED(p.fence->Signal(7)));
  // Also keeps the allocator, the list and both textures alive until the GPU has finished the
  // copy.
  EXPECT_TRUE(reaches(done.Get(), 1));
  buffer->unmap(NativeVideoBuffer::D3D12);
}

// Wine shares no Direct3D 12 resources: map(3) ends at the resource's shared handle, logged, with every
// reference given back.
TEST(D3D12Pool, Direct3D11MapEndsAtTheSharedHandle) {
  Producer p;
  ASSERT_TRUE(p.ok());
  auto device11 = wineDevice();
  ASSERT_TRUE(device11);
  // With no fence and no sync object, the map has nothing to wait for and only the sharing of the
  // resource is tested.
  D3D12NativeResource picture{p.resource.Get(), 0, nullptr, 0, nullptr, nullptr};
  const ULONG resourceRefs = referencesOf(p.resource.Get());
  const ULONG deviceRefs = referencesOf(device11.Get());
  {
    auto buffer = d3d12Pool()->getBuffer(&picture, nullptr);
    ASSERT_TRUE(buffer);
    LogCapture log;
    MapParameter param;
    EXPECT_EQ(buffer->map(NativeVideoBuffer::D3D11, &param), nullptr);
    EXPECT_EQ(log.containing("a Direct3D 11 map needs the consumer's device").size(), 1u);
    param.device = device11.Get();
    void* mapped = buffer->map(NativeVideoBuffer::D3D11, &param);
    // GTEST_SKIP returns from the test, so the checks below apply only where sharing is refused.
    if (mapped) GTEST_SKIP() << "this Direct3D 12 shares resources";
    // The text quotes the failing expression and its place in the pool's source, so moving that
    // call changes what is expected here.
    EXPECT_EQ(log.containing("dev12->CreateSharedHandle(sw->ptr, nullptr, (0x10000000L), nullptr, &sh) ERROR@120 "
                             "zel::abi::D3D12BufferPool::transfer_begin_d3d11")
                  .size(),
              1u);
    EXPECT_EQ(param.format, -1);
    // An unmap after a failed map must not release anything twice; the counts after the block
    // would show it.
    buffer->unmap(NativeVideoBuffer::D3D11);
  }
  EXPECT_EQ(referencesOf(p.resource.Get()), resourceRefs);
  EXPECT_EQ(referencesOf(device11.Get()), deviceRefs);
}

// What a Direct3D 11 consumer gets for a fence: nothing when it is reached, a shared handle of it when it
// can be shared, else a wait on the mapping thread.
TEST(D3D12Pool, FenceHandOffForDirect3D11Consumers) {
  Producer p;
  ASSERT_TRUE(p.ok());
  // An event stands for the shared fence's handle, as the test only checks whether a handle comes
  // back.
  HANDLE token = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(token);
  // Every case asks for 7. A fence at 7 is ready without a sharing attempt. At 5 a shareable fence
  // is handed over without waiting, though waitMs is 0. At 5 and not shareable, the outcome rests
  // on the wait: 10000 ms with a signal ends ready, 0 ms without one does not.
  struct Case {
    const char* what;
    UINT64 completed;
    bool shareable;
    DWORD waitMs;
    bool signalLater;
    bool ready;
    bool handle;
  } cases[] = {
      {"reached", 7, true, 0, false, true, false},
      {"behind, shareable", 5, true, 0, false, true, true},
      {"behind, not shareable, signalled", 5, false, 10000, true, true, false},
      {"behind, not shareable, never signalled", 5, false, 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<ID3D12Fence> fence;
    ASSERT_TRUE(SUCCEEDED(p.device->CreateFence(c.completed, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence))));
    int shares = 0;
    std::thread producer;
    // The producer signals once the hand-off has found the fence behind (a signal before it, as a loaded
    // machine could order them, would leave nothing behind to hand off).
    const FenceHandOff out = handOffFence(
        fence.Get(), 7,
        [&](ID3D12Fence*) {
          // Assigning to a thread that is still joinable ends the process, hence the check before
          // starting one.
          if (c.signalLater && !producer.joinable()) producer = std::thread([&] { fence->Signal(7); });
          return ++shares, c.shareable ? token : nullptr;
        },
        c.waitMs);
    // The thread uses this iteration's fence by reference, so it must end before the fence goes
    // out of scope.
    if (producer.joinable()) producer.join();
    EXPECT_EQ(out.ready, c.ready);
    EXPECT_EQ(out.sharedFence != nullptr, c.handle);
    // Sharing is tried once when the fence is behind and not at all when it has reached 7.
    EXPECT_EQ(shares, c.completed < 7 ? 1 : 0);
    if (c.handle) {
      EXPECT_EQ(out.value, 7u);
    }
    if (c.signalLater) {
      EXPECT_GE(fence->GetCompletedValue(), 7u);
    }
  }
  CloseHandle(token);
}

TEST(D3D12Pool, HostOnlyRefusesDirect3D) {
  // The variable is set for the child alone, so it is there from the child's start and does not
  // change the other tests of this process.
  const ChildResult r = runTestInChild("D3D12PoolChild.DISABLED_HostOnly", {{"ROFA_HOST", "1"}});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}
TEST(D3D12PoolChild, DISABLED_HostOnly) {
  Producer p;
  ASSERT_TRUE(p.ok());
  // No fence is given, so nothing needs a wait; with a queue such a picture normally maps, which
  // leaves the host-only setting as the reason for the null below.
  D3D12NativeResource picture{p.resource.Get(), 0, nullptr, 0, nullptr, nullptr};
  auto buffer = d3d12Pool()->getBuffer(&picture, nullptr);
  ASSERT_TRUE(buffer);
  CountingQueue queue(p.queue.Get());
  MapParameter param;
  param.device = static_cast<ID3D12CommandQueue*>(&queue);
  EXPECT_EQ(buffer->map(NativeVideoBuffer::D3D12, &param), nullptr);
  auto device11 = wineDevice();
  param.device = device11.Get();
  EXPECT_EQ(buffer->map(NativeVideoBuffer::D3D11, &param), nullptr);
  // The refusal covers the two Direct3D maps; the stored description stays available.
  EXPECT_TRUE(buffer->map(NativeVideoBuffer::Native, nullptr));
}

}  // namespace
}  // namespace zel::test
