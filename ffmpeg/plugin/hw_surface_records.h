// The Direct3D 12 and QSV pictures FFmpeg hands out, read as the pools want them: an AVD3D12VAFrame
// (data[0] of a "d3d12" frame) as the "D3D12" pool's record, and the memory id of an mfxFrameSurface1
// (data[3] of a "qsv" frame). Neither structure is in the measured FFmpeg tables (the D3D12 frame moved its
// sync context within release 8, the surface is the MFX runtime's), so their few positions live here.
//
// Threads: any thread; plain reads of the given memory.
#pragma once

#include <cstdint>

#include "zel/d3d12_native_resource.h"

namespace ffmpeg {

// avutil: the loaded avutil_version(). The event goes in the reserved word; subresource 0, no sync object.
zel::abi::D3D12NativeResource d3d12RecordOf(const void* d3d12Frame, unsigned avutil);

struct QsvSurfaceHandles {
  void* memId = nullptr;     // the surface's MemId
  bool handlePair = false;   // memId is a {texture, array slice} handle pair (avutil 57.5.100 on)
  void* texture = nullptr;   // first handle of the pair
  int32_t slice = 0;         // second handle; 0 when it is -1 (no array)
};
// The surface's handles; all null for a null surface or memory id.
QsvSurfaceHandles qsvHandlesOf(const void* surface, unsigned avutil);

}  // namespace ffmpeg
