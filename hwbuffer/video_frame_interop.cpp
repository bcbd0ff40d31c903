// VideoFrame's exchange with the interop buffer pools: handing a frame to Direct3D 11, and wrapping CUDA,
// VA-API, Direct3D 11 and Direct3D 9 pictures as frames. None of these pools is built yet, so each call
// fails the way a pool that cannot serve the resource does, and says what is missing.
#include <iostream>
#include <string>

#include "zel/log.h"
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

}  // namespace

bool VideoFrame::get(DX11Resource*, ID3D11Device*) const {
  logMissing("VideoFrame::get", "Direct3D 11 interop");
  return false;
}

VideoFrame VideoFrame::from(std::shared_ptr<NativeVideoBufferPool>*, const CUDAResource&, int, int) {
  return noPool("CUDA buffer pool");
}

VideoFrame VideoFrame::from(std::shared_ptr<NativeVideoBufferPool>*, const VAAPIResource&, int, int) {
  return noPool("VA-API buffer pool");
}

VideoFrame VideoFrame::from(std::shared_ptr<NativeVideoBufferPool>*, const DX11Resource&, int, int) {
  return noPool("Direct3D 11 buffer pool");
}

VideoFrame VideoFrame::from(std::shared_ptr<NativeVideoBufferPool>*, const DX9Resource&, int, int) {
  return noPool("Direct3D 9 buffer pool");
}

}  // namespace zel::abi
