// CUDA pictures into OpenGL textures of the current context without a trip through host memory: per GL
// context, textures (and pixel-buffer objects) registered with CUDA, filled with device-to-device copies on
// the pool's stream.
//
// Threads: map runs on the thread whose GL context is current (one rendering thread at a time per pool).
// Ownership: the per-context resources belong to their GL context and are released when it is destroyed
// (or dropped there once this interop is gone); each keeps a reference on the CUDA context.
#pragma once

#include <cstdint>
#include <memory>

#include "hwbuffer/cuda/cuda_buffer_pool.h"

namespace zel::abi {

struct CudaGLSettings {
  std::shared_ptr<cuda::CUctx_st> context;
  cuda::CUstream stream = nullptr;
  bool pbo = true;
  bool persistent = false;
  bool host = false;
};

class CudaGLInterop {
 public:
  CudaGLInterop();
  ~CudaGLInterop();
  CudaGLInterop(const CudaGLInterop&) = delete;
  CudaGLInterop& operator=(const CudaGLInterop&) = delete;

  // Fills result with this context's textures holding frame (holder: the buffer), copying unless they
  // hold it already. False when there is no current context, it is not NVIDIA's, it runs over Direct3D,
  // the host option is on, or a GL or CUDA step fails.
  bool map(const CUDAFrame& frame, uint64_t holder, const CudaGLSettings& settings, GLMapResult* result,
           MapParameter* param);

 private:
  class Private;
  std::unique_ptr<Private> d_;
};

}  // namespace zel::abi
