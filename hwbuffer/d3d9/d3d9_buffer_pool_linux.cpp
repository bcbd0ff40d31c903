/*
 * Gives a null registration to test before calling, and matches no pool.
 */
#include "hwbuffer/d3d9/d3d9_buffer_pool.h"

namespace zel::abi {

void (*const d3d9BufferPoolRegistration)() = nullptr;

bool isD3D9BufferPool(const NativeVideoBufferPool&) { return false; }

}  // namespace zel::abi
