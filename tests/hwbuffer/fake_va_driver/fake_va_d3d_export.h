// Windows only: what the stand-in va.dll exports for the Direct3D memory types, which the tests' driver
// itself refuses (it has host memory only). A Direct3D 12 export hands out a new reference on one
// B8G8R8A8 committed resource per surface, made on a real device the stand-in keeps (the picture's
// content is not copied); an NT handle export hands out a fresh event handle, which opens as no texture
// (Wine shares no Direct3D 11 resources, so the opening fails there anyway).
//
// Threads: any thread; one mutex guards the resources. Ownership: the stand-in keeps one reference on
// each resource until the process ends; the caller owns what it was handed.
#pragma once

#include <cstdint>

#include <va/va.h>

// Fills descriptor for memoryType (0x00010000 NT handle, 0x00020000 ID3D12Resource) of a surface of
// width x height; VA_STATUS_ERROR_UNSUPPORTED_MEMORY_TYPE for other types.
VAStatus fakeVaExportD3D(VASurfaceID surface, unsigned width, unsigned height, uint32_t memoryType, void* descriptor);

// For the tests (exported from va.dll): the stand-in's resource of a surface (borrowed; null before its
// first export) and the last NT handle handed out.
extern "C" __declspec(dllexport) void* zelFakeVaD3D12Resource(VASurfaceID surface);
extern "C" __declspec(dllexport) void* zelFakeVaLastExportedHandle();
