#include "hwbuffer/cuda/cuda_frame_import.h"

#include <iostream>
#include <string>

#include "hwbuffer/cuda/cuda_buffer_pool.h"
#include "hwbuffer/import_pool_kind.h"
#include "zel/log.h"
#include "zel/video_format.h"

namespace zel::abi {
namespace {

VideoFrame refuse(const std::string& why) {
  std::clog << LogLevel::Warning << "VideoFrame::from: " << why << std::endl;
  return VideoFrame();
}

}  // namespace

VideoFrame importCudaResource(std::shared_ptr<NativeVideoBufferPool>* pool, const CUDAResource& res, int w, int h) {
  if (w < 1) w = res.width;
  if (h < 1) h = res.height;
  if (w < 1 || h < 1 || w > 65536 || h > 65536)
    return refuse("a CUDA picture of " + std::to_string(w) + "x" + std::to_string(h) + " has no usable size");
  const VideoFormat format(res.format);
  if (!format.isValid()) return refuse("a CUDA picture without a pixel format");
  const int planeCount = format.planeCount();
  if (planeCount > 3) return refuse(std::string("a CUDA picture of ") + format.name() + " has more than 3 planes");

  // The "CUDA" entry itself, also while the interop flag sends plain names to the "ROFA." pools: the
  // prefixed name reaches the entry it names. (The "ROFA.CUDA" pool would hand the application's record to
  // its inner pool as that pool's own.)
  constexpr const char* kEntry = "ROFA.CUDA";
  std::shared_ptr<NativeVideoBufferPool> chosen = pool && *pool ? *pool : nullptr;
  if (chosen && !poolTakesKind(*chosen, {dynamic_cast<CUDABufferPool*>(chosen.get()) != nullptr, nullptr, kEntry,
                                         "CUDA"}))
    return VideoFrame();
  if (!chosen) {
    chosen = NativeVideoBufferPool::create(kEntry);
    if (!chosen) return refuse("CUDA buffer pool is not available");
    if (dynamic_cast<CUDABufferPool*>(chosen.get())) {
      // The built-in factory's pool chooses its own context; this one takes the picture's.
      chosen = std::make_shared<CUDABufferPool>(static_cast<cuda::CUcontext>(res.context),
                                                static_cast<cuda::CUstream>(res.stream));
      chosen->setNativeResource(nullptr, nullptr);
    }
    if (pool) *pool = chosen;
  }

  auto* cudaPool = dynamic_cast<CUDABufferPool*>(chosen.get());
  int strides[4] = {0, 0, 0, 0};
  std::shared_ptr<NativeVideoBuffer> buffer;
  if (!cudaPool) {
    // An application's pool under the name "CUDA" knows the application's record.
    for (int i = 0; i < 4; ++i) strides[i] = res.pitches[i] > 0 ? res.pitches[i] : 0;
    buffer = chosen->getBuffer(const_cast<CUDAResource*>(&res), res.release);
  } else {
    CUDAFrame frame;
    frame.format = res.format;
    for (int i = 0; i < planeCount; ++i) {
      const int lineBytes = format.bytesPerLine(w, i);
      frame.stride[i] = res.pitches[i] > 0 ? res.pitches[i] : lineBytes;
      if (frame.stride[i] < lineBytes)
        return refuse("a CUDA picture's plane " + std::to_string(i) + " has " + std::to_string(frame.stride[i]) +
                      " bytes per row, below " + std::to_string(lineBytes));
      frame.cuptr[i] = res.planes[i];
      if (!frame.cuptr[i] && i > 0) {
        if (!frame.cuptr[i - 1]) return refuse("a CUDA picture without a plane 0 pointer");
        frame.cuptr[i] = frame.cuptr[i - 1] + static_cast<cuda::CUdeviceptr>(format.height(h, i - 1)) *
                                                  static_cast<cuda::CUdeviceptr>(frame.stride[i - 1]);
      }
      strides[i] = frame.stride[i];
    }
    if (!frame.cuptr[0]) return refuse("a CUDA picture without a plane 0 pointer");
    buffer = cudaPool->getBuffer(&frame, res.release);
  }
  if (!buffer) return refuse("the pool made no buffer for the CUDA picture");
  return VideoFrame(w, h, format, buffer, strides);
}

}  // namespace zel::abi
