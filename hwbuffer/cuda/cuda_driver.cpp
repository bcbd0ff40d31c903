/*
 * Forwards CUDA driver calls to a library opened at run time, so callers need no driver at link
 * time. A wrapper's first call goes through resolveCudaSymbol to loadCudaDriver, and both results,
 * the module handle and the function address, stay in function-local statics for the life of the
 * process. Later calls jump straight through the stored pointer. A failure found by CUDA_CHECK
 * comes back here to reportCudaFailure, which uses two of the wrappers itself to turn the code
 * into text.
 */
#include "hwbuffer/cuda/cuda_driver.h"

#include <iostream>
#include <mutex>
#include <string>

#include "core/format_string.h"
#include "core/module_loader.h"
#include "zel/log.h"

namespace zel::cuda {
namespace {

// The driver's address of symbol, null when the driver or the symbol is missing.
void* resolveCudaSymbol(const char* symbol) {
  // Opening comes first on every lookup, so no separate start-up call is needed: whichever wrapper
  // runs first loads the driver.
  void* module = loadCudaDriver();
  return module ? findModuleSymbol("cuda", module, symbol, false) : nullptr;
}

}  // namespace

// The open is tried once, whatever its outcome: a failed attempt also completes the once flag, so
// a driver installed later is not seen until the process restarts. Threads arriving during the
// first attempt wait in call_once and then read the finished handle.
void* loadCudaDriver() {
  static std::once_flag once;
  static void* handle = nullptr;
  std::call_once(once, [] { handle = openModule("cuda", cudaDriverName()); });
  // Outside the call_once, so it repeats for each lookup. Without a driver, the first cuInit logs
  // this line and returns 3, a second cuInit uses its stored null and logs nothing, and a first
  // cuDeviceGetCount logs it again.
  if (!handle) std::clog << "failed to load " << cudaDriverName() << std::endl;
  return handle;
}

// One wrapper: the symbol is resolved at the first call (a function-local static), missing gives `absent`.
#define ZEL_CUDA_FORWARD(absent, name, symbol, params, args)                      \
  CUresult name params {                                                          \
    using Fn = CUresult(*) params;                                                \
    static const Fn fn = reinterpret_cast<Fn>(resolveCudaSymbol(symbol));        \
    return fn ? fn args : (absent);                                               \
  }
// Callers cannot tell a missing driver or symbol from a driver that answers 3 itself; both take
// the same error path, so no caller needs a separate test for presence.
#define ZEL_CUDA_WRAP(name, symbol, params, args) ZEL_CUDA_FORWARD(kNotInitialised, name, symbol, params, args)

// The parameter and argument lists carry their own parentheses, which keeps their commas from
// splitting the macro arguments and lets them be pasted as they stand. The symbol string may
// differ from the wrapper's name: cuDeviceTotalMem looks up cuDeviceTotalMem_v2, the export that
// takes a size_t. The address is cast to the signature written here without any check, so symbol
// and parameter list must be changed together.
ZEL_CUDA_WRAP(cuInit, "cuInit", (unsigned flags), (flags))
ZEL_CUDA_WRAP(cuDriverGetVersion, "cuDriverGetVersion", (int* version), (version))
ZEL_CUDA_WRAP(cuDeviceGetCount, "cuDeviceGetCount", (int* count), (count))
ZEL_CUDA_WRAP(cuDeviceGet, "cuDeviceGet", (CUdevice * device, int ordinal), (device, ordinal))
ZEL_CUDA_WRAP(cuDeviceGetAttribute, "cuDeviceGetAttribute",
              (int* value, CUdevice_attribute attribute, CUdevice device), (value, attribute, device))
ZEL_CUDA_WRAP(cuDeviceGetName, "cuDeviceGetName", (char* name, int length, CUdevice device),
              (name, length, device))
ZEL_CUDA_WRAP(cuDeviceComputeCapability, "cuDeviceComputeCapability", (int* major, int* minor, CUdevice device),
              (major, minor, device))
ZEL_CUDA_WRAP(cuDeviceTotalMem, "cuDeviceTotalMem_v2", (size_t * bytes, CUdevice device), (bytes, device))
ZEL_CUDA_WRAP(cuDevicePrimaryCtxRetain, "cuDevicePrimaryCtxRetain", (CUcontext * context, CUdevice device),
              (context, device))
ZEL_CUDA_WRAP(cuDevicePrimaryCtxRelease, "cuDevicePrimaryCtxRelease", (CUdevice device), (device))
ZEL_CUDA_WRAP(cuDevicePrimaryCtxGetState, "cuDevicePrimaryCtxGetState",
              (CUdevice device, unsigned* flags, int* active), (device, flags, active))
ZEL_CUDA_WRAP(cuDevicePrimaryCtxSetFlags, "cuDevicePrimaryCtxSetFlags", (CUdevice device, unsigned flags),
              (device, flags))
ZEL_CUDA_WRAP(cuCtxCreate, "cuCtxCreate_v2", (CUcontext * context, unsigned flags, CUdevice device),
              (context, flags, device))
ZEL_CUDA_WRAP(cuCtxDestroy, "cuCtxDestroy_v2", (CUcontext context), (context))
ZEL_CUDA_WRAP(cuCtxGetApiVersion, "cuCtxGetApiVersion", (CUcontext context, unsigned* version), (context, version))
ZEL_CUDA_WRAP(cuCtxPushCurrent, "cuCtxPushCurrent_v2", (CUcontext context), (context))
ZEL_CUDA_WRAP(cuCtxPopCurrent, "cuCtxPopCurrent_v2", (CUcontext * context), (context))
ZEL_CUDA_WRAP(cuStreamCreate, "cuStreamCreate", (CUstream * stream, unsigned flags), (stream, flags))
ZEL_CUDA_WRAP(cuStreamSynchronize, "cuStreamSynchronize", (CUstream stream), (stream))
ZEL_CUDA_WRAP(cuStreamDestroy, "cuStreamDestroy_v2", (CUstream stream), (stream))
ZEL_CUDA_WRAP(cuMemAllocHost, "cuMemAllocHost_v2", (void** memory, size_t bytes), (memory, bytes))
ZEL_CUDA_WRAP(cuMemFreeHost, "cuMemFreeHost", (void* memory), (memory))
ZEL_CUDA_WRAP(cuMemcpy2DAsync, "cuMemcpy2DAsync_v2", (const CUDA_MEMCPY2D* copy, CUstream stream), (copy, stream))
ZEL_CUDA_FORWARD(kUnknownError, cuGetErrorName, "cuGetErrorName", (CUresult error, const char** name),
                 (error, name))
ZEL_CUDA_FORWARD(kUnknownError, cuGetErrorString, "cuGetErrorString", (CUresult error, const char** text),
                 (error, text))
ZEL_CUDA_WRAP(cuGraphicsGLRegisterBuffer, "cuGraphicsGLRegisterBuffer",
              (CUgraphicsResource * resource, unsigned buffer, unsigned flags), (resource, buffer, flags))
ZEL_CUDA_WRAP(cuGraphicsGLRegisterImage, "cuGraphicsGLRegisterImage",
              (CUgraphicsResource * resource, unsigned image, unsigned target, unsigned flags),
              (resource, image, target, flags))
ZEL_CUDA_WRAP(cuGraphicsD3D11RegisterResource, "cuGraphicsD3D11RegisterResource",
              (CUgraphicsResource * resource, void* d3dResource, unsigned flags), (resource, d3dResource, flags))
ZEL_CUDA_WRAP(cuGraphicsUnregisterResource, "cuGraphicsUnregisterResource", (CUgraphicsResource resource),
              (resource))
ZEL_CUDA_WRAP(cuGraphicsMapResources, "cuGraphicsMapResources",
              (unsigned count, CUgraphicsResource* resources, CUstream stream), (count, resources, stream))
ZEL_CUDA_WRAP(cuGraphicsUnmapResources, "cuGraphicsUnmapResources",
              (unsigned count, CUgraphicsResource* resources, CUstream stream), (count, resources, stream))
ZEL_CUDA_WRAP(cuGraphicsSubResourceGetMappedArray, "cuGraphicsSubResourceGetMappedArray",
              (CUarray * array, CUgraphicsResource resource, unsigned index, unsigned level),
              (array, resource, index, level))
ZEL_CUDA_WRAP(cuGraphicsResourceGetMappedPointer, "cuGraphicsResourceGetMappedPointer_v2",
              (CUdeviceptr * pointer, size_t* bytes, CUgraphicsResource resource), (pointer, bytes, resource))
ZEL_CUDA_WRAP(cuImportExternalMemory, "cuImportExternalMemory",
              (CUexternalMemory * memory, const void* description), (memory, description))
ZEL_CUDA_WRAP(cuDestroyExternalMemory, "cuDestroyExternalMemory", (CUexternalMemory memory), (memory))
ZEL_CUDA_WRAP(cuExternalMemoryGetMappedBuffer, "cuExternalMemoryGetMappedBuffer",
              (CUdeviceptr * pointer, CUexternalMemory memory, const void* description),
              (pointer, memory, description))
ZEL_CUDA_WRAP(cuExternalMemoryGetMappedMipmappedArray, "cuExternalMemoryGetMappedMipmappedArray",
              (CUmipmappedArray * array, CUexternalMemory memory, const void* description),
              (array, memory, description))
ZEL_CUDA_WRAP(cuMipmappedArrayGetLevel, "cuMipmappedArrayGetLevel",
              (CUarray * level, CUmipmappedArray array, unsigned index), (level, array, index))
ZEL_CUDA_WRAP(cuMipmappedArrayDestroy, "cuMipmappedArrayDestroy", (CUmipmappedArray array), (array))

#undef ZEL_CUDA_WRAP
#undef ZEL_CUDA_FORWARD

CUresult reportCudaFailure(CUresult err, int line, const char* function, const char* format) {
  // The placeholders stay when a lookup fails, because the error-text wrappers leave their output
  // untouched if the driver lacks the symbol. With no driver at all, error 3 is logged as "(3): ?;
  // ?".
  const char* name = "?";
  const char* description = "?";
  // Both lookups are called bare: wrapped in CUDA_CHECK, a failing one would report itself through
  // this function again without end. The description is asked for after the name succeeds.
  if (cuGetErrorName(err, &name) == kSuccess) cuGetErrorString(err, &description);
  // A lookup may also store null, which must not reach a %s conversion.
  if (!name) name = "?";
  if (!description) description = "?";
  // The argument order is fixed by the format CUDA_CHECK builds: line and function before the call
  // text, then code, name and description.
  std::clog << formatString(format, line, function, err, name, description) << std::endl;
  return err;
}

}  // namespace zel::cuda
