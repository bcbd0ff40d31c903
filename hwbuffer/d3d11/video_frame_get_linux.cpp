// VideoFrame::get without Direct3D: no frame gives textures.
#include <iostream>

#include "zel/log.h"
#include "zel/video_frame.h"

namespace zel::abi {

bool VideoFrame::get(DX11Resource*, ID3D11Device*) const {
  std::clog << LogLevel::Warning << "VideoFrame::get: no Direct3D 11 interop in this build" << std::endl;
  return false;
}

}  // namespace zel::abi
