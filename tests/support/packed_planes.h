// A video frame's planes row by row without the padding past each line: compared with a tool's raw
// pictures (NV12, I420) byte for byte.
//
// Threads: any thread that holds the frame.
#pragma once

#include <cstdint>
#include <vector>

#include "zel/video_frame.h"

namespace zel::test {

// Empty when a plane has no bytes.
inline std::vector<uint8_t> packedPlanes(const abi::VideoFrame& frame) {
  std::vector<uint8_t> out;
  const abi::VideoFormat format = frame.format();
  for (int i = 0; i < format.planeCount(); ++i) {
    const auto plane = frame.buffer(i);
    if (!plane || !plane->constData()) return {};
    const int rows = format.height(frame.height(), i);
    const int line = format.bytesPerLine(frame.width(), i);
    for (int r = 0; r < rows; ++r) {
      const uint8_t* row = plane->constData() + static_cast<size_t>(r) * plane->stride();
      out.insert(out.end(), row, row + line);
    }
  }
  return out;
}

}  // namespace zel::test
