// Where the planes of a picture lie in a mapped staging texture of the "D3D11" pool's host maps: every
// plane has the mapped row pitch and follows the rows of the planes before it.
//
// Threads: a pure function, any thread.
#pragma once

#include <cstdint>

#include "zel/native_video_buffer.h"
#include "zel/video_format.h"

namespace zel::d3d11 {

struct StagedPicture {
  int width = 0, height = 0;  // the staging texture's size
  uint32_t rowPitch = 0, depthPitch = 0;
};

// Fills planes (null after the last plane) and param->stride from data. param->width[0] and height[0] become
// the staging size when the depth pitch is 0 or holds exactly one frame of that size, when they are below 1
// and where they exceed it; plane 0 has height[0] rows, the others the subsampled height (an alpha plane the
// full height). False (logged, every plane null) when the planes do not fit the mapped pitch or depth pitch.
bool layoutStagedPlanes(const abi::VideoFormat& format, uint8_t* data, const StagedPicture& staged,
                        abi::MapParameter* param, uint8_t* planes[4]);

}  // namespace zel::d3d11
