// The device-to-device copy of a CUDA picture's planes into the memory a graphics interop mapped for them
// (CUDA arrays of registered textures, or linear device memory), on the pool's stream. Shared by the
// OpenGL and Direct3D maps.
//
// Threads: the caller's, with the pool's context current.
#pragma once

#include <cstddef>

#include "hwbuffer/cuda/cuda_buffer_pool.h"
#include "zel/video_format.h"

namespace zel::abi {

// Where one plane goes: an array, else device memory with pitch bytes per row (0: the plane's row bytes).
struct CudaPlaneTarget {
  cuda::CUarray array = nullptr;
  cuda::CUdeviceptr device = 0;
  size_t pitch = 0;
};

// Copies planes 0 .. planes-1 of frame (w x h in format) into targets; false (logged) when a plane's rows
// are narrower than its bytes or a copy fails.
bool copyPlanesFromCuda(const CUDAFrame& frame, const VideoFormat& format, int w, int h,
                        const CudaPlaneTarget* targets, int planes, cuda::CUstream stream);

}  // namespace zel::abi
