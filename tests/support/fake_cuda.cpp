/*
 * Forwards the test controls to functions exported by the loaded CUDA driver, looked up by name at
 * each call. A missing driver or symbol is recorded as a test failure; the queries then return -1,
 * the allocation returns 0 and the other calls do nothing.
 */
#include "support/fake_cuda.h"

#include <gtest/gtest.h>

#include "core/platform/platform.h"

namespace zel::test {
namespace {

// The driver's exported test function of that name (a test failure when missing).
template <typename F>
F driverFunction(const char* name) {
  void* module = cuda::loadCudaDriver();
  void* address = module ? platform::findSymbol(module, name) : nullptr;
  EXPECT_NE(address, nullptr) << name;
  // The cast is unchecked: F has to match the exported function's real signature.
  return reinterpret_cast<F>(address);
}

}  // namespace

std::vector<EnvSetting> fakeCudaEnvironment(const std::vector<EnvSetting>& extra, const std::string& variant) {
  const std::string dir = testProgramDirectory() + variant;
  std::vector<EnvSetting> env = {{"LD_LIBRARY_PATH", dir}, {"FAKE_CUDA_DIR", dir}};
  // The extra settings follow the two that point at the driver's directory.
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

int fakeCudaCalls(const char* name) {
  auto fn = driverFunction<int (*)(const char*)>("fake_cuda_calls");
  return fn ? fn(name) : -1;
}

int fakeCudaBoundsViolations() {
  auto fn = driverFunction<int (*)()>("fake_cuda_bounds_violations");
  return fn ? fn() : -1;
}

int fakeCudaContextDepth() {
  auto fn = driverFunction<int (*)()>("fake_cuda_context_depth");
  return fn ? fn() : -1;
}

void fakeCudaFail(const char* name, int code) {
  auto fn = driverFunction<void (*)(const char*, int)>("fake_cuda_fail");
  if (fn) fn(name, code);
}

cuda::CUdeviceptr fakeCudaAlloc(size_t bytes) {
  auto fn = driverFunction<int (*)(cuda::CUdeviceptr*, size_t)>("cuMemAlloc_v2");
  cuda::CUdeviceptr p = 0;
  if (fn) {
    // The failure is only recorded, so the caller still gets p back.
    EXPECT_EQ(fn(&p, bytes), 0);
  }
  return p;
}

void fakeCudaFree(cuda::CUdeviceptr memory) {
  auto fn = driverFunction<int (*)(cuda::CUdeviceptr)>("cuMemFree_v2");
  if (fn) {
    EXPECT_EQ(fn(memory), 0);
  }
}

}  // namespace zel::test
