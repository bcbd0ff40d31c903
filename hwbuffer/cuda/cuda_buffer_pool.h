// The "CUDA" native buffer pool: wraps pictures in CUDA device memory (NVDEC's surfaces, an application's
// CUDAResource) as buffers of type 8 and maps them to host memory through one pinned area of the pool.
//
// Threads: the creator (the decoder at open, VideoFrame::from) configures the pool and makes the first
// nativeResource call; afterwards getBuffer runs on the decoding thread and maps on any thread. Context
// creation is guarded by its own mutex, host transfers by the pool's host mutex (taken after it). Each
// operation makes the pool's context current on the calling thread only while it runs.
// Ownership: buffers keep their pool alive; the pool owns its stream when it made it, never a context or
// stream given at construction; the context the pool made or retained goes with the last holder of it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "hwbuffer/cuda/cuda_driver.h"
#include "zel/native_video_buffer.h"

namespace zel::abi {

// One CUDA picture, copied into each buffer: device pointer and bytes per row of each plane (0: no such
// plane) and its PixelFormat.
struct CUDAFrame {
  cuda::CUdeviceptr cuptr[3] = {0, 0, 0};
  int32_t stride[3] = {0, 0, 0};
  int32_t format = 0;
};

class CUDABuffer;
class CudaD3DInterop;
struct CudaD3DSettings;
class CudaGLInterop;

class CUDABufferPool final : public NativeVideoBufferPool {
 public:
  // A given context or stream is used as it is and never destroyed here; either may be null.
  CUDABufferPool(cuda::CUcontext context, cuda::CUstream stream);
  ~CUDABufferPool() override;

  // value: a decimal C string. Null key: the global options "cuda.*".
  void setNativeResource(const char* key, const void* value) override;
  // "names": the key names; "stream": the stream; anything else: the context (null when none can be made).
  void* nativeResource(const char* key) override;
  // resource: a CUDAFrame (copied). Empty, logged, when no shared pointer owns this pool.
  std::shared_ptr<NativeVideoBuffer> getBuffer(void* resource, std::function<void()> release) override;
  using NativeVideoBufferPool::getBuffer;

  // Makes sure a context (and the pool's stream, when wanted) exist; the context, or null.
  cuda::CUcontext ensureCudaContext();
  // Copies frame's planes into the pinned area for the frame size in param and fills planes; false on
  // failure. holder identifies the buffer: its planes stay valid while the area still holds its picture.
  bool transfer_to_host(const CUDAFrame& frame, uint8_t* planes[4], MapParameter* param, uint64_t holder);
  // Fills result with textures of the current GL context holding frame; false when OpenGL cannot be served
  // (the consumer then takes host memory).
  bool transfer_begin_gl(const CUDAFrame& frame, GLMapResult* result, MapParameter* param, uint64_t holder);
  // Fills result with Direct3D 11 textures (12: resources) of param->device holding frame; false when
  // Direct3D cannot be served (the consumer then takes host memory). One rendering thread at a time.
  bool transfer_begin_d3d11(const CUDAFrame& frame, D3D11MapResult* result, MapParameter* param);
  bool transfer_begin_d3d12(const CUDAFrame& frame, D3D12MapResult* result, MapParameter* param);

 private:
  struct Options {
    int device = 0;
    bool stream = true;
    bool host = false;
    bool pbo = true;
    int array = 0;
    bool persistent = false;
    bool primaryCtx = true;
    std::optional<int> miscFlags;
    bool extMemDedicated = false;
  };

  void setOption(const char* key, const char* text);
  CudaD3DSettings d3dSettings();
  void readEnvironmentFlags();

  std::mutex contextMutex_;
  std::shared_ptr<cuda::CUctx_st> cuctx_;
  cuda::CUstream stream_ = nullptr;
  bool ownStream_ = false;
  // The pinned area, its size and the buffer whose picture it holds (0: none).
  void* host_ = nullptr;
  size_t hostBytes_ = 0;
  uint64_t hostHolder_ = 0;
  int hostWidth_ = 0, hostHeight_ = 0;  // the size hostHolder_'s picture was copied at
  std::mutex hostMutex_;
  std::unique_ptr<CudaGLInterop> gl_;
  std::unique_ptr<CudaD3DInterop> d3d_;
  Options options_;
};

// Registers the "CUDA" factory (cuInit first; an empty pool pointer when the driver is missing).
void registerCudaBufferPool();

}  // namespace zel::abi
