// Timestamp queries on a Direct3D 12 queue.
#include "d3d/d3d12_timer.h"

#include <iostream>
#include <cstring>
#include <limits>

#include "d3d/d3d_log.h"

namespace zel::d3d {

using abi::LogLevel;

// Construction reports failure only through usable_: an early return leaves it false, and the last
// line alone sets it. The slots get lists of their own even when a callback is set, because
// recordStart falls back to them whenever the callback returns null.
D3D12Timer::D3D12Timer(ID3D12CommandQueue* queue, ForeignList foreign)
    : queue_(queue), foreignList_(std::move(foreign)) {
  std::clog << LogLevel::Info
            << (foreignList_ ? "D3D12Timer: foreign command list callback is set"
                             : "D3D12Timer: use internal marker command lists")
            << std::endl;
  if (!queue_) return;
  HRESULT hr = queue_->GetDevice(IID_PPV_ARGS(&device_));
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("Timer", "queue->GetDevice(&dev)", hr);
    return;
  }
  hr = queue_->GetTimestampFrequency(&frequency_);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("Timer", "queue->GetTimestampFrequency(&frequency)", hr);
    return;
  }
  // collect divides by the frequency, so a queue that reports zero leaves the timer unusable.
  if (frequency_ == 0) return;
  // Slot i owns query 2i for its start and 2i + 1 for its stop, resolved to 16 bytes at offset 16i
  // of the buffer. Slot 3 thus has queries 6 and 7 and bytes 48 to 63.
  D3D12_QUERY_HEAP_DESC heap = {D3D12_QUERY_HEAP_TYPE_TIMESTAMP, 2 * kSlots, 0};
  hr = device_->CreateQueryHeap(&heap, IID_PPV_ARGS(&queries_));
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("Timer", "dev->CreateQueryHeap(&desc, &heap)", hr);
    return;
  }
  // Readback memory is what the CPU can map, and its buffer stays in the copy destination state,
  // which ResolveQueryData needs.
  D3D12_HEAP_PROPERTIES props = {D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                 D3D12_MEMORY_POOL_UNKNOWN, 1, 1};
  D3D12_RESOURCE_DESC buffer = {};
  buffer.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  buffer.Width = 16 * kSlots;
  buffer.Height = 1;
  buffer.DepthOrArraySize = 1;
  buffer.MipLevels = 1;
  buffer.SampleDesc.Count = 1;
  buffer.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  hr = device_->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &buffer, D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                        IID_PPV_ARGS(&readback_));
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("Timer", "dev->CreateCommittedResource(readback)", hr);
    return;
  }
  hr = device_->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence_));
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("Timer", "dev->CreateFence(0, &fence)", hr);
    return;
  }
  event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!event_) return;
  for (Slot& s : slots_) {
    hr = device_->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&s.startAllocator));
    if (SUCCEEDED(hr))
      hr = device_->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&s.stopAllocator));
    if (FAILED(hr)) {
      ZEL_D3D_FAILED("Timer", "dev->CreateCommandAllocator(DIRECT)", hr);
      return;
    }
    // A command list is created open. It is closed at once because runOwn begins with Reset, which
    // requires a closed list.
    hr = device_->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, s.startAllocator.Get(), nullptr,
                                    IID_PPV_ARGS(&s.startList));
    if (SUCCEEDED(hr)) hr = s.startList->Close();
    if (SUCCEEDED(hr))
      hr = device_->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, s.stopAllocator.Get(), nullptr,
                                      IID_PPV_ARGS(&s.stopList));
    if (SUCCEEDED(hr)) hr = s.stopList->Close();
    if (FAILED(hr)) {
      ZEL_D3D_FAILED("Timer", "dev->CreateCommandList(DIRECT)", hr);
      return;
    }
  }
  usable_ = true;
}

D3D12Timer::~D3D12Timer() {
  // The queue may still be running marker lists and resolves into the heap and buffer released below:
  // wait until it has passed everything handed to it.
  if (fence_ && event_) {
    const uint64_t last = ++fenceCounter_;
    if (SUCCEEDED(queue_->Signal(fence_.Get(), last)) && fence_->GetCompletedValue() < last &&
        SUCCEEDED(fence_->SetEventOnCompletion(last, event_)))
      WaitForSingleObject(event_, INFINITE);
  }
  if (event_) CloseHandle(event_);
}

// A foreign list is executed by the application after stop, so stop can't signal behind it. The
// next begin does it here: one signal covers every stopped foreign slot that still has fence value
// 0.
bool D3D12Timer::signalPending() {
  bool pending = false;
  for (const Slot& s : slots_) pending |= s.stopped && s.kind == 2 && s.fenceValue == 0;
  if (!pending) return true;
  const HRESULT hr = queue_->Signal(fence_.Get(), ++fenceCounter_);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("Timer", "queue->Signal(fence, value)", hr);
    usable_ = false;
    return false;
  }
  for (Slot& s : slots_)
    if (s.stopped && s.kind == 2 && s.fenceValue == 0) s.fenceValue = fenceCounter_;
  return true;
}

