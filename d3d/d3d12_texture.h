// D3D12::Texture: one 2D texture of the renderer's device with its resource state tracked by hand: a
// source filled from host memory (a CPU-writable custom heap on unified memory, else the default heap and
// an upload stage buffer), a render target read back to host memory, or a resource made elsewhere that it
// uses directly, opens through a shared handle or copies into a texture of its own. Windows only.
//
// Threads: the renderer's drawing thread; no locks. GPU_OPTIMAL_UPLOAD and GPU_OPTIMAL_DOWNLOAD are read
// once per process by the first constructor.
// Ownership: one reference to the device, the resource and the stage buffer; resource() hands out no new
// reference. Command lists passed in stay the caller's and must be open; the class assumes the caller
// executes them in recording order.
#pragma once

#include <windows.h>
#include <d3d12.h>
#include <wrl/client.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "d3d/d3d12_buffer.h"

namespace zel::D3D12 {

class Texture {
 public:
  // With a list: close, execute and wait for it; with null: wait for the work already submitted.
  using Submit = std::function<void(ID3D12GraphicsCommandList*)>;

  explicit Texture(ID3D12Device* device);
  ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  // Width, height, array size and format are set first.
  bool createSource();
  bool createRenderTarget();
  // Writes the first subresource (rows of pitch bytes). On unified memory a texture whose Map fails moves
  // once to the default heap with an upload stage, logged.
  bool copyFromHost(ID3D12GraphicsCommandList* list, const void* data, int pitch);
  bool copyToHost(ID3D12GraphicsCommandList* list, void* dst, int dstPitch, const Submit& submit);
  // Decides once per input how frames reach the texture: used as it is, opened shared, or copied.
  bool ensureOnDevice(ID3D12Resource* input, DXGI_FORMAT format, int width, int height);
  bool import(ID3D12GraphicsCommandList* list, ID3D12Resource* input, int subresource);
  bool fromShared(ID3D12Resource* input);
  // One transition barrier for the caller to record; true when one was written. Inside the scope the
  // copying operations record no barriers of their own.
  bool beginTransfer(D3D12_RESOURCE_BARRIER* out);
  bool endTransfer(D3D12_RESOURCE_BARRIER* out, D3D12_RESOURCE_STATES target);

  ID3D12Resource* resource() const { return res_.Get(); }
  D3D12_RESOURCE_STATES state() const { return state_; }
  bool discrete() const { return discrete_; }
  bool hasStageBuffer() const { return stage_ != nullptr; }

  bool copied = false;
  int width = 0, height = 0;
  uint16_t arraySize = 0;  // 0 counts as 1
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;

 private:
  bool createSourceResource(bool customHeap);
  bool upload(ID3D12GraphicsCommandList* list, const void* data, int pitch, bool* mapFailed);
  bool download(void* dst, int dstPitch);
  bool copyStage(ID3D12GraphicsCommandList* list, D3D12_RESOURCE_STATES target);
  bool ensureStageBuffer(uint32_t usage);
  void record(ID3D12GraphicsCommandList* list, const D3D12_RESOURCE_BARRIER& barrier, bool written);
  D3D12_RESOURCE_DESC description(D3D12_RESOURCE_FLAGS flags) const;

  Microsoft::WRL::ComPtr<ID3D12Device> dev_;
  std::unique_ptr<Buffer> stage_;
  Microsoft::WRL::ComPtr<ID3D12Resource> res_;
  bool scope_ = false;
  D3D12_RESOURCE_STATES state_ = D3D12_RESOURCE_STATE_COMMON;
  D3D12_RESOURCE_STATES resting_ = D3D12_RESOURCE_STATE_COMMON;
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint_ = {};
  UINT rows_ = 0;
  UINT64 rowBytes_ = 0;  // bytes of one row of the footprint, the last row's whole length
  bool discrete_ = true;
  bool uploadOnDefault_ = false, downloadOnDefault_ = true;
  D3D12_HEAP_FLAGS sharedFlags_ = D3D12_HEAP_FLAG_NONE;
  bool sameAdapter_ = false;
};

}  // namespace zel::D3D12
