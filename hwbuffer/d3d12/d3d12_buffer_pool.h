// The "D3D12" native buffer pool: Direct3D 12 textures a decoder produced (zel/d3d12_native_resource.h),
// mapped for Direct3D 12 consumers (the resource, with the consumer's queue made to wait on the GPU until
// the producer is done) and Direct3D 11 consumers (a texture opened through a new NT handle, with the
// producer's fence shared or waited for). Host memory and OpenGL are not served. Windows only
// (d3d12_buffer_pool_win.cpp); on Linux the registration is null.
//
// Threads: getBuffer on the decoder's thread; a buffer is mapped and unmapped by one consumer at a time, on
// its thread; the host never blocks in a Direct3D 12 map.
// Ownership: a buffer holds references on the resource, the fence and the synchronisation object, and its
// pool; it calls its release function once when it is destroyed. A map record holds references on what it
// hands out, dropped at unmap, the next map of that target or the buffer's end.
#pragma once

namespace zel::abi {

// registerOnce("D3D12", ...); null where there is no Direct3D 12.
extern void (*const d3d12BufferPoolRegistration)();

}  // namespace zel::abi
