// The Direct3D side of the VA-API pool's Direct3D maps: what the driver exported for a surface (an NT
// handle of a Direct3D 11 texture, or a Direct3D 12 resource) turned into the map result records.
// va_d3d_interop_win.cpp does it; va_d3d_interop_linux.cpp has no Direct3D and answers null.
//
// Threads: the thread mapping the buffer (one consumer maps a buffer at a time); no state is kept here.
// Ownership: d3d11MapFromSharedHandle always closes the handle (the opened texture keeps the picture);
// d3d12MapFromExportedResource takes over the one reference the driver handed out. A record returned holds a
// reference on each of its owned textures or resources; freeMapRecord releases them and deletes it.
#pragma once

#include "zel/native_video_buffer.h"

namespace zel::va {

// False where this OS has no Direct3D: the pool then answers the Direct3D targets with null at once.
bool d3dInteropAvailable();

// Opens handle on param->device (an ID3D11Device) as a texture; param->format becomes its pixel format.
// Null, logged, on failure.
abi::D3D11MapResult* d3d11MapFromSharedHandle(void* handle, abi::MapParameter* param);
// The record of resource (an ID3D12Resource); param->format becomes its pixel format. Null for a null
// resource.
abi::D3D12MapResult* d3d12MapFromExportedResource(void* resource, abi::MapParameter* param);

void freeMapRecord(abi::D3D11MapResult* record);
void freeMapRecord(abi::D3D12MapResult* record);

}  // namespace zel::va
