// D3D12Timer: GPU time between begin and stop from timestamp queries on a Direct3D 12 queue, up to eight
// measurements in flight, never waiting for the GPU. The timestamps go into the application's command list
// when its callback returns one, else into marker command lists of the timer's own executed on the queue.
// Windows build only.
//
// Threads: the thread that draws with the queue; no locks.
// Ownership: one reference to the queue; the foreign lists stay the application's. The destructor waits until
// the queue has passed the timer's queries, so the heap and buffer outlive their last use.
#pragma once

#include <windows.h>
#include <d3d12.h>
#include <wrl/client.h>

#include <functional>

#include "zel/video_renderer.h"

namespace zel::d3d {

class D3D12Timer final : public HWTimer {
 public:
  using ForeignList = std::function<ID3D12GraphicsCommandList*()>;
  D3D12Timer(ID3D12CommandQueue* queue, ForeignList foreign);
  ~D3D12Timer() override;
  // False when construction failed (the renderer then drops the timer).
  bool usable() const { return usable_; }
  void begin() override;
  // The oldest finished measurement collected by the latest begin; 0 when none was ready.
  uint64_t stop() override;

 private:
  struct Slot {
    Microsoft::WRL::ComPtr<ID3D12CommandAllocator> startAllocator, stopAllocator;
    Microsoft::WRL::ComPtr<ID3D12GraphicsCommandList> startList, stopList;
    int kind = 0;  // 0 free, 1 own lists, 2 foreign list
    ID3D12GraphicsCommandList* foreign = nullptr;
    uint64_t fenceValue = 0;
    bool stopped = false;
  };
  static constexpr int kSlots = 8;

  bool signalPending();
  uint64_t collect();
  bool recordStart(int i);
  bool recordStop(int i);
  bool runOwn(ID3D12CommandAllocator* allocator, ID3D12GraphicsCommandList* list,
              const std::function<void(ID3D12GraphicsCommandList*)>& record);

  Microsoft::WRL::ComPtr<ID3D12CommandQueue> queue_;
  ForeignList foreignList_;
  Microsoft::WRL::ComPtr<ID3D12Device> device_;
  uint64_t frequency_ = 0;
  Microsoft::WRL::ComPtr<ID3D12QueryHeap> queries_;
  Microsoft::WRL::ComPtr<ID3D12Resource> readback_;
  Microsoft::WRL::ComPtr<ID3D12Fence> fence_;
  HANDLE event_ = nullptr;
  Slot slots_[kSlots];
  uint64_t fenceCounter_ = 0;
  int read_ = 0, write_ = 0;
  uint64_t elapsed_ = 0;
  bool started_ = false;
  bool usable_ = false;
};

}  // namespace zel::d3d
