#include "hwbuffer/cuda/cuda_d3d_interop.h"

namespace zel::abi {

// Direct3D exists on Windows only: both maps fail and the consumer takes host memory.
class CudaD3DInterop::Private {};

CudaD3DInterop::CudaD3DInterop() = default;
CudaD3DInterop::~CudaD3DInterop() = default;

bool CudaD3DInterop::map11(const CUDAFrame&, const CudaD3DSettings&, D3D11MapResult*, MapParameter*) {
  return false;
}
bool CudaD3DInterop::map12(const CUDAFrame&, const CudaD3DSettings&, D3D12MapResult*, MapParameter*) {
  return false;
}
void CudaD3DInterop::releaseResult(D3D11MapResult*) {}
void CudaD3DInterop::releaseResult(D3D12MapResult*) {}

}  // namespace zel::abi
