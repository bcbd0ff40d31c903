/*
 * Times pooled access to a Direct3D surface against the raw calls for the same job, and prints
 * both medians with their ratio or difference. Each part makes its own device; where set-up fails
 * it prints one line and returns, so the other part still runs and the result stays 0. Pooled and
 * bare runs alternate inside one loop, so a change in machine load falls on both. The D3D12 part
 * shares one fence and one rising value between the two sides, and that value must stay ahead of
 * the fence while a loop is timed.
 */
#include <windows.h>
#include <d3d12.h>
#include <d3d9.h>
#include <wrl/client.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/median.h"
#include "d3d/d3d12_device.h"
#include "d3d/d3d9_device.h"
#include "d3d/dxgi_values.h"
#include "tests/hwbuffer/d3d12_test_texture.h"
#include "zel/d3d12_native_resource.h"
#include "zel/native_video_buffer.h"

using Microsoft::WRL::ComPtr;
using namespace zel;
using namespace zel::abi;

namespace {

template <typename F>
double microseconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

void d3d9HostMap() {
  D3D9::Manager manager;
  if (!manager.ensureDevice(nullptr, 0)) return (void)std::printf("D3D9: no device\n");
  ComPtr<IDirect3DSurface9> surface;
  const UINT w = 1920, h = 1080;
  if (FAILED(manager.device()->CreateOffscreenPlainSurface(w, h, D3DFORMAT(MAKEFOURCC('N', 'V', '1', '2')),
                                                           D3DPOOL_DEFAULT, &surface, nullptr))) {
    return (void)std::printf("D3D9: no NV12 surface\n");
  }
  auto pool = NativeVideoBufferPool::create("D3D9");
  std::vector<uint8_t> copy;
  std::vector<double> pooled, bare;
  for (int i = 0; i < 60; ++i) {
    // The buffer dies at the end of the lambda, so the time covers getBuffer, the host map and the
    // release together.
    pooled.push_back(microseconds([&] {
      auto buffer = pool->getBuffer(surface.Get(), nullptr);
      MapParameter p;
      buffer->map(NativeVideoBuffer::HostMemory, &p);
    }));
    bare.push_back(microseconds([&] {
      D3DLOCKED_RECT lr{};
      if (FAILED(surface->LockRect(&lr, nullptr, D3DLOCK_READONLY))) return;
      // NV12 has h luma rows and h / 2 rows of interleaved chroma at the same pitch: 1080 + 540 =
      // 1620 rows, so a pitch of 2048 gives 3317760 bytes. The vector outlives the rounds, so only
      // growth allocates.
      copy.resize(size_t(lr.Pitch) * (h + h / 2));
      std::memcpy(copy.data(), lr.pBits, copy.size());
      surface->UnlockRect();
    }));
  }
  const double a = bench::median(pooled), b = bench::median(bare);
  std::printf("D3D9 host map of 1920x1080 NV12: %.1f us, bare LockRect + copy + UnlockRect %.1f us (%.2f times)\n", a,
              b, a / b);
}

void d3d12Map() {
  ComPtr<ID3D12Device> device = createD3D12Device(nullptr, -1, d3d::Level_11_0);
  if (!device) return (void)std::printf("D3D12: no device\n");
  D3D12_COMMAND_QUEUE_DESC qd{};
  ComPtr<ID3D12CommandQueue> queue;
  ComPtr<ID3D12Fence> fence;
  ComPtr<ID3D12Resource> resource;
  if (FAILED(device->CreateCommandQueue(&qd, IID_PPV_ARGS(&queue))) ||
      FAILED(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence))) ||
      FAILED(test::createBgraTexture(device.Get(), 1920, 1080, &resource))) {
    return (void)std::printf("D3D12: set-up failed\n");
  }
  D3D12NativeResource picture{resource.Get(), 0, fence.Get(), 1, nullptr, nullptr};
  auto buffer = NativeVideoBufferPool::create("D3D12")->getBuffer(&picture, nullptr);
  constexpr int kFrames = 2000;
  std::vector<double> pooled, bare;
  // The next value to signal. In round 0 the pooled loop waits for 1, which is then signalled; the
  // bare loop waits for 2, then that is signalled, and round 1 starts at 3.
  UINT64 value = 1;
  for (int round = 0; round < 15; ++round) {
    // The fence is behind in both loops, so every map adds its wait; signalled after each loop.
    pooled.push_back(microseconds([&] {
      MapParameter p;
      p.device = queue.Get();
      for (int i = 0; i < kFrames; ++i) {
        buffer->map(NativeVideoBuffer::D3D12, &p);
        buffer->unmap(NativeVideoBuffer::D3D12);
      }
    }) / kFrames);
    fence->Signal(value++);
    // The old buffer goes before the picture changes; the new one is built on the raised value,
    // which the fence has not reached.
    buffer.reset();
    picture.fenceValue = value;
    buffer = NativeVideoBufferPool::create("D3D12")->getBuffer(&picture, nullptr);
    bare.push_back(microseconds([&] {
      for (int i = 0; i < kFrames; ++i) {
        // Wait only queues a wait on the GPU side and returns at once, so this loop does not block
        // although the fence is behind.
        if (fence->GetCompletedValue() < value) queue->Wait(fence.Get(), value);
        resource->AddRef();
        resource->Release();
      }
    }) / kFrames);
    fence->Signal(value++);
    buffer.reset();
    picture.fenceValue = value;
    buffer = NativeVideoBufferPool::create("D3D12")->getBuffer(&picture, nullptr);
  }
  const double a = bench::median(pooled), b = bench::median(bare);
  std::printf("D3D12 map(6) + unmap with the fence behind: %.3f us, bare AddRef/Release + Wait %.3f us (%.3f us over)\n",
              a, b, a - b);
  // After 15 rounds value is 31, the one the last buffer was built with; signalling it leaves no
  // wait outstanding at release.
  fence->Signal(value);
}

}  // namespace

int runD3DBufferPoolsBench() {
  d3d9HostMap();
  d3d12Map();
  return 0;
}
