// VideoFrame's exchange with the hardware interop pools: handing a frame to Direct3D 11 and wrapping CUDA
// and VA-API pictures. None of these pools is built yet, so each call fails the way a pool that cannot serve
// the resource does, and says what is missing.
#include <iostream>

#include "zel/log.h"
#include "zel/video_frame.h"

namespace zel::abi {

bool VideoFrame::get(DX11Resource*, ID3D11Device*) const {
  std::clog << LogLevel::Warning << "VideoFrame::get: no Direct3D 11 interop in this build" << std::endl;
  return false;
}

VideoFrame VideoFrame::from(std::shared_ptr<NativeVideoBufferPool>*, const CUDAResource&, int, int) {
  std::clog << LogLevel::Warning << "VideoFrame::from: no CUDA buffer pool in this build" << std::endl;
  return VideoFrame();
}

VideoFrame VideoFrame::from(std::shared_ptr<NativeVideoBufferPool>*, const VAAPIResource&, int, int) {
  std::clog << LogLevel::Warning << "VideoFrame::from: no VA-API buffer pool in this build" << std::endl;
  return VideoFrame();
}

}  // namespace zel::abi
