/*
 * Names the driver library that loadCudaDriver opens on Linux.
 */
#include "hwbuffer/cuda/cuda_driver.h"

namespace zel::cuda {

const char* cudaDriverName() { return "libcuda.so.1"; }

}  // namespace zel::cuda
