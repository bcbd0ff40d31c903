// The "Compressed" pool: buffers that carry block-compressed textures (CompressedBuffers) as they are.
// A buffer maps to its record (Native), to its blocks in place (HostMemory) or to GL textures uploaded by
// CompressedGLInterop (GL); other targets are not served.
//
// Threads: registerCompressedBufferPool runs once in the built-in pool registration. getBuffer may be
// called from any thread (a decoder's); a buffer is mapped by one consumer at a time.
// Ownership: a buffer holds its own copy of the record (sharing its texture buffers) and its pool.
#pragma once

namespace zel {

void registerCompressedBufferPool();

}  // namespace zel
