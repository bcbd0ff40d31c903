// A Direct3D 12 picture as a decoder hands it to the "D3D12" buffer pool's getBuffer: the texture (a
// slice of an array), and how the producer tells that it is finished (a fence and the value it signals,
// or a Media Foundation synchronisation object).
//
// Threads: a plain value, read during getBuffer.
// Ownership: the objects stay the producer's; a buffer takes its own references on the resource, the fence
// and the synchronisation object for its life.
#pragma once

#include <cstdint>

struct ID3D12Resource;
struct ID3D12Fence;
struct IMFD3D12SynchronizationObjectCommands;

namespace zel::abi {

struct D3D12NativeResource {
  ID3D12Resource* resource = nullptr;
  intptr_t subresource = 0;  // array slice of the picture
  ID3D12Fence* fence = nullptr;  // null: no fence
  uint64_t fenceValue = 0;       // the fence is at or past it once the picture is finished
  void* reserved = nullptr;      // carried along unread
  IMFD3D12SynchronizationObjectCommands* sync = nullptr;  // used when there is no fence
};

}  // namespace zel::abi
