// OpenGL map of a 1080p NV12 picture through the "CUDA" pool (pixel buffers) against glBufferSubData of
// the same planes into pixel buffers and glTexSubImage2D from them, in the same run, on Mesa with the
// test-built CUDA driver. The driver stages the registered buffers in host memory and uploads them with
// glBufferSubData at unmap, so the ratio shows what the pool adds over the plain upload.
//
// Mesa must present itself as NVIDIA's: run with force_gl_vendor="NVIDIA Corporation". The driver is
// loaded from its file first (the one the build makes, or the path in the first argument).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/median.h"
#include "bench/process_cpu.h"
#include "core/platform/platform.h"
#include "hwbuffer/cuda/cuda_buffer_pool.h"
#include "hwbuffer/cuda/cuda_driver.h"
#include "opengl/context.h"
#include "opengl/gl_api.h"
#include "tests/support/gl_test_context.h"

namespace {

using namespace zel::abi;
using namespace zel::cuda;
using XRB::opengl::gl;

constexpr int kWidth = 1920, kHeight = 1080, kRounds = 60, kRepeats = 5;

// Wall and CPU nanoseconds per step, the GL work finished at both ends.
struct Cost {
  double wall = 0, cpu = 0;
};

Cost nsPer(int rounds, const std::function<void()>& step) {
  gl().Finish();
  const double cpu = zel::bench::processCpuNs();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) step();
  gl().Finish();
  const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  return {spent.count() / rounds, (zel::bench::processCpuNs() - cpu) / rounds};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string driver = argc > 1 ? argv[1] : std::string(ZEL_FAKE_CUDA_PATH);
  std::string error;
  if (!zel::platform::loadModule(driver, &error)) {
    std::printf("cuda_gl_map_bench: cannot load the driver %s: %s\n", driver.c_str(), error.c_str());
    return 1;
  }
  std::string why;
  std::unique_ptr<zel::test::GLTestContext> native;
  for (const char* flavour : {"egl-core", "wgl"})
    if ((native = zel::test::makeGLTestContext(flavour, &why)) && native->makeCurrent()) break;
  if (!native || !XRB::opengl::Context::current()) {
    std::printf("cuda_gl_map_bench: no GL context: %s\n", why.c_str());
    return 1;
  }
  std::shared_ptr<NativeVideoBufferPool> pool = NativeVideoBufferPool::create("CUDA");
  auto* ctx = pool ? static_cast<CUcontext>(pool->nativeResource(nullptr)) : nullptr;
  if (!ctx) {
    std::printf("cuda_gl_map_bench: no CUDA context\n");
    return 1;
  }
  using Alloc = CUresult (*)(CUdeviceptr*, size_t);
  auto alloc = reinterpret_cast<Alloc>(zel::platform::findSymbol(loadCudaDriver(), "cuMemAlloc_v2"));
  const size_t luma = static_cast<size_t>(kWidth) * kHeight, bytes = luma * 3 / 2;
  CUdeviceptr device[2] = {0, 0};
  cuCtxPushCurrent(ctx);
  for (CUdeviceptr& d : device)
    if (!alloc || alloc(&d, bytes) != 0) return 1;
  CUcontext popped = nullptr;
  cuCtxPopCurrent(&popped);
  std::shared_ptr<NativeVideoBuffer> buffers[2];
  for (int i = 0; i < 2; ++i) {
    std::memset(reinterpret_cast<void*>(static_cast<uintptr_t>(device[i])), 40 + i, bytes);
    CUDAFrame frame;
    frame.cuptr[0] = device[i];
    frame.cuptr[1] = device[i] + luma;
    frame.stride[0] = frame.stride[1] = kWidth;
    frame.format = static_cast<int32_t>(PixelFormat::nv12);
    buffers[i] = pool->getBuffer(&frame, nullptr);
  }
  int turn = 0;
  bool mapped = true;
  auto viaPool = [&] {
    MapParameter param;
    param.width[0] = kWidth;
    param.height[0] = kHeight;
    mapped = buffers[turn ^= 1]->map(NativeVideoBuffer::GL, &param) != nullptr && mapped;
  };
  viaPool();
  if (!mapped) {
    std::printf("cuda_gl_map_bench: the pool serves no OpenGL here (run with force_gl_vendor=\"NVIDIA "
                "Corporation\" on Mesa)\n");
    return 1;
  }

