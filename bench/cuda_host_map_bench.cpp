// Host map of a 1080p NV12 picture through the "CUDA" pool against the same two-dimensional copies and
// stream synchronisation called directly, on the test-built driver (host memory), in the same run. The
// ratio shows what the pool adds per frame (context push and pop, the area and plane bookkeeping).
//
// The driver is loaded from its file before the library asks for it by name: by default the one the
// build makes (tests/fake-cuda beside this program's build directory), or the path in the first argument.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/median.h"
#include "core/platform/platform.h"
#include "hwbuffer/cuda/cuda_buffer_pool.h"
#include "hwbuffer/cuda/cuda_driver.h"
#include "zel/gpu_resources.h"
#include "zel/video_frame.h"

namespace {

using namespace zel::abi;
using namespace zel::cuda;

constexpr int kWidth = 1920, kHeight = 1080, kRounds = 200, kRepeats = 7;

double nsPer(int rounds, const std::function<void()>& step) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) step();
  const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  std::string driver = argc > 1 ? argv[1] : std::string(ZEL_FAKE_CUDA_PATH);
  std::string error;
  if (!zel::platform::loadModule(driver, &error)) {
    std::printf("cuda_host_map_bench: cannot load the driver %s: %s\n", driver.c_str(), error.c_str());
    return 1;
  }
  std::shared_ptr<NativeVideoBufferPool> pool = NativeVideoBufferPool::create("CUDA");
  auto* ctx = pool ? static_cast<CUcontext>(pool->nativeResource(nullptr)) : nullptr;
  auto* stream = pool ? static_cast<CUstream>(pool->nativeResource("stream")) : nullptr;
  if (!ctx) {
    std::printf("cuda_host_map_bench: no CUDA context\n");
    return 1;
  }
  using Alloc = CUresult (*)(CUdeviceptr*, size_t);
  auto alloc = reinterpret_cast<Alloc>(zel::platform::findSymbol(loadCudaDriver(), "cuMemAlloc_v2"));
  const size_t bytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
  CUdeviceptr device[2] = {0, 0};
  cuCtxPushCurrent(ctx);
  for (CUdeviceptr& d : device)
    if (!alloc || alloc(&d, bytes) != 0) return 1;
  std::vector<uint8_t> host(bytes);
  // Two pictures mapped in turn, so that every map copies.
  VideoFrame frames[2];
  for (int i = 0; i < 2; ++i) {
    std::memset(reinterpret_cast<void*>(static_cast<uintptr_t>(device[i])), 16 + i, bytes);
    CUDAResource res;
    res.planes[0] = device[i];
    res.width = kWidth;
    res.height = kHeight;
    res.format = PixelFormat::nv12;
    frames[i] = VideoFrame::from(&pool, res, 0, 0);
  }
  CUcontext popped = nullptr;
  cuCtxPopCurrent(&popped);

  int turn = 0;
  auto viaPool = [&] {
    MapParameter param;
    param.width[0] = kWidth;
    param.height[0] = kHeight;
    frames[turn ^= 1].nativeBuffer()->map(NativeVideoBuffer::HostMemory, &param);
  };
  auto direct = [&] {
    const CUdeviceptr src = device[turn ^= 1];
    for (int plane = 0; plane < 2; ++plane) {
      CUDA_MEMCPY2D copy{};
      copy.srcMemoryType = kMemoryDevice;
      copy.srcDevice = src;
      copy.srcPitch = kWidth;
      copy.srcY = plane ? kHeight : 0;
      copy.dstMemoryType = kMemoryHost;
      copy.dstHost = host.data() + (plane ? static_cast<size_t>(kWidth) * kHeight : 0);
      copy.dstPitch = kWidth;
      copy.WidthInBytes = kWidth;
      copy.Height = plane ? kHeight / 2 : kHeight;
      cuMemcpy2DAsync(&copy, stream);
    }
    cuStreamSynchronize(stream);
  };
  std::vector<double> poolNs, directNs;
  viaPool();
  for (int r = 0; r < kRepeats; ++r) {
    poolNs.push_back(nsPer(kRounds, viaPool));
    cuCtxPushCurrent(ctx);
    directNs.push_back(nsPer(kRounds, direct));
    cuCtxPopCurrent(&popped);
  }
  const double p = zel::bench::median(poolNs), d = zel::bench::median(directNs);
  std::printf("1080p NV12 host map: pool %.1f us, direct cuMemcpy2DAsync x2 + cuStreamSynchronize %.1f us, "
              "ratio %.3f (goal <= 1.1)\n",
              p / 1000, d / 1000, p / d);
  return 0;
}
