// VideoFrame's exchange with the interop buffer pools: wrapping CUDA and VA-API pictures as frames (the
// Direct3D ones are in hwbuffer/video_frame_from_d3d_*.cpp, VideoFrame::get in hwbuffer/d3d11/video_frame_get_*.cpp). CUDA pictures go to the "CUDA"
// pool (hwbuffer/cuda/cuda_frame_import.h); VA-API pictures to the caller's pool or a new VA-API pool.
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "hwbuffer/cuda/cuda_frame_import.h"
#include "hwbuffer/import_pool_kind.h"
#include "hwbuffer/va_api.h"
#include "hwbuffer/va_fourcc.h"
#include "hwbuffer/vaapi_buffer_pool.h"
#include "zel/gpu_resources.h"
#include "zel/log.h"
#include "zel/native_video_buffer.h"
#include "zel/video_frame.h"

namespace zel::abi {
namespace {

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

// The "CUDA" pool's import (hwbuffer/cuda/cuda_frame_import.h).
VideoFrame VideoFrame::from(std::shared_ptr<NativeVideoBufferPool>* pool, const CUDAResource& res, int w, int h) {
  return importCudaResource(pool, res, w, h);
}

// The pool receives the surface id as the pointer value (surface 0 is a null pointer). Without a pool the
// frame gets one over the resource's display, which stays the application's. The size and format come
// from the surface's image where the caller gives none.
VideoFrame VideoFrame::from(std::shared_ptr<NativeVideoBufferPool>* pool, const VAAPIResource& res, int w, int h) {
  std::shared_ptr<NativeVideoBufferPool> p = pool && *pool ? *pool : nullptr;
  if (p && !poolTakesKind(*p, {dynamic_cast<va::VAAPIBufferPool*>(p.get()) != nullptr, "VAAPI", nullptr, "VA-API"}))
    return VideoFrame();
  if (!p) {
    p = std::make_shared<va::VAAPIBufferPool>(res.display);
    if (pool) *pool = p;
    p->setNativeResource(nullptr, nullptr);
  }
  va::VAImage img;
  const va::VAStatus status = va::vaDeriveImage(res.display, res.surface, &img);
  if (status != va::kVaSuccess) {
    va::logVaFailure(1369, "va::vaDeriveImage(res.display, res.surface, &img)", status);
    return VideoFrame();
  }
  if (w < 1) w = img.width;
  if (h < 1) h = img.height;
  const PixelFormat format = va::vaFourccFormat(img.format.fourcc).format;
  va::vaDestroyImage(res.display, img.image_id);
  if (!sizeUsable(w, h, "a VA-API surface")) return VideoFrame();
  if (format == PixelFormat::unknown) {
    std::clog << LogLevel::Warning << "VideoFrame::from: a VA-API surface of fourcc "
              << va::vaFourccText(img.format.fourcc) << " has no pixel format here" << std::endl;
    return VideoFrame();
  }
  void* surface = reinterpret_cast<void*>(static_cast<uintptr_t>(res.surface));
  return wrapInPool(*p, surface, res.release, w, h, format, nullptr);
}

}  // namespace zel::abi
