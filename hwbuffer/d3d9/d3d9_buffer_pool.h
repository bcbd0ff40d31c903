// The "D3D9" native buffer pool: Direct3D 9 surfaces (DXVA2 decoder output) mapped to host memory (a copy
// the buffer owns, made under a read-only lock) and, converted to 32-bit RGB with StretchRect into shared
// objects of the pool, to Direct3D 11 and Direct3D 12. Windows only (d3d9_buffer_pool_win.cpp); on Linux
// the registration is null.
//
// Threads: getBuffer on the decoder's thread; maps on the consumer's thread. The pool's shared objects (one
// render target, one Direct3D 11 texture and one Direct3D 12 resource, re-made for a new size or device)
// are guarded by a lock of the pool's, since buffers die and map on different threads.
// Ownership: a buffer holds a reference on its surface and on its pool, calls its release function once
// when it is destroyed, and owns its host copy for its life. A map record holds a reference on what it hands
// out, dropped at unmap, the next map of that target or the buffer's end.
#pragma once

#include "zel/native_video_buffer.h"

namespace zel::abi {

// registerOnce("D3D9", ...); null where there is no Direct3D 9.
extern void (*const d3d9BufferPoolRegistration)();

// Whether pool is a "D3D9" pool of this library (false everywhere on Linux).
bool isD3D9BufferPool(const NativeVideoBufferPool& pool);

}  // namespace zel::abi
