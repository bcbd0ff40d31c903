#include "hwbuffer/cuda/cuda_driver.h"
#include "hwbuffer/cuda/cuvid_api.h"

namespace zel::cuda {

const char* cudaDriverName() { return "nvcuda.dll"; }
const char* cuvidLibraryName() { return "nvcuvid.dll"; }

}  // namespace zel::cuda
