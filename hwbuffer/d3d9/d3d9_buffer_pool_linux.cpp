#include "hwbuffer/d3d9/d3d9_buffer_pool.h"

namespace zel::abi {

void (*const d3d9BufferPoolRegistration)() = nullptr;

}  // namespace zel::abi
