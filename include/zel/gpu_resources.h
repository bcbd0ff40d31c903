// The application's descriptions of GPU pictures that VideoFrame::from wraps as frames: CUDA device
// memory and VA-API surfaces.
//
// Threads: plain values, read during the VideoFrame::from call.
// Ownership: the memory and surfaces stay the application's; release, when set, is called once (on the
// thread that drops the picture's last user) after the library no longer needs them.
#pragma once

#include <cstdint>
#include <functional>

#include "zel/video_format.h"

namespace zel::abi {

struct CUDAResource {
  uint64_t planes[4] = {};  // CUdeviceptr of each plane; 0: follows the previous plane
  int32_t width = 0;
  int32_t height = 0;
  int32_t pitches[4] = {};  // below 1: from the format
  PixelFormat format = PixelFormat::unknown;
  void* context = nullptr;  // CUcontext; null: the pool's choice
  void* stream = nullptr;   // CUstream; null: none given
  std::function<void()> release;
};

struct VAAPIResource {
  uint32_t surface = 0;  // VASurfaceID
  void* display = nullptr;  // VADisplay
  uintptr_t value = 0;
  std::function<void()> release;
};

}  // namespace zel::abi