// Reads the oldest slot without waiting. Slots are filled at write_ and emptied at read_ in the
// same order, so if the oldest isn't finished, no later one is looked at.
uint64_t D3D12Timer::collect() {
  Slot& s = slots_[read_];
  if (!s.stopped || s.fenceValue == 0 || fence_->GetCompletedValue() < s.fenceValue) return 0;
  const D3D12_RANGE range = {static_cast<SIZE_T>(16 * read_), static_cast<SIZE_T>(16 * read_ + 16)};
  void* data = nullptr;
  const HRESULT hr = readback_->Map(0, &range, &data);
  uint64_t ticks[2] = {};
  if (SUCCEEDED(hr)) {
    std::memcpy(ticks, static_cast<const char*>(data) + 16 * read_, sizeof ticks);
    const D3D12_RANGE none = {0, 0};
    readback_->Unmap(0, &none);
  } else {
    ZEL_D3D_FAILED("Timer", "readback->Map(0, &range, &data)", hr);
  }
  // The slot is freed even when Map failed; otherwise read_ would stay on it and the ring would
  // fill up.
  s.kind = 0;
  s.foreign = nullptr;
  s.fenceValue = 0;
  s.stopped = false;
  read_ = (read_ + 1) % kSlots;
  if (FAILED(hr)) return 0;
  // Ticks become nanoseconds: 25000 ticks at 25000000 per second give 1000000 ns.
  const double ns = static_cast<double>(ticks[1] - ticks[0]) * 1e9 / static_cast<double>(frequency_);
  // Converting a double of 2^64 or more to uint64_t is undefined, so such a value is clamped
  // first.
  if (ns >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(ns);
}

// The allocator may be reset only after the GPU has finished its last list. collect frees a slot
// once its fence value has completed, and begin records only into a slot that isn't stopped.
bool D3D12Timer::runOwn(ID3D12CommandAllocator* allocator, ID3D12GraphicsCommandList* list,
                        const std::function<void(ID3D12GraphicsCommandList*)>& record) {
  HRESULT hr = allocator->Reset();
  if (SUCCEEDED(hr)) hr = list->Reset(allocator, nullptr);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("Timer", "list->Reset(allocator, nullptr)", hr);
    return false;
  }
  record(list);
  hr = list->Close();
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("Timer", "list->Close()", hr);
    return false;
  }
  ID3D12CommandList* lists[] = {list};
  queue_->ExecuteCommandLists(1, lists);
  return true;
}

// The kind set here tells recordStop where the stop timestamp belongs: in the same foreign list,
// or in the slot's own stop list.
bool D3D12Timer::recordStart(int i) {
  Slot& s = slots_[i];
  s.kind = 0;
  s.foreign = nullptr;
  auto mark = [&](ID3D12GraphicsCommandList* list) {
    list->EndQuery(queries_.Get(), D3D12_QUERY_TYPE_TIMESTAMP, static_cast<UINT>(2 * i));
  };
  if (foreignList_) {
    if (ID3D12GraphicsCommandList* list = foreignList_()) {
      mark(list);
      s.kind = 2;
      s.foreign = list;
      return true;
    }
  }
  if (!runOwn(s.startAllocator.Get(), s.startList.Get(), mark)) return false;
  s.kind = 1;
  return true;
}

// Writes the second timestamp and resolves both in one list, so the resolve runs after the queries
// it reads. Own lists are signalled here; a foreign slot keeps fence value 0 for signalPending.
bool D3D12Timer::recordStop(int i) {
  Slot& s = slots_[i];
  auto mark = [&](ID3D12GraphicsCommandList* list) {
    list->EndQuery(queries_.Get(), D3D12_QUERY_TYPE_TIMESTAMP, static_cast<UINT>(2 * i + 1));
    list->ResolveQueryData(queries_.Get(), D3D12_QUERY_TYPE_TIMESTAMP, static_cast<UINT>(2 * i), 2, readback_.Get(),
                           static_cast<UINT64>(16 * i));
  };
  if (s.kind == 2) {
    mark(s.foreign);
    return true;
  }
  if (s.kind != 1 || !runOwn(s.stopAllocator.Get(), s.stopList.Get(), mark)) return false;
  s.fenceValue = ++fenceCounter_;
  const HRESULT hr = queue_->Signal(fence_.Get(), s.fenceValue);
  if (FAILED(hr)) ZEL_D3D_FAILED("Timer", "queue->Signal(fence, value)", hr);
  return SUCCEEDED(hr);
}

// The order matters: signalPending gives foreign slots a fence value that collect can test, and
// collect may free the slot write_ needs. With all eight in flight read_ equals write_, so a slot
// collected here is reused in the same call.
void D3D12Timer::begin() {
  if (!usable_) return;
  if (!signalPending()) return;
  elapsed_ = collect();
  started_ = false;
  // When the ring is full the measurement is skipped, and the matching stop records nothing.
  if (!slots_[write_].stopped && recordStart(write_)) started_ = true;
}

uint64_t D3D12Timer::stop() {
  if (started_) {
    if (recordStop(write_)) {
      slots_[write_].stopped = true;
      write_ = (write_ + 1) % kSlots;
    } else {
      // After a failed stop the timer stays off: begin returns at once from then on.
      usable_ = false;
    }
    started_ = false;
  }
  return elapsed_;
}

}  // namespace zel::d3d
