/*
 * Defines the pointer as null, so callers must test it first.
 */
#include "hwbuffer/d3d12/d3d12_buffer_pool.h"

namespace zel::abi {

void (*const d3d12BufferPoolRegistration)() = nullptr;

}  // namespace zel::abi
