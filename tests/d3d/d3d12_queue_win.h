// A Direct3D 12 device with a direct queue, one command list the tests record into and a fence to wait
// for it, for the buffer, texture and renderer tests. Windows only.
//
// Threads: the test's thread. Ownership: the helper owns every object it makes.
#pragma once

#include <windows.h>
#include <d3d12.h>
#include <wrl/client.h>

#include <cstdint>

#include "d3d/d3d12_device.h"

namespace zel::test {

class D3D12Queue {
 public:
  D3D12Queue() {
    device = createD3D12Device(nullptr, 0, 0xb000);
    if (!device) return;
    D3D12_COMMAND_QUEUE_DESC desc = {};
    ok_ = SUCCEEDED(device->CreateCommandQueue(&desc, IID_PPV_ARGS(&queue))) &&
          SUCCEEDED(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator))) &&
          SUCCEEDED(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), nullptr,
                                              IID_PPV_ARGS(&list))) &&
          SUCCEEDED(list->Close()) && SUCCEEDED(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence)));
  }
  bool ok() const { return ok_; }

  // Closes and executes the list (when given), then waits until the queue has passed it.
  bool submitAndWait(ID3D12GraphicsCommandList* l) {
    if (l) {
      if (FAILED(l->Close())) return false;
      ID3D12CommandList* lists[] = {l};
      queue->ExecuteCommandLists(1, lists);
    }
    if (FAILED(queue->Signal(fence.Get(), ++value))) return false;
    if (fence->GetCompletedValue() >= value) return true;
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const bool waited = SUCCEEDED(fence->SetEventOnCompletion(value, event)) &&
                        WaitForSingleObject(event, 10000) == WAIT_OBJECT_0;
    CloseHandle(event);
    return waited;
  }
  // The list open for the next commands (it is closed between submissions).
  bool reopen() { return SUCCEEDED(allocator->Reset()) && SUCCEEDED(list->Reset(allocator.Get(), nullptr)); }

  Microsoft::WRL::ComPtr<ID3D12Device> device;
  Microsoft::WRL::ComPtr<ID3D12CommandQueue> queue;
  Microsoft::WRL::ComPtr<ID3D12CommandAllocator> allocator;
  Microsoft::WRL::ComPtr<ID3D12GraphicsCommandList> list;
  Microsoft::WRL::ComPtr<ID3D12Fence> fence;
  uint64_t value = 0;

 private:
  bool ok_ = false;
};

}  // namespace zel::test

#include <cstring>
#include <vector>

#include "tests/d3d/d3d12_clear_win.h"

namespace zel::test {

// A committed 2D render target of the default heap in state initial; null on failure.
inline Microsoft::WRL::ComPtr<ID3D12Resource> renderTarget(ID3D12Device* device, int width, int height,
                                                           DXGI_FORMAT format, D3D12_RESOURCE_STATES initial) {
  D3D12_HEAP_PROPERTIES heap = {D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, 0, 0};
  D3D12_RESOURCE_DESC d = {};
  d.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  d.Width = static_cast<UINT64>(width);
  d.Height = static_cast<UINT>(height);
  d.DepthOrArraySize = 1;
  d.MipLevels = 1;
  d.Format = format;
  d.SampleDesc.Count = 1;
  d.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
  Microsoft::WRL::ComPtr<ID3D12Resource> target;
  device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &d, initial, nullptr, IID_PPV_ARGS(&target));
  return target;
}

// Rows of rowBytes bytes of a 2D texture's first subresource, copied through a readback buffer with plain
// Direct3D 12 calls; the texture is in state before and after. Empty on failure.
inline std::vector<uint8_t> readTexture(D3D12Queue& q, ID3D12Resource* texture, D3D12_RESOURCE_STATES state,
                                        int rowBytes) {
  const D3D12_RESOURCE_DESC desc = texture->GetDesc();
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint = {};
  UINT rows = 0;
  UINT64 rowSize = 0, total = 0;
  q.device->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, &rows, &rowSize, &total);
  D3D12_HEAP_PROPERTIES heap = {D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, 0, 0};
  D3D12_RESOURCE_DESC buffer = {};
  buffer.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  buffer.Width = total;
  buffer.Height = 1;
  buffer.DepthOrArraySize = 1;
  buffer.MipLevels = 1;
  buffer.SampleDesc.Count = 1;
  buffer.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  Microsoft::WRL::ComPtr<ID3D12Resource> readback;
  if (FAILED(q.device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &buffer, D3D12_RESOURCE_STATE_COPY_DEST,
                                               nullptr, IID_PPV_ARGS(&readback))) ||
      !q.reopen())
    return {};
  auto barrier = [&](D3D12_RESOURCE_STATES from, D3D12_RESOURCE_STATES to) {
    if (from == to) return;
    const D3D12_RESOURCE_BARRIER b = transition(texture, from, to);
    q.list->ResourceBarrier(1, &b);
  };
  barrier(state, D3D12_RESOURCE_STATE_COPY_SOURCE);
  D3D12_TEXTURE_COPY_LOCATION to = {};
  to.pResource = readback.Get();
  to.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  to.PlacedFootprint = footprint;
  D3D12_TEXTURE_COPY_LOCATION from = {};
  from.pResource = texture;
  from.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  q.list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
  barrier(D3D12_RESOURCE_STATE_COPY_SOURCE, state);
  if (!q.submitAndWait(q.list.Get())) return {};
  void* data = nullptr;
  if (FAILED(readback->Map(0, nullptr, &data))) return {};
  std::vector<uint8_t> out(static_cast<size_t>(rowBytes) * rows);
  for (UINT y = 0; y < rows; ++y)
    std::memcpy(out.data() + y * rowBytes, static_cast<const uint8_t*>(data) + footprint.Offset + y * footprint.Footprint.RowPitch,
                static_cast<size_t>(rowBytes));
  readback->Unmap(0, nullptr);
  return out;
}

}  // namespace zel::test
