/*
 * Forwards the NVDEC functions to a library opened at run time, so the program starts without it.
 * A wrapper's first call goes through resolveCuvidSymbol to loadCuvid, and the pointer found, or
 * null, is kept for later calls.
 */
#include "hwbuffer/cuda/cuvid_api.h"

#include <iostream>
#include <mutex>

#include "core/module_loader.h"
#include "hwbuffer/cuda/driver_forward.h"
#include "zel/log.h"

namespace zel::cuda {
namespace {

void* resolveCuvidSymbol(const char* symbol) {
  void* module = loadCuvid();
  return module ? findModuleSymbol("nvcuvid", module, symbol, false) : nullptr;
}

}  // namespace

// The library is tried once per process; a failed load is not repeated, though each call here logs
// it again.
void* loadCuvid() {
  static std::once_flag once;
  static void* handle = nullptr;
  std::call_once(once, [] { handle = openModule("nvcuvid", cuvidLibraryName()); });
  if (!handle) std::clog << "failed to load " << cuvidLibraryName() << std::endl;
  return handle;
}

// The parameter and argument lists come in their own parentheses, so that their commas do not
// split them into separate macro arguments.
#define ZEL_CUVID_WRAP(name, params, args) \
  ZEL_DRIVER_FORWARD(resolveCuvidSymbol, kNotInitialised, name, #name, params, args)

// The symbol is cast to the signature written here without a check, so these lists must match the
// library's ABI exactly.
ZEL_CUVID_WRAP(cuvidCreateDecoder, (CUvideodecoder * decoder, CUVIDDECODECREATEINFO* info), (decoder, info))
ZEL_CUVID_WRAP(cuvidDestroyDecoder, (CUvideodecoder decoder), (decoder))
ZEL_CUVID_WRAP(cuvidDecodePicture, (CUvideodecoder decoder, CUVIDPICPARAMS* picture), (decoder, picture))
ZEL_CUVID_WRAP(cuvidMapVideoFrame64,
               (CUvideodecoder decoder, int index, unsigned long long* pointer, unsigned* pitch,
                CUVIDPROCPARAMS* params),
               (decoder, index, pointer, pitch, params))
ZEL_CUVID_WRAP(cuvidUnmapVideoFrame64, (CUvideodecoder decoder, unsigned long long pointer), (decoder, pointer))
ZEL_CUVID_WRAP(cuvidCtxLockCreate, (CUvideoctxlock * lock, CUcontext context), (lock, context))
ZEL_CUVID_WRAP(cuvidCtxLockDestroy, (CUvideoctxlock lock), (lock))
ZEL_CUVID_WRAP(cuvidCreateVideoParser, (CUvideoparser * parser, CUVIDPARSERPARAMS* params), (parser, params))
ZEL_CUVID_WRAP(cuvidParseVideoData, (CUvideoparser parser, CUVIDSOURCEDATAPACKET* packet), (parser, packet))
ZEL_CUVID_WRAP(cuvidDestroyVideoParser, (CUvideoparser parser), (parser))

#undef ZEL_CUVID_WRAP

}  // namespace zel::cuda