  // The anchor: the same planes uploaded by hand through pixel buffers into textures of the same formats.
  const uint32_t formats[2] = {0x1903 /* GL_RED */, 0x8227 /* GL_RG */};
  const int widths[2] = {kWidth, kWidth / 2}, heights[2] = {kHeight, kHeight / 2};
  const size_t planeBytes[2] = {luma, luma / 2};
  uint32_t textures[2] = {}, pbos[2] = {};
  gl().GenTextures(2, textures);
  gl().GenBuffers(2, pbos);
  for (int p = 0; p < 2; ++p) {
    gl().BindTexture(0x0DE1, textures[p]);
    gl().TexImage2D(0x0DE1, 0, static_cast<int>(formats[p]), widths[p], heights[p], 0, formats[p], 0x1401, nullptr);
    gl().BindBuffer(0x88EC, pbos[p]);
    gl().BufferData(0x88EC, static_cast<intptr_t>(planeBytes[p]), nullptr, 0x88E0);
  }
  gl().BindBuffer(0x88EC, 0);
  gl().BindTexture(0x0DE1, 0);
  auto direct = [&] {
    const auto* src = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(device[turn ^= 1]));
    for (int p = 0; p < 2; ++p) {
      gl().BindBuffer(0x88EC, pbos[p]);
      gl().BufferSubData(0x88EC, 0, static_cast<intptr_t>(planeBytes[p]), src + (p ? luma : 0));
      gl().BindTexture(0x0DE1, textures[p]);
      gl().TexSubImage2D(0x0DE1, 0, 0, 0, widths[p], heights[p], formats[p], 0x1401, nullptr);
    }
    gl().BindTexture(0x0DE1, 0);
    gl().BindBuffer(0x88EC, 0);
  };
  // The driver's device-to-device copy is a host copy into its staging here; this anchor adds it.
  std::vector<uint8_t> staging(bytes);
  auto stagedDirect = [&] {
    std::memcpy(staging.data(), reinterpret_cast<const void*>(static_cast<uintptr_t>(device[turn ^ 1])), bytes);
    direct();
  };
  std::vector<double> poolNs, directNs, stagedNs, poolCpu, directCpu, stagedCpu;
  for (int r = 0; r < kRepeats; ++r) {
    const Cost a = nsPer(kRounds, viaPool), b = nsPer(kRounds, direct), c = nsPer(kRounds, stagedDirect);
    poolNs.push_back(a.wall);
    directNs.push_back(b.wall);
    stagedNs.push_back(c.wall);
    poolCpu.push_back(a.cpu);
    directCpu.push_back(b.cpu);
    stagedCpu.push_back(c.cpu);
  }
  using zel::bench::median;
  const double p = median(poolNs), d = median(directNs), s = median(stagedNs);
  const double pc = median(poolCpu), dc = median(directCpu), sc = median(stagedCpu);
  std::printf("1080p NV12 OpenGL map: pool (pbo) %.1f us (CPU %.1f us), glBufferSubData + glTexSubImage2D %.1f us "
              "(CPU %.1f us), ratio %.3f, CPU ratio %.3f (goal <= 1.1)\n",
              p / 1000, pc / 1000, d / 1000, dc / 1000, p / d, pc / dc);
  std::printf("  the same with the driver's staging copy added: %.1f us (CPU %.1f us), ratio %.3f, CPU ratio %.3f\n",
              s / 1000, sc / 1000, p / s, pc / sc);
  gl().DeleteTextures(2, textures);
  gl().DeleteBuffers(2, pbos);
  return mapped ? 0 : 1;
}
