// Clearing a Direct3D 12 back buffer the way a renderer would, and reading its first pixel back, for the
// context and render-loop tests. Windows only.
//
// Threads: the thread that owns the queue's submissions (the render thread). Ownership: the recorder owns
// its allocator, list, fence and read-back buffer; the device and queue stay the caller's.
#pragma once

#include <windows.h>
#include <d3d12.h>
#include <wrl/client.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace zel::test {

using Microsoft::WRL::ComPtr;

inline D3D12_RESOURCE_BARRIER transition(ID3D12Resource* resource, D3D12_RESOURCE_STATES from, D3D12_RESOURCE_STATES to) {
  D3D12_RESOURCE_BARRIER b = {};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  b.Transition.pResource = resource;
  b.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  b.Transition.StateBefore = from;
  b.Transition.StateAfter = to;
  return b;
}

// What a renderer does between begin and end: clears a back buffer through its view and, when asked,
// copies its first row into a read-back buffer, then waits until the queue has done it.
class ClearingRecorder {
 public:
  ClearingRecorder(ID3D12Device* device, ID3D12CommandQueue* queue) : queue_(queue) {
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

  // Records and submits the clear (and the copy) of target, in the PRESENT state, through view.
  bool clear(ID3D12Resource* target, D3D12_CPU_DESCRIPTOR_HANDLE view, const float colour[4], bool copyRow) {
    if (!target || FAILED(allocator_->Reset()) || FAILED(list_->Reset(allocator_.Get(), nullptr))) return false;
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
    queue_->ExecuteCommandLists(1, lists);
    // The allocator is reset at the next frame: wait for this one's commands first.
    return SUCCEEDED(queue_->Signal(done_.Get(), ++submitted_)) && waitDone();
  }

  // The first pixel of the last copied row, in the back buffer's format.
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

  ID3D12CommandQueue* const queue_;
  ComPtr<ID3D12CommandAllocator> allocator_;
  ComPtr<ID3D12GraphicsCommandList> list_;
  ComPtr<ID3D12Fence> done_;
  ComPtr<ID3D12Resource> readback_;
  uint64_t submitted_ = 0;
  bool ok_ = false;
};

// Red, green and blue of a pixel of a back-buffer format on a 0-255 scale (10-bit values divided by 4);
// empty for another format or a missing pixel.
inline std::vector<int> rgbOf(DXGI_FORMAT format, const std::vector<uint8_t>& pixel) {
  if (pixel.size() < 4) return {};
  switch (format) {
    case DXGI_FORMAT_R8G8B8A8_UNORM: return {pixel[0], pixel[1], pixel[2]};
    case DXGI_FORMAT_B8G8R8A8_UNORM: return {pixel[2], pixel[1], pixel[0]};
    case DXGI_FORMAT_R10G10B10A2_UNORM: {
      uint32_t packed = 0;
      std::memcpy(&packed, pixel.data(), 4);
      return {static_cast<int>(packed & 1023) / 4, static_cast<int>((packed >> 10) & 1023) / 4,
              static_cast<int>((packed >> 20) & 1023) / 4};
    }
    default: return {};
  }
}

// The view of back buffer index in a heap that starts at start.
inline D3D12_CPU_DESCRIPTOR_HANDLE rtvOf(ID3D12Device* device, size_t start, uint32_t index) {
  return {start + index * device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV)};
}

}  // namespace zel::test
