#include "hwbuffer/builtin_buffer_pools.h"

#include <iterator>

#include "hwbuffer/compressed_buffer_pool.h"
#include "hwbuffer/cuda/cuda_buffer_pool.h"
#include "hwbuffer/rofa_buffer_pool.h"
#include "hwbuffer/vaapi_buffer_pool.h"

namespace zel {

// Each pool's registration function goes into its entry when the pool is built.
const BuiltinBufferPool kBuiltinBufferPools[] = {
    {"ROFA.", registerRofaBufferPools},  // interop-library pools, one per resource type
    {"VAAPI", va::registerVaapiBufferPool},
    {"D3D12", nullptr},
    {"D3D11", nullptr},
    {"D3D9", nullptr},
    {"CUDA", abi::registerCudaBufferPool},
    {"Compressed", registerCompressedBufferPool},
};
const size_t kBuiltinBufferPoolCount = std::size(kBuiltinBufferPools);

void runBufferPoolRegistrations(const BuiltinBufferPool* pools, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (pools[i].registration) pools[i].registration();
  }
}

void registerBuiltinBufferPools() { runBufferPoolRegistrations(kBuiltinBufferPools, kBuiltinBufferPoolCount); }

}  // namespace zel
