/*
 * Computes where each plane of a mapped staging texture begins. It first settles the picture size
 * in param, then adds up the rows of each plane at the mapped row pitch, and hands out pointers
 * only once every plane fits.
 */
#include "hwbuffer/d3d11/d3d11_host_layout.h"

#include <algorithm>
#include <iostream>

#include "zel/log.h"

namespace zel::d3d11 {

bool layoutStagedPlanes(const abi::VideoFormat& format, uint8_t* data, const StagedPicture& staged,
                        abi::MapParameter* param, uint8_t* planes[4]) {
  for (int i = 0; i < 4; ++i) planes[i] = nullptr;
  const int frameBytes = format.bytesPerFrame(staged.width, staged.height);
  if (staged.depthPitch == 0 || (frameBytes > 0 && staged.depthPitch == static_cast<uint32_t>(frameBytes))) {
    param->width[0] = staged.width;
    param->height[0] = staged.height;
  }
  // The staging texture holds no more than its own rows and columns.
  if (param->width[0] < 1 || param->width[0] > staged.width) param->width[0] = staged.width;
  if (param->height[0] < 1 || param->height[0] > staged.height) param->height[0] = staged.height;
  const int count = std::clamp(format.planeCount(), 1, 4);
  size_t offset = 0;
  size_t ends[4] = {};
  for (int i = 0; i < count; ++i) {
    // For NV12 at 1920x1080 with a pitch of 2048, plane 0 ends at 2048 * 1080 = 2211840 and plane
    // 1, with 540 rows, at 3317760. The second pointer is then data + 2211840.
    const int rows = i == 0 ? param->height[0] : format.height(param->height[0], i);
    const int lineBytes = format.bytesPerLine(param->width[0], i);
    if (rows < 1 || lineBytes > static_cast<int64_t>(staged.rowPitch)) {
      std::clog << abi::LogLevel::Debug << "d3d11 host map: plane " << i << " of " << lineBytes
                << " bytes a row does not fit the mapped pitch " << staged.rowPitch << std::endl;
      return false;
    }
    ends[i] = offset + static_cast<size_t>(staged.rowPitch) * static_cast<size_t>(rows);
    offset = ends[i];
  }
  // A depth pitch tells how much was mapped; without one the staging texture's rows are.
  if (staged.depthPitch != 0 && ends[count - 1] > staged.depthPitch) {
    std::clog << abi::LogLevel::Debug << "d3d11 host map: the planes of " << param->width[0] << "x" << param->height[0]
              << " need " << ends[count - 1] << " bytes, " << staged.depthPitch << " are mapped" << std::endl;
    return false;
  }
  // Pointers are written only after both checks, so an early return leaves the nulls set at the
  // top.
  for (int i = 0; i < count; ++i) {
    planes[i] = data + (i == 0 ? 0 : ends[i - 1]);
    param->stride[i] = static_cast<int32_t>(staged.rowPitch);
  }
  return true;
}

}  // namespace zel::d3d11
