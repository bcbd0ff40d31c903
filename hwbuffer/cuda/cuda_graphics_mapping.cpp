#include "hwbuffer/cuda/cuda_graphics_mapping.h"

#include "hwbuffer/cuda/cuda_context_scope.h"

namespace zel::cuda {

namespace {
constexpr const char* kTag = "zel::abi::CUDABufferPool::transfer_from_cuda";
}

bool CudaGraphicsMapping::begin(CUgraphicsResource* resources, unsigned count, CUstream stream, bool* fresh) {
  *fresh = false;
  if (resources_ == resources && count_ == count) return true;
  if (resources_) unmap(stream);  // another set: what was kept goes first
  if (CUDA_CHECK(kTag, cuGraphicsMapResources(count, resources, stream)) != kSuccess) return false;
  resources_ = resources;
  count_ = count;
  *fresh = true;
  return true;
}

void CudaGraphicsMapping::finish(CUstream stream, bool keep) {
  if (!resources_) return;
  if (keep) {
    CUDA_CHECK(kTag, cuStreamSynchronize(stream));
    return;
  }
  unmap(stream);
}

void CudaGraphicsMapping::release(CUcontext context) {
  if (!resources_) return;
  const CudaContextScope scope(context, "zel::abi::CUDABufferPool::resetCuGfxRes",
                               "zel::abi::CUDABufferPool::resetCuGfxRes");
  // The pool's stream may be gone with the pool: the default stream orders the unmap after its work.
  unmap(nullptr);
}

void CudaGraphicsMapping::unmap(CUstream stream) {
  CUDA_CHECK(kTag, cuGraphicsUnmapResources(count_, resources_, stream));
  resources_ = nullptr;
  count_ = 0;
}

}  // namespace zel::cuda
