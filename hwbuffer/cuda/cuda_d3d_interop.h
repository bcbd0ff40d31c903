// CUDA pictures into Direct3D resources of the consumer's device without a trip through host memory:
// Direct3D 11 textures registered with CUDA (target 3), Direct3D 12 committed resources whose memory is
// imported into CUDA (target 6). Windows; elsewhere both maps answer false.
//
// Threads: the maps of one pool come from one rendering thread (the resources are shared by every buffer
// of the pool without a lock). The copies run on the pool's stream and are complete when a map returns.
// Ownership: the interop owns its textures, resources, registrations, imports and shared handles and
// releases them when it is destroyed (with the pool); map results carry references of their own, released
// by releaseResult.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "hwbuffer/cuda/cuda_buffer_pool.h"

namespace zel::abi {

struct CudaD3DSettings {
  std::shared_ptr<cuda::CUctx_st> context;
  cuda::CUstream stream = nullptr;
  bool pbo = true;        // Direct3D 12: buffers (else textures)
  int array = 0;          // Direct3D 11: array slices (0: 1)
  bool persistent = false;
  std::optional<int> miscFlags;
  bool extMemDedicated = false;
};

class CudaD3DInterop {
 public:
  CudaD3DInterop();
  ~CudaD3DInterop();
  CudaD3DInterop(const CudaD3DInterop&) = delete;
  CudaD3DInterop& operator=(const CudaD3DInterop&) = delete;

  // param->device: the ID3D11Device; param->width/height[0]: the frame size. False on any failure (logged).
  bool map11(const CUDAFrame& frame, const CudaD3DSettings& settings, D3D11MapResult* result, MapParameter* param);
  // param->device: the consumer's Direct3D 12 object (any ID3D12DeviceChild, or the device itself).
  bool map12(const CUDAFrame& frame, const CudaD3DSettings& settings, D3D12MapResult* result, MapParameter* param);

  // Drops the references a result holds and clears it.
  static void releaseResult(D3D11MapResult* result);
  static void releaseResult(D3D12MapResult* result);

 private:
  class Private;
  std::unique_ptr<Private> d_;
};

}  // namespace zel::abi
