// VideoFrame import of an application's Direct3D 11 texture or Direct3D 9 surface. The "D3D11" and "D3D9"
// pools that wrap them are not built yet, so both calls give an empty frame and say so.
#include <iostream>

#include "zel/log.h"
#include "zel/video_frame.h"

namespace zel::abi {

VideoFrame VideoFrame::from(std::shared_ptr<NativeVideoBufferPool>*, const DX11Resource&, int, int) {
  std::clog << LogLevel::Warning << "VideoFrame::from: no Direct3D 11 buffer pool in this build" << std::endl;
  return VideoFrame();
}

VideoFrame VideoFrame::from(std::shared_ptr<NativeVideoBufferPool>*, const DX9Resource&, int, int) {
  std::clog << LogLevel::Warning << "VideoFrame::from: no Direct3D 9 buffer pool in this build" << std::endl;
  return VideoFrame();
}

}  // namespace zel::abi
