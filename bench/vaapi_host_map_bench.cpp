// Host map + unmap of a 1080p NV12 VA surface through the "VAAPI" pool against vaDeriveImage +
// vaMapBuffer + vaUnmapBuffer + vaDestroyImage on the same display, same run (goal: at most 1.1 times);
// and RofaApi.mapGL + unmapGL of a "Compressed" buffer against the buffer's own map(2) + unmap(2) in one
// GL context (goal: at most 1.05 times).
//
// libva picks its driver as usual: run with LIBVA_DRIVERS_PATH=build-linux/tests/fake-va
// LIBVA_DRIVER_NAME=zelfake for the tests' host-memory driver (needs an X display), or on a machine with
// a real one.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/median.h"
#include "bench/process_cpu.h"
#include "core/mem_buffer.h"
#include "hwbuffer/rofa_handles.h"
#include "hwbuffer/va_api.h"
#include "hwbuffer/vaapi_buffer_pool.h"
#include "tests/support/gl_test_context.h"
#include "tests/support/va_surfaces.h"
#include "zel/compressed_buffers.h"
#include "zel/native_video_buffer.h"
#include "zel/rofa_api.h"

namespace {

using namespace zel::abi;
namespace va = zel::va;

// Wall and CPU nanoseconds per call.
struct Cost {
  double wall = 0, cpu = 0;
};

Cost nsPerCall(int calls, const std::function<void()>& f) {
  const double cpu = zel::bench::processCpuNs();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) f();
  const double wall = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  return {wall / calls, (zel::bench::processCpuNs() - cpu) / calls};
}

// Medians of the mean cost per call of ours and of the anchor, over rounds that alternate between the two
// so that drift of the machine's speed falls on both.
std::pair<Cost, Cost> alternating(int calls, const std::function<void()>& ours, const std::function<void()>& anchor) {
  ours();
  anchor();
  std::vector<double> a, b, ac, bc;
  for (int r = 0; r < 15; ++r) {
    const Cost x = nsPerCall(calls, ours), y = nsPerCall(calls, anchor);
    a.push_back(x.wall);
    ac.push_back(x.cpu);
    b.push_back(y.wall);
    bc.push_back(y.cpu);
  }
  return {{zel::bench::median(a), zel::bench::median(ac)}, {zel::bench::median(b), zel::bench::median(bc)}};
}

void report(const char* what, Cost ours, const char* anchorName, Cost anchor, double goal) {
  std::printf("%s: %.0f ns (CPU %.0f ns), %s %.0f ns (CPU %.0f ns), ratio %.3f, CPU ratio %.3f (goal <= %.2f)\n",
              what, ours.wall, ours.cpu, anchorName, anchor.wall, anchor.cpu, ours.wall / anchor.wall,
              ours.cpu / anchor.cpu, goal);
}

void hostMaps() {
  auto pool = std::make_shared<va::VAAPIBufferPool>();
  void* display = pool->nativeResource(nullptr);
  uint32_t surface = 0;
  if (!display || !zel::test::createVaSurfaces(display, 1920, 1080, &surface, 1)) {
    std::printf("host map: no VA display or surface here (set LIBVA_DRIVERS_PATH and LIBVA_DRIVER_NAME): "
                "nothing to measure\n");
    return;
  }
  std::shared_ptr<NativeVideoBuffer> buffer = pool->getBuffer(reinterpret_cast<void*>(uintptr_t(surface)), nullptr);
  bool ok = true;
  auto poolMap = [&] {
    MapParameter p;
    p.width[0] = 1920;
    p.height[0] = 1080;
    ok = ok && buffer->map(NativeVideoBuffer::HostMemory, &p) != nullptr;
    buffer->unmap(NativeVideoBuffer::HostMemory);
  };
  auto directMap = [&](bool sync) {
    va::VAImage img;
    void* data = nullptr;
    ok = ok && (!sync || va::vaSyncSurface(display, surface) == va::kVaSuccess) &&
         va::vaDeriveImage(display, surface, &img) == va::kVaSuccess &&
         va::vaMapBuffer(display, img.buf, &data) == va::kVaSuccess;
    va::vaUnmapBuffer(display, img.buf);
    va::vaDestroyImage(display, img.image_id);
  };
  const auto [ours, direct] = alternating(2000, poolMap, [&] { directMap(false); });
  // The pool waits for the surface first; the same calls with that wait show the pool's own share.
  const auto [again, synced] = alternating(2000, poolMap, [&] { directMap(true); });
  if (!ok) std::printf("host map: a map failed, the figures are not comparable\n");
  report("VAAPI pool host map + unmap, 1080p NV12", ours, "direct derive + map + unmap + destroy", direct, 1.1);
  report("the same", again, "direct sync + derive + map + unmap + destroy", synced, 1.1);
  buffer.reset();
  zel::test::destroyVaSurface(display, surface);
}

void glMaps() {
  std::string why;
  std::unique_ptr<zel::test::GLTestContext> native;
  for (const std::string& flavour : zel::test::glTestFlavours())
    if ((native = zel::test::makeGLTestContext(flavour, &why)) && native->makeCurrent()) break;
  if (!native) {
    std::printf("GL map: no GL context here (%s): nothing to measure\n", why.c_str());
    return;
  }
  CompressedBuffers record;
  record.width = 1920;
  record.height = 1080;
  record.format[0] = PixelFormat::bc1;
  std::vector<uint8_t> blocks(size_t(1920 / 4) * (1080 / 4) * 8, 0x5A);
  record.buffer[0] = std::make_shared<zel::MemBuffer>(int64_t(blocks.size()), blocks.data());
  const RofaApi* api = rofa_get_api(nullptr);
  RofaPool* pool = api->createPool("Compressed");
  RofaBuffer* handle = api->getBuffer(pool, &record, nullptr, nullptr);
  int target = 0, textures[4] = {};
  float matrix[16];
  if (!handle || (api->mapGL(handle, 1920, 1080, &target, textures, matrix), textures[0] == 0)) {
    std::printf("GL map: the Compressed buffer does not map here: nothing to measure\n");
    return;
  }
  // The same buffer the handle holds, mapped by itself.
  NativeVideoBuffer* own = zel::bufferOfHandle(handle)->get();
  const auto [table, direct] = alternating(5000, [&] {
    api->mapGL(handle, 1920, 1080, &target, textures, matrix);
    api->unmapGL(handle);
  }, [&] {
    MapParameter p;
    p.width[0] = 1920;
    p.height[0] = 1080;
    own->map(NativeVideoBuffer::GL, &p);
    own->unmap(NativeVideoBuffer::GL);
  });
  report("RofaApi.mapGL + unmapGL, Compressed 1080p bc1", table, "map(2) + unmap(2)", direct, 1.05);
  api->releaseBuffer(&handle);
  api->releasePool(&pool);
}

}  // namespace

int main() {
  hostMaps();
  glMaps();
  return 0;
}
