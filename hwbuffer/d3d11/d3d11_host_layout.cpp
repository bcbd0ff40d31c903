#include "hwbuffer/d3d11/d3d11_host_layout.h"

#include <algorithm>

namespace zel::d3d11 {

void layoutStagedPlanes(const abi::VideoFormat& format, uint8_t* data, const StagedPicture& staged,
                        abi::MapParameter* param, uint8_t* planes[4]) {
  const int frameBytes = format.bytesPerFrame(staged.width, staged.height);
  if (staged.depthPitch == 0 || (frameBytes > 0 && staged.depthPitch == static_cast<uint32_t>(frameBytes))) {
    param->width[0] = staged.width;
    param->height[0] = staged.height;
  }
  if (param->width[0] < 1) param->width[0] = staged.width;
  if (param->height[0] < 1) param->height[0] = staged.height;
  const int count = std::clamp(format.planeCount(), 1, 4);
  size_t offset = 0;
  for (int i = 0; i < 4; ++i) {
    if (i >= count) {
      planes[i] = nullptr;
      continue;
    }
    planes[i] = data + offset;
    param->stride[i] = static_cast<int32_t>(staged.rowPitch);
    const int rows = i == 0 ? param->height[0] : format.height(param->height[0], i);
    offset += static_cast<size_t>(staged.rowPitch) * static_cast<size_t>(std::max(rows, 0));
  }
}

}  // namespace zel::d3d11
