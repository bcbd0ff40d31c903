// The interop-library pools "ROFA." + type: each owns an inner pool of that type made through the interop
// C table (rofa_get_api) and forwards to it. Their buffers map to OpenGL textures only (the one target the
// table offers); a type with no pool here gives buffers of nothing, so getBuffer answers empty.
//
// Threads: registerRofaBufferPools runs once in the built-in pool registration. A pool's calls may come
// from any thread the inner pool allows; a buffer is mapped by one consumer at a time, on its GL thread.
// Ownership: a buffer holds its pool and its inner buffer; the inner buffer's release calls the buffer's
// own release function, once.
#pragma once

#include <iterator>

#include "zel/native_video_buffer.h"

namespace zel {

// The types registered as "ROFA." + type, in registration order.
inline constexpr const char* kRofaPoolTypes[] = {"AndroidSurface", "CUDA",   "CVPixelBuffer", "D3D9",
                                                 "D3D11",          "MMAL",   "VAAPI",         "VDPAU",
                                                 "CedarV",         "Compressed", "DRM"};
inline constexpr size_t kRofaPoolTypeCount = std::size(kRofaPoolTypes);

void registerRofaBufferPools();

// Whether pool is the interop pool "ROFA." + type (its inner pool is of that type).
bool isRofaPoolOfType(const abi::NativeVideoBufferPool& pool, const char* type);

}  // namespace zel
