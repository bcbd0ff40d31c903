// How a consumer that cannot wait on the GPU learns that a Direct3D 12 picture is finished: a shared
// handle of the producer's fence that it can open and wait on, else a wait on the calling thread. Windows
// only.
//
// Threads: the mapping consumer's thread; nothing is kept between calls.
// Ownership: a shared handle returned is the caller's to close.
#pragma once

#include <windows.h>
#include <d3d12.h>

#include <cstdint>
#include <functional>

namespace zel::abi {

struct FenceHandOff {
  bool ready = false;          // false: the picture may still be written (the wait failed or timed out)
  HANDLE sharedFence = nullptr;  // set when the consumer must wait for value on it
  uint64_t value = 0;
};

// A shared handle of fence, or null when it cannot be shared (logged).
HANDLE shareFence(ID3D12Fence* fence);

// With fence behind value: share(fence), and when that gives null a wait on this thread until the fence
// gets there (at most waitMs). A fence at or past value, or none: ready at once.
FenceHandOff handOffFence(ID3D12Fence* fence, uint64_t value, const std::function<HANDLE(ID3D12Fence*)>& share,
                          DWORD waitMs = 10000);

// Waits on this thread until event is set after arm(event) succeeded (at most waitMs); false, logged, on
// failure or time-out.
bool waitForEvent(const char* what, const std::function<HRESULT(HANDLE)>& arm, DWORD waitMs);

}  // namespace zel::abi
