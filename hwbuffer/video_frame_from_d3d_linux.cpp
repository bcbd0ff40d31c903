// No Direct3D on Linux: wrapping a Direct3D picture fails the way a pool that cannot serve it does.
#include <iostream>
#include <memory>

#include "zel/log.h"
#include "zel/video_frame.h"

namespace zel::abi {
namespace {

VideoFrame noDirect3D(const char* what) {
  std::clog << LogLevel::Warning << "VideoFrame::from: no " << what << " in this build" << std::endl;
  return VideoFrame();
}

}  // namespace

VideoFrame VideoFrame::from(std::shared_ptr<NativeVideoBufferPool>*, const DX11Resource&, int, int) {
  return noDirect3D("Direct3D 11 buffer pool");
}

VideoFrame VideoFrame::from(std::shared_ptr<NativeVideoBufferPool>*, const DX9Resource&, int, int) {
  return noDirect3D("Direct3D 9 buffer pool");
}

}  // namespace zel::abi
