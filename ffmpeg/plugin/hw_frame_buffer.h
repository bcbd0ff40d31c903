// A decoded hardware picture as a native buffer of a pool: the record the pool's kind reads (a Direct3D
// 11 texture and array slice, a Direct3D 12 texture with its fence, a CUDA picture, a DRM-PRIME descriptor,
// a QSV surface's texture or memory id, or the surface handle FFmpeg keeps in data[3]), with a
// release action that owns a clone of the AVFrame, so the surface stays valid until the pool lets go.
//
// Threads: any thread (the pool guards itself). Ownership: the release action holds one clone, shared by
// every copy the pool makes of it, freed once: at its first call or when the last copy goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ffmpeg/glue/av_types.h"
#include "zel/native_video_buffer.h"
#include "zel/video_format.h"

namespace ffmpeg {

// The "CUDA" pool's picture record: device pointer and bytes per row of each plane, PixelFormat.
struct CudaPicture {
  uint64_t cuptr[3] = {0, 0, 0};
  int32_t stride[3] = {0, 0, 0};
  int32_t format = 0;
};

// The pool's buffer for frame (sw: the software format of its pixels; poolName: the pool's registered
// name, which decides the QSV record); null when the pool gave none or the picture has nothing to wrap
// (a DRM-PRIME descriptor without layers). The clone is freed at once when no buffer holds it.
std::shared_ptr<zel::abi::NativeVideoBuffer> wrapHardwareFrame(zel::abi::NativeVideoBufferPool& pool,
                                                               const avrt::AVFrame* frame,
                                                               const zel::abi::VideoFormat& sw,
                                                               const std::string& poolName);

}  // namespace ffmpeg
