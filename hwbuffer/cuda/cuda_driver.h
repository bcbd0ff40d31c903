// The CUDA driver, opened by name on the first call of any wrapper below and never closed. Each wrapper
// has the driver function's signature and name (in namespace zel::cuda, so the library's names never
// bind to a driver's exports or the other way round) and resolves its own symbol once, on its first
// call: a symbol the driver lacks fails only that wrapper, with 3 (not initialised), or 999 (unknown
// error) for the two error-text wrappers, which then leave their output untouched.
//
// CUDA_CHECK reports a failing call as one line "CUDA ERROR@LINE FUNCTION CALL (ERR): NAME; TEXT" on the
// library's log at the default level, and yields the call's result.
//
// Threads: any thread may call any wrapper; loading and resolution are one-time initialisations.
// Context handling (push, pop) is the callers' business.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel::cuda {

using CUresult = int;
using CUdevice = int;
using CUdeviceptr = unsigned long long;
using CUcontext = struct CUctx_st*;
using CUstream = struct CUstream_st*;
using CUarray = struct CUarray_st*;
using CUmipmappedArray = struct CUmipmappedArray_st*;
using CUgraphicsResource = struct CUgraphicsResource_st*;
using CUexternalMemory = struct CUextMemory_st*;

constexpr CUresult kSuccess = 0;
constexpr CUresult kNotInitialised = 3;
constexpr CUresult kUnknownError = 999;

// Memory kinds of a two-dimensional copy.
enum CUmemorytype : unsigned { kMemoryHost = 1, kMemoryDevice = 2, kMemoryArray = 3, kMemoryUnified = 4 };

// The descriptor of cuMemcpy2DAsync (64-bit sizes and pointers).
struct CUDA_MEMCPY2D {
  size_t srcXInBytes;
  size_t srcY;
  CUmemorytype srcMemoryType;
  const void* srcHost;
  CUdeviceptr srcDevice;
  CUarray srcArray;
  size_t srcPitch;
  size_t dstXInBytes;
  size_t dstY;
  CUmemorytype dstMemoryType;
  void* dstHost;
  CUdeviceptr dstDevice;
  CUarray dstArray;
  size_t dstPitch;
  size_t WidthInBytes;
  size_t Height;
};

// Device attributes the pool reads.
enum CUdevice_attribute : int {
  kAttrClockRate = 13,
  kAttrTextureAlignment = 14,
  kAttrConcurrentKernels = 31,
  kAttrAsyncEngineCount = 40,
  kAttrUnifiedAddressing = 41,
  kAttrMultiGpuBoard = 84,
};

constexpr unsigned kCtxSchedBlockingSync = 4;
constexpr unsigned kStreamNonBlocking = 1;

// The driver's module handle, null when it does not load (then "failed to load NAME" is logged on every
// call). Loaded once per process.
void* loadCudaDriver();
// The driver's file name on this system ("libcuda.so.1" / "nvcuda.dll").
const char* cudaDriverName();

CUresult cuInit(unsigned flags);
CUresult cuDriverGetVersion(int* version);
CUresult cuDeviceGetCount(int* count);
CUresult cuDeviceGet(CUdevice* device, int ordinal);
CUresult cuDeviceGetAttribute(int* value, CUdevice_attribute attribute, CUdevice device);
CUresult cuDeviceGetName(char* name, int length, CUdevice device);
CUresult cuDeviceComputeCapability(int* major, int* minor, CUdevice device);
CUresult cuDeviceTotalMem(size_t* bytes, CUdevice device);
CUresult cuDevicePrimaryCtxRetain(CUcontext* context, CUdevice device);
CUresult cuDevicePrimaryCtxRelease(CUdevice device);
CUresult cuDevicePrimaryCtxGetState(CUdevice device, unsigned* flags, int* active);
CUresult cuDevicePrimaryCtxSetFlags(CUdevice device, unsigned flags);
CUresult cuCtxCreate(CUcontext* context, unsigned flags, CUdevice device);
CUresult cuCtxDestroy(CUcontext context);
CUresult cuCtxGetApiVersion(CUcontext context, unsigned* version);
CUresult cuCtxPushCurrent(CUcontext context);
CUresult cuCtxPopCurrent(CUcontext* context);
CUresult cuStreamCreate(CUstream* stream, unsigned flags);
CUresult cuStreamSynchronize(CUstream stream);
CUresult cuStreamDestroy(CUstream stream);
CUresult cuMemAllocHost(void** memory, size_t bytes);
CUresult cuMemFreeHost(void* memory);
CUresult cuMemcpy2DAsync(const CUDA_MEMCPY2D* copy, CUstream stream);
CUresult cuGetErrorName(CUresult error, const char** name);
CUresult cuGetErrorString(CUresult error, const char** text);
CUresult cuGraphicsGLRegisterBuffer(CUgraphicsResource* resource, unsigned buffer, unsigned flags);
CUresult cuGraphicsGLRegisterImage(CUgraphicsResource* resource, unsigned image, unsigned target, unsigned flags);
CUresult cuGraphicsD3D11RegisterResource(CUgraphicsResource* resource, void* d3dResource, unsigned flags);
CUresult cuGraphicsUnregisterResource(CUgraphicsResource resource);
CUresult cuGraphicsMapResources(unsigned count, CUgraphicsResource* resources, CUstream stream);
CUresult cuGraphicsUnmapResources(unsigned count, CUgraphicsResource* resources, CUstream stream);
CUresult cuGraphicsSubResourceGetMappedArray(CUarray* array, CUgraphicsResource resource, unsigned index,
                                             unsigned level);
CUresult cuGraphicsResourceGetMappedPointer(CUdeviceptr* pointer, size_t* bytes, CUgraphicsResource resource);
CUresult cuImportExternalMemory(CUexternalMemory* memory, const void* description);
CUresult cuDestroyExternalMemory(CUexternalMemory memory);
CUresult cuExternalMemoryGetMappedBuffer(CUdeviceptr* pointer, CUexternalMemory memory, const void* description);
CUresult cuExternalMemoryGetMappedMipmappedArray(CUmipmappedArray* array, CUexternalMemory memory,
                                                 const void* description);
CUresult cuMipmappedArrayGetLevel(CUarray* level, CUmipmappedArray array, unsigned index);
CUresult cuMipmappedArrayDestroy(CUmipmappedArray array);

// Logs the line of a failed call; format holds "%d %s" (line, function) before the call text and
// "(%d): %s; %s" (err, name, description) after it. Returns err.
CUresult reportCudaFailure(CUresult err, int line, const char* function, const char* format);

}  // namespace zel::cuda

// CUDA_CHECK("zel::abi::Class::method", call): the call's result, reported when it is not 0.
#define CUDA_CHECK(function, call)                                                                    \
  [&]() -> ::zel::cuda::CUresult {                                                                   \
    const ::zel::cuda::CUresult cuda_check_err_ = (call);                                            \
    return cuda_check_err_ == 0 ? 0                                                                  \
                                : ::zel::cuda::reportCudaFailure(cuda_check_err_, __LINE__, function, \
                                                                 "CUDA ERROR@%d %s " #call " (%d): %s; %s"); \
  }()
