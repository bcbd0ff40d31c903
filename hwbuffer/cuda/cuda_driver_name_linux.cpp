#include "hwbuffer/cuda/cuda_driver.h"
#include "hwbuffer/cuda/cuvid_api.h"

namespace zel::cuda {

const char* cudaDriverName() { return "libcuda.so.1"; }
const char* cuvidLibraryName() { return "libnvcuvid.so.1"; }

}  // namespace zel::cuda
