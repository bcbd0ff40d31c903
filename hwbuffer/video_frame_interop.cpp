// VideoFrame's exchange with the interop buffer pools: handing a frame to Direct3D 11, and wrapping CUDA,
// VA-API, Direct3D 11 and Direct3D 9 pictures as frames. The Direct3D pools are not built yet, so those
// calls fail the way a pool that cannot serve the resource does, and say what is missing. CUDA pictures go
// to the "CUDA" pool (hwbuffer/cuda/cuda_frame_import.h). VA-API pictures go to the pool the caller holds,
// or to one registered under "VAAPI" (none is built in yet, so an application's or a test's pool serves).
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "hwbuffer/cuda/cuda_frame_import.h"
#include "zel/gpu_resources.h"
#include "zel/log.h"
#include "zel/native_video_buffer.h"
#include "zel/video_frame.h"

namespace zel::abi {
namespace {

void logMissing(const char* call, const char* what) {
  std::clog << LogLevel::Warning << std::string(call) + ": no " + what + " in this build" << std::endl;
}

VideoFrame noPool(const char* what) {
  logMissing("VideoFrame::from", what);
  return VideoFrame();
}

// The pool in *pool, else a new one of kind (stored into *pool when pool is not null); null when there is
// no pool of that kind.
std::shared_ptr<NativeVideoBufferPool> poolOfKind(std::shared_ptr<NativeVideoBufferPool>* pool, const char* kind) {
  if (pool && *pool) return *pool;
  std::shared_ptr<NativeVideoBufferPool> made = NativeVideoBufferPool::create(kind);
  if (made && pool) *pool = made;
  return made;
}

// The pool's buffer for resource as a frame of w x h in format; an invalid frame when the pool makes none.
VideoFrame wrapInPool(NativeVideoBufferPool& pool, void* resource, const std::function<void()>& release, int w,
                      int h, PixelFormat format, const int* strides) {
  std::shared_ptr<NativeVideoBuffer> buffer = pool.getBuffer(resource, release);
  if (!buffer) {
    std::clog << LogLevel::Warning << "VideoFrame::from: the pool made no buffer for the resource" << std::endl;
    return VideoFrame();
  }
  return VideoFrame(w, h, VideoFormat(format), buffer, strides);
}

bool sizeUsable(int w, int h, const char* what) {
  if (w > 0 && h > 0 && w <= 65536 && h <= 65536) return true;
  std::clog << LogLevel::Warning << "VideoFrame::from: " << what << " of " << w << "x" << h
            << " has no usable size" << std::endl;
  return false;
}

}  // namespace

bool VideoFrame::get(DX11Resource*, ID3D11Device*) const {
  logMissing("VideoFrame::get", "Direct3D 11 interop");
  return false;
}

// The "CUDA" pool's import (hwbuffer/cuda/cuda_frame_import.h).
VideoFrame VideoFrame::from(std::shared_ptr<NativeVideoBufferPool>* pool, const CUDAResource& res, int w, int h) {
  return importCudaResource(pool, res, w, h);
}

// The pool receives the surface id as the pointer value. Without a VA-API library to ask the surface's
// layout, the picture is taken as nv12 (the decoders' surface format) of the size given, which must be set.
VideoFrame VideoFrame::from(std::shared_ptr<NativeVideoBufferPool>* pool, const VAAPIResource& res, int w, int h) {
  if (!sizeUsable(w, h, "a VA-API surface")) return VideoFrame();
  std::shared_ptr<NativeVideoBufferPool> p = poolOfKind(pool, "VAAPI");
  if (!p) return noPool("VA-API buffer pool");
  void* surface = reinterpret_cast<void*>(static_cast<uintptr_t>(res.surface));
  return wrapInPool(*p, surface, res.release, w, h, PixelFormat::nv12, nullptr);
}

}  // namespace zel::abi
