// No Direct3D on Linux: the value 1 of "d3d11.device" leaves no device.
#include <iostream>

#include "d3d/shared_device.h"
#include "zel/log.h"

namespace zel {

void* createOwnSharedD3D11Device() {
  std::clog << abi::LogLevel::Warning << "d3d11.device: no Direct3D 11 in this build" << std::endl;
  return nullptr;
}

}  // namespace zel
