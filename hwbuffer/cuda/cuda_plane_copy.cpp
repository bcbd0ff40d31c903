/*
 * Queues one pitched 2D copy per plane from a CUDA frame into an array or linear memory, stopping
 * at three planes or at the first null plane pointer. The copies are asynchronous on the given
 * stream, so source and targets must stay valid until that stream has run them.
 */
#include "hwbuffer/cuda/cuda_plane_copy.h"

#include <iostream>

#include "zel/log.h"

namespace zel::abi {

using namespace cuda;

bool copyPlanesFromCuda(const CUDAFrame& frame, const VideoFormat& format, int w, int h,
                        const CudaPlaneTarget* targets, int planes, CUstream stream_) {
  size_t rowOffset = 0;  // rows of the planes before, when they share plane 0's allocation
  for (int i = 0; i < planes && i < 3 && frame.cuptr[i]; ++i) {
    const int rows = format.height(h, i);
    const size_t lineBytes = static_cast<size_t>(format.bytesPerLine(w, i));
    if (frame.stride[i] < static_cast<int32_t>(lineBytes)) {
      std::clog << LogLevel::Warning << "CUDA map: plane " << i << " rows narrower than " << lineBytes << " bytes"
                << std::endl;
      return false;
    }
    CUDA_MEMCPY2D cp{};
    if (targets[i].array) {
      cp.dstMemoryType = kMemoryArray;
      cp.dstArray = targets[i].array;
    } else {
      cp.dstMemoryType = kMemoryDevice;
      cp.dstDevice = targets[i].device;
      cp.dstPitch = targets[i].pitch ? targets[i].pitch : lineBytes;
    }
    cp.srcMemoryType = kMemoryDevice;
    cp.srcDevice = frame.cuptr[i];
    cp.srcPitch = static_cast<size_t>(frame.stride[i]);
    // A plane that carries plane 0's address is reached by skipping the rows already copied: for
    // NV12 with 1080 luma rows, plane 1 starts at row 1080. A plane with its own address starts at
    // row 0.
    cp.srcY = frame.cuptr[i] == frame.cuptr[0] ? rowOffset : 0;
    cp.WidthInBytes = lineBytes;
    cp.Height = static_cast<size_t>(rows);
    if (CUDA_CHECK("zel::abi::CUDABufferPool::transfer_from_cuda", cuMemcpy2DAsync(&cp, stream_)) != kSuccess)
      return false;
    rowOffset += static_cast<size_t>(rows);
  }
  return true;
}

}  // namespace zel::abi
