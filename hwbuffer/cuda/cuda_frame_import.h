// VideoFrame::from for an application's CUDA picture: the CUDAResource becomes a CUDAFrame in a "CUDA" pool.
//
// Threads: the application's thread, during VideoFrame::from. Ownership: as VideoFrame::from.
#pragma once

#include <memory>

#include "zel/gpu_resources.h"
#include "zel/native_video_buffer.h"
#include "zel/video_frame.h"

namespace zel::abi {

// The pool in *pool (which must be a CUDA buffer pool), else a new one for res's context and stream,
// stored into *pool when pool is not null. An application's own pool registered under "CUDA" receives
// res itself. An invalid frame, logged, on failure.
VideoFrame importCudaResource(std::shared_ptr<NativeVideoBufferPool>* pool, const CUDAResource& res, int w, int h);

}  // namespace zel::abi
