// A CUDA context made current on the calling thread for one scope and popped when it ends; a failing push
// or pop is a CUDA check line under the tags given (literals).
//
// Threads: the constructing thread, which is also the destroying one.
#pragma once

#include "hwbuffer/cuda/cuda_driver.h"

namespace zel::cuda {

class CudaContextScope {
 public:
  // push false: nothing is made current (the scope is then neither pushed nor failed).
  CudaContextScope(CUcontext context, const char* pushTag, const char* popTag, bool push = true)
      : popTag_(popTag), pushed_(push && CUDA_CHECK(pushTag, cuCtxPushCurrent(context)) == kSuccess),
        failed_(push && !pushed_) {}
  ~CudaContextScope() {
    if (!pushed_) return;
    CUcontext dummy = nullptr;
    CUDA_CHECK(popTag_, cuCtxPopCurrent(&dummy));
  }
  CudaContextScope(const CudaContextScope&) = delete;
  CudaContextScope& operator=(const CudaContextScope&) = delete;

  bool pushed() const { return pushed_; }
  // A push was wanted and failed.
  bool failed() const { return failed_; }

 private:
  const char* popTag_;
  const bool pushed_;
  const bool failed_;
};

}  // namespace zel::cuda
