/*
 * Names the driver library that loadCudaDriver opens on Windows.
 */
#include "hwbuffer/cuda/cuda_driver.h"

namespace zel::cuda {

const char* cudaDriverName() { return "nvcuda.dll"; }

}  // namespace zel::cuda
