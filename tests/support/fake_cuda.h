// Running tests against the test-built CUDA driver (tests/fake-cuda), in child processes.
//
// The parent starts a child with fakeCudaEnvironment(); the child calls reachFakeCudaDriver() before its
// first CUDA call and then the test controls below, which look the driver's own test functions up.
#pragma once

#include <string>
#include <vector>

#include "hwbuffer/cuda/cuda_driver.h"
#include "support/child_process.h"

namespace zel::test {

// The environment that lets a child load the driver of variant ("fake-cuda", "fake-cuda-old"), plus extra.
std::vector<EnvSetting> fakeCudaEnvironment(const std::vector<EnvSetting>& extra = {},
                                            const std::string& variant = "fake-cuda");
// The OS part: makes the directory in FAKE_CUDA_DIR searchable (Windows); nothing on Linux, where the
// parent's LD_LIBRARY_PATH does it.
void reachFakeCudaDriver();

// The driver's test controls (the driver must be loaded): calls counted per exported name, copies that
// left their memory, the calling thread's context stack, a failure injected into a name, device memory (the calling thread needs a context).
int fakeCudaCalls(const char* name);
int fakeCudaBoundsViolations();
int fakeCudaContextDepth();  // contexts current on the calling thread
void fakeCudaFail(const char* name, int code);
cuda::CUdeviceptr fakeCudaAlloc(size_t bytes);
void fakeCudaFree(cuda::CUdeviceptr memory);

}  // namespace zel::test
