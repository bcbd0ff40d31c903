// The CUDA driver loader and the "CUDA" pool, against the test-built driver (tests/fake-cuda) in child
// processes: the driver is loaded once per process, and its failures are chosen by the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hwbuffer/cuda/cuda_buffer_pool.h"
#include "hwbuffer/cuda/cuda_driver.h"
#include "hwbuffer/cuda_test_log.h"
#include "support/child_process.h"
#include "support/fake_cuda.h"
#include "support/host_test_pool.h"
#include "support/log_capture.h"
#include "zel/gpu_resources.h"
#include "zel/native_video_buffer.h"
#include "zel/video_frame.h"

using namespace zel::abi;
using namespace zel::cuda;
using zel::test::childValue;
using zel::test::EnvSetting;
using zel::test::countContaining;
using zel::test::joined;
using zel::test::LogCapture;
using zel::test::printChildValue;
using zel::test::runTestInChild;

namespace {

// Checks how the CUDA driver is loaded, how a pool gets its context and stream, and how pictures
// in device memory reach host memory. The CudaChild tests hold these checks; the CudaLoader and
// CudaPool tests start them in child processes whose environment picks the driver and its
// failures, then look at the exit code or at values the child printed. Pictures are written by
// makePicture and checked by showsPicture, which share one formula and must change together. A
// child that makes pictures frees them itself, after the frames, buffers and pools that use them
// are gone.
bool inChild() { return std::getenv("ZEL_TEST_CHILD") != nullptr; }

// A pool made the way the decoder makes it, its keys from ZEL_CUDA_KEYS ("device=0,hwdevice=1").
std::shared_ptr<NativeVideoBufferPool> configuredPool() {
  std::shared_ptr<NativeVideoBufferPool> pool = NativeVideoBufferPool::create("CUDA");
  if (!pool) return pool;
  const char* keys = std::getenv("ZEL_CUDA_KEYS");
  std::string rest = keys ? keys : "";
  // Takes one entry a round, from left to right, so a later key can override an earlier one:
  // "device=0,hwdevice=1" ends with device 1. Without a comma the entry is all that is left, and
  // rest becomes empty, which ends the loop.
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string entry = rest.substr(0, comma);
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    const size_t eq = entry.find('=');
    // Splits at the first '=', so a value may contain another one. An entry without '=' is passed
    // over.
    if (eq != std::string::npos) pool->setNativeResource(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str());
  }
  pool->setNativeResource(nullptr, nullptr);
  return pool;
}

// --- children ---

TEST(CudaChild, DISABLED_NoDriver) {
  LogCapture logs;
  // With no library to load, the wrapper itself returns the error and logs the failed load.
  EXPECT_EQ(zel::cuda::cuInit(0), kNotInitialised);
  EXPECT_EQ(countContaining(logs, "failed to load "), 1);
  // A marker: the failing call must leave the caller's variable alone.
  const char* name = "?";
  EXPECT_EQ(zel::cuda::cuGetErrorName(1, &name), kUnknownError);
  EXPECT_STREQ(name, "?");
  // The second wrapper logs a failed load of its own, which makes two lines.
  EXPECT_EQ(countContaining(logs, "failed to load "), 2);
  EXPECT_EQ(NativeVideoBufferPool::create("CUDA"), nullptr);
  // The 3 is the code returned by cuInit. Name and description both read "?" because the calls
  // that would supply them fail for want of a driver too.
  EXPECT_EQ(countContaining(logs, "cuInit(0) (3): ?; ?"), 1) << joined(logs);
}

TEST(CudaChild, DISABLED_OldDriver) {
  zel::test::reachFakeCudaDriver();
  LogCapture logs;
  ASSERT_EQ(zel::cuda::cuInit(0), kSuccess);
  // A marker value, to show that a wrapper whose function is missing from the library writes
  // nothing to its output.
  size_t bytes = 7;
  EXPECT_EQ(zel::cuda::cuDeviceTotalMem(&bytes, 0), kNotInitialised);
  EXPECT_EQ(bytes, 7u);
  int count = 0;
  // Other functions of the same library still work, and the missing one does not count as a failed
  // load.
  EXPECT_EQ(zel::cuda::cuDeviceGetCount(&count), kSuccess);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(countContaining(logs, "failed to load "), 0);
  // The pool goes on without the total: its device line says 0 bytes.
  auto pool = configuredPool();
  ASSERT_NE(pool, nullptr);
  EXPECT_NE(pool->nativeResource(nullptr), nullptr);
  EXPECT_EQ(countContaining(logs, "cuDeviceTotalMem(&memory, cudev) (3): CUDA_ERROR_NOT_INITIALIZED"), 1)
      << joined(logs);
  EXPECT_EQ(countContaining(logs, "mem: 0"), 1);
}

// Prints what a configured pool made: context, stream and the log.
TEST(CudaChild, DISABLED_PoolSetup) {
  zel::test::reachFakeCudaDriver();
  LogCapture logs;
  auto pool = configuredPool();
  ASSERT_NE(pool, nullptr);
  // Asking for the context is what makes the pool set it up, so this comes before the log is read.
  void* context = pool->nativeResource(nullptr);
  void* stream = pool->nativeResource("stream");
  // Printed and not asserted, because whether a context or stream is expected depends on the
  // parent's case.
  printChildValue("context", context ? "yes" : "no");
  printChildValue("stream", stream ? "yes" : "no");
  // Joined last, so lines logged by the two requests above are included.
  printChildValue("log", joined(logs));
}

// A context of the application's own, not current on the thread.
void makeOwnContext(CUcontext* made) {
  zel::test::reachFakeCudaDriver();
  ASSERT_EQ(zel::cuda::cuInit(0), kSuccess);
  // cuCtxCreate also makes the new context current on this thread, which is why it is popped
  // below. A pool given this handle then has to push it itself.
  ASSERT_EQ(zel::cuda::cuCtxCreate(made, kCtxSchedBlockingSync, 0), kSuccess);
  CUcontext popped = nullptr;
  ASSERT_EQ(zel::cuda::cuCtxPopCurrent(&popped), kSuccess);
}

TEST(CudaChild, DISABLED_GivenContext) {
  CUcontext made = nullptr;
  // A failed ASSERT inside makeOwnContext leaves that function alone; this wrapper ends the test
  // as well.
  ASSERT_NO_FATAL_FAILURE(makeOwnContext(&made));
  LogCapture logs;
  {
    // The inner block ends the pool before the destroy calls are counted below.
    auto pool = std::make_shared<CUDABufferPool>(made, nullptr);
    EXPECT_EQ(pool->nativeResource(nullptr), made);
    // A null stream given with a context stays null: the pool makes none of its own.
    EXPECT_EQ(pool->nativeResource("stream"), nullptr);
  }
  // That line belongs to the choice of a device, which a given context makes needless.
  EXPECT_EQ(countContaining(logs, "CUDA device count"), 0);
  EXPECT_EQ(zel::test::fakeCudaCalls("cuCtxDestroy_v2"), 0);  // the application's context stays
  // Success here also shows that the context outlived the pool.
  EXPECT_EQ(zel::cuda::cuCtxDestroy(made), kSuccess);
}

// A picture in device memory: every byte of plane p row r is (seed + 7p + r) & 0xff.
struct DevicePicture {
  CUdeviceptr memory = 0;
  // Sum of pitch times rows over the planes, padding included.
  size_t bytes = 0;
};

// Writes each plane's pitch to pitches, which needs room for one int a plane. The planes follow
// one another without a gap. An nv12 picture of 1920 x 1080 with pitchPad 64 has pitches of 1984
// and takes 1984 * (1080 + 540) = 3214080 bytes.
DevicePicture makePicture(CUcontext ctx, PixelFormat pf, int w, int h, int pitchPad, int seed, int* pitches) {
  const VideoFormat format(pf);
  DevicePicture pic;
  for (int p = 0; p < format.planeCount(); ++p) {
    pitches[p] = format.bytesPerLine(w, p) + pitchPad;
    pic.bytes += static_cast<size_t>(pitches[p]) * format.height(h, p);
  }
  EXPECT_EQ(zel::cuda::cuCtxPushCurrent(ctx), kSuccess);
  pic.memory = zel::test::fakeCudaAlloc(pic.bytes);
  CUcontext popped = nullptr;
  EXPECT_EQ(zel::cuda::cuCtxPopCurrent(&popped), kSuccess);
  auto* bytes = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(pic.memory));  // device memory is host memory
  for (int p = 0; p < format.planeCount(); ++p) {
    // The value changes from row to row, so a copy with a wrong pitch lands on bytes of another
    // row and shows. With seed 10, plane 1 row 2 holds 10 + 7 + 2 = 19.
    for (int r = 0; r < format.height(h, p); ++r)
      std::memset(bytes + static_cast<size_t>(r) * pitches[p], (seed + 7 * p + r) & 0xff, pitches[p]);
    // Steps over the padded rows to where the next plane starts.
    bytes += static_cast<size_t>(pitches[p]) * format.height(h, p);
  }
  return pic;
}

// True when the host planes hold the picture made with seed.
::testing::AssertionResult showsPicture(uint8_t* const* planes, const MapParameter& param, PixelFormat pf, int w,
                                        int h, int seed) {
  // Rows are found with the strides the map returned, and only the picture's own bytes are
  // compared, so padding in the host area does not matter. The result names the first byte that
  // differs and its value.
  const VideoFormat format(pf);
  for (int p = 0; p < format.planeCount(); ++p) {
    if (!planes[p]) return ::testing::AssertionFailure() << "plane " << p << " missing";
    for (int r = 0; r < format.height(h, p); ++r)
      for (int x = 0; x < format.bytesPerLine(w, p); ++x)
        if (planes[p][static_cast<size_t>(r) * param.stride[p] + x] != ((seed + 7 * p + r) & 0xff))
          return ::testing::AssertionFailure() << "plane " << p << " row " << r << " byte " << x << ": "
                                               << int(planes[p][static_cast<size_t>(r) * param.stride[p] + x]);
  }
  return ::testing::AssertionSuccess();
}

// Clears param first, so strides and heights returned by an earlier map are not taken as requests
// in this one. The planes lie in an area that buffers of a pool share, so check them before
// mapping another buffer.
uint8_t* const* hostMap(const VideoFrame& frame, MapParameter* param) {
  *param = MapParameter();
  param->width[0] = frame.width();
  param->height[0] = frame.height();
  return static_cast<uint8_t* const*>(frame.nativeBuffer()->map(NativeVideoBuffer::HostMemory, param));
}

TEST(CudaChild, DISABLED_HostMaps) {
  zel::test::reachFakeCudaDriver();
  LogCapture logs;
  // Stays null until the first import makes a pool and stores it here; later imports are given
  // that pool.
  std::shared_ptr<NativeVideoBufferPool> pool;
  CUDAResource probe;
  probe.width = 1920;
  probe.height = 1080;
  probe.format = PixelFormat::nv12;
  // Only plane 0 and no bytes per row: plane 1 starts 1080 rows lower.
  int pitches[4] = {};
  // Serves as the source of a context to allocate in. The imported pictures go to a separate pool
  // over that same context.
  std::shared_ptr<NativeVideoBufferPool> scratch = NativeVideoBufferPool::create("CUDA");
  ASSERT_NE(scratch, nullptr);
  auto* ctx = static_cast<CUcontext>(scratch->nativeResource(nullptr));
  ASSERT_NE(ctx, nullptr);
  DevicePicture a = makePicture(ctx, PixelFormat::nv12, 1920, 1080, 0, 10, pitches);
  probe.planes[0] = a.memory;
  probe.context = ctx;
  int released = 0;
  // Counts the calls, to show that the picture is held as long as its frame and given back once.
  probe.release = [&released] { ++released; };
  VideoFrame fa = VideoFrame::from(&pool, probe, 0, 0);
  ASSERT_TRUE(fa.isValid()) << joined(logs);
  ASSERT_NE(pool, nullptr);
  // The native map yields the record the import filled in: rows of 1920 bytes and plane 1 at 1920
  // * 1080 = 2073600 bytes after plane 0.
  auto* record = static_cast<CUDAFrame*>(fa.nativeBuffer()->map(NativeVideoBuffer::Native, nullptr));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->cuptr[1], a.memory + 1920u * 1080u);
  EXPECT_EQ(record->stride[0], 1920);
  EXPECT_EQ(record->stride[1], 1920);
  EXPECT_EQ(fa.nativeBuffer()->type(), NativeVideoBuffer::CUDA);

  // A second picture with padded rows and both planes in one allocation (plane 1 pointer = plane 0's).
  DevicePicture b = makePicture(ctx, PixelFormat::nv12, 1920, 1080, 64, 90, pitches);
  CUDAResource second = probe;
  // Equal addresses stand for one allocation, so the chroma plane has to be looked for below
  // luma's padded rows, 1984 * 1080 = 2142720 bytes on.
  second.planes[0] = second.planes[1] = b.memory;
  second.pitches[0] = second.pitches[1] = pitches[0];
  // The copy took over probe's callback; without this, released would count the second picture
  // too.
  second.release = nullptr;
  VideoFrame fb = VideoFrame::from(&pool, second, 0, 0);
  ASSERT_TRUE(fb.isValid());

  const int copiesBefore = zel::test::fakeCudaCalls("cuMemcpy2DAsync_v2");
  MapParameter pa, pb;
  uint8_t* const* ha = hostMap(fa, &pa);
  ASSERT_NE(ha, nullptr);
  EXPECT_TRUE(showsPicture(ha, pa, PixelFormat::nv12, 1920, 1080, 10));
  EXPECT_EQ(pa.stride[0], 1920);
  EXPECT_EQ(pa.format, static_cast<int32_t>(PixelFormat::nv12));
  ha = hostMap(fa, &pa);  // the same buffer again: no copy
  // Two planes make two copies; the repeated map adds none.
  EXPECT_EQ(zel::test::fakeCudaCalls("cuMemcpy2DAsync_v2"), copiesBefore + 2);
  uint8_t* const* hb = hostMap(fb, &pb);
  ASSERT_NE(hb, nullptr);
  EXPECT_TRUE(showsPicture(hb, pb, PixelFormat::nv12, 1920, 1080, 90));
  // The shared area now holds b's picture: a copies again and shows its own.
  ha = hostMap(fa, &pa);
  ASSERT_NE(ha, nullptr);
  EXPECT_TRUE(showsPicture(ha, pa, PixelFormat::nv12, 1920, 1080, 10));
  // Maps of a, b and a again, two copies each, make six.
  EXPECT_EQ(zel::test::fakeCudaCalls("cuMemcpy2DAsync_v2"), copiesBefore + 6);

  // The format grows at the same size (nv12 -> p010): the area grows with it.
  DevicePicture c = makePicture(ctx, PixelFormat::p010le, 1920, 1080, 0, 40, pitches);
  CUDAResource deep = probe;
  deep.planes[0] = c.memory;
  // Samples of two bytes make rows of 3840 bytes instead of 1920. An area kept because width and
  // height are unchanged would be too small.
  deep.format = PixelFormat::p010le;
  deep.release = nullptr;
  VideoFrame fc = VideoFrame::from(&pool, deep, 0, 0);
  MapParameter pc;
  uint8_t* const* hc = hostMap(fc, &pc);
  ASSERT_NE(hc, nullptr);
  EXPECT_TRUE(showsPicture(hc, pc, PixelFormat::p010le, 1920, 1080, 40));

  // Plane heights the caller sets beyond the picture are taken from the format.
  MapParameter tall;
  tall.width[0] = 1920;
  tall.height[0] = 1080;
  tall.height[1] = 5000;
  EXPECT_NE(fa.nativeBuffer()->map(NativeVideoBuffer::HostMemory, &tall), nullptr);
  // The parameter is also an output: 5000 rows were asked for and 1080 / 2 = 540 come back, so a
  // caller reading that many rows stays inside the plane.
  EXPECT_EQ(tall.height[1], 540);
  EXPECT_EQ(zel::test::fakeCudaBoundsViolations(), 0);

  // Refused, logged: rows narrower than the plane's bytes, a pool of another kind, no plane 0.
  CUDAResource narrow = probe;
  narrow.pitches[0] = 1000;
  // Cleared, as in the other copies, to keep released tied to the first picture.
  narrow.release = nullptr;
  EXPECT_FALSE(VideoFrame::from(&pool, narrow, 0, 0).isValid());
  EXPECT_EQ(countContaining(logs, "bytes per row, below 1920"), 1);
  std::shared_ptr<NativeVideoBufferPool> other = NativeVideoBufferPool::create("Compressed");
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(VideoFrame::from(&other, probe, 0, 0).isValid());
  EXPECT_EQ(countContaining(logs, "not a CUDA buffer pool"), 1);
  CUDAResource none = probe;
  none.planes[0] = 0;
  none.release = nullptr;
  EXPECT_FALSE(VideoFrame::from(&pool, none, 0, 0).isValid());

  // Still zero after the maps, and after the refused import into the wrong pool, which carried the
  // same callback.
  EXPECT_EQ(released, 0);
  // Replacing the frame drops the first picture, which calls its release once.
  fa = VideoFrame();
  EXPECT_EQ(released, 1);
  fb = fc = VideoFrame();
  // The pools go after the frames, so nothing uses the pictures' memory when it is freed below.
  pool.reset();
  scratch.reset();
  // The pools are gone; the memory is the test's.
  ASSERT_EQ(zel::cuda::cuInit(0), kSuccess);
  zel::test::fakeCudaFree(a.memory);
  zel::test::fakeCudaFree(b.memory);
  zel::test::fakeCudaFree(c.memory);
}

// An nv12 picture of w x h in one allocation, the rows packed, described as an application does.
CUDAResource nv12Resource(const DevicePicture& pic, int w, int h, CUcontext ctx) {
  CUDAResource res;
  // Plane 1 and the pitches stay unset, which leaves it to the import to derive them from size and
  // format.
  res.planes[0] = pic.memory;
  res.width = w;
  res.height = h;
  res.format = PixelFormat::nv12;
  res.context = ctx;
  return res;
}

// One buffer mapped to host at a larger size than its first map: the pinned area and the planes follow
// the new size (the first map's planes, given the new heights, ended past the area).
TEST(CudaChild, DISABLED_HostMapGrows) {
  zel::test::reachFakeCudaDriver();
  std::shared_ptr<NativeVideoBufferPool> scratch = NativeVideoBufferPool::create("CUDA");
  ASSERT_NE(scratch, nullptr);
  auto* ctx = static_cast<CUcontext>(scratch->nativeResource(nullptr));
  ASSERT_NE(ctx, nullptr);
  int pitches[4] = {};
  DevicePicture pic = makePicture(ctx, PixelFormat::nv12, 64, 64, 0, 20, pitches);
  const CUDAResource res = nv12Resource(pic, 64, 64, ctx);
  std::shared_ptr<NativeVideoBufferPool> pool;
  {
    VideoFrame frame = VideoFrame::from(&pool, res, 0, 0);
    ASSERT_TRUE(frame.isValid());
    const struct {
      int w, h;
    } maps[] = {{64, 32}, {64, 64}, {32, 16}, {64, 64}};
    // Each map must follow its own size. 64 x 32 needs 3072 bytes and 64 x 64 needs 6144, so the
    // second has to enlarge the area; the smaller third size then checks that the fourth does not
    // keep its planes.
    for (const auto& m : maps) {
      SCOPED_TRACE(std::to_string(m.w) + "x" + std::to_string(m.h));
      // A fresh parameter each round, so the previous round's strides and heights do not come back
      // as requests.
      MapParameter p;
      p.width[0] = m.w;
      p.height[0] = m.h;
      auto* planes = static_cast<uint8_t* const*>(frame.nativeBuffer()->map(NativeVideoBuffer::HostMemory, &p));
      ASSERT_NE(planes, nullptr);
      EXPECT_EQ(p.height[0], m.h);
      EXPECT_EQ(p.height[1], m.h / 2);
      // The chroma plane's last byte first (ASan: past the pinned area), then every byte.
      const volatile uint8_t last = planes[1][static_cast<size_t>(m.h / 2 - 1) * p.stride[1] + m.w - 1];
      // For 64 x 64 the last chroma row is row 31, so the byte is 20 + 7 + 31 = 58.
      EXPECT_EQ(last, (20 + 7 + m.h / 2 - 1) & 0xff);
      EXPECT_TRUE(showsPicture(planes, p, PixelFormat::nv12, m.w, m.h, 20));
    }
  }
  EXPECT_EQ(zel::test::fakeCudaBoundsViolations(), 0);
  pool.reset();
  scratch.reset();
  ASSERT_EQ(zel::cuda::cuInit(0), kSuccess);
  zel::test::fakeCudaFree(pic.memory);
}

// With the interop flag on, a picture without a pool still goes to a CUDA pool over its own context: the
// "ROFA.CUDA" pool would hand the application's record to its inner pool as that pool's own.
TEST(CudaChild, DISABLED_ImportUnderRofa) {
  CUcontext made = nullptr;
  ASSERT_NO_FATAL_FAILURE(makeOwnContext(&made));
  int pitches[4] = {};
  DevicePicture pic = makePicture(made, PixelFormat::nv12, 64, 32, 0, 30, pitches);
  const CUDAResource res = nv12Resource(pic, 64, 32, made);
  LogCapture logs;
  {
    // Null, so the import has to choose the kind of pool itself.
    std::shared_ptr<NativeVideoBufferPool> pool;
    VideoFrame frame = VideoFrame::from(&pool, res, 0, 0);
    ASSERT_TRUE(frame.isValid()) << joined(logs);
    // The class is checked and not just the picture, since the point is which pool took the
    // import.
    ASSERT_NE(dynamic_cast<CUDABufferPool*>(pool.get()), nullptr);
    // The pool works in the application's context and has not made another.
    EXPECT_EQ(pool->nativeResource(nullptr), made);
    MapParameter p;
    uint8_t* const* planes = hostMap(frame, &p);
    ASSERT_NE(planes, nullptr) << joined(logs);
    EXPECT_TRUE(showsPicture(planes, p, PixelFormat::nv12, 64, 32, 30));
    // Without a place to hand the pool back, the same.
    VideoFrame again = VideoFrame::from(nullptr, res, 0, 0);
    ASSERT_TRUE(again.isValid());
    // No variable holds the pool here, so a successful map shows that the frame keeps alive what
    // it needs.
    EXPECT_NE(hostMap(again, &p), nullptr);
  }
  EXPECT_EQ(zel::test::fakeCudaBoundsViolations(), 0);
  // Frames and pool ended with the block above, so the picture and then its context can go.
  zel::test::fakeCudaFree(pic.memory);
  EXPECT_EQ(zel::cuda::cuCtxDestroy(made), kSuccess);
}

// An application's pool under "CUDA" gets the application's record, also when an import hands it back as
// the given pool.
class ApplicationCudaPool final : public NativeVideoBufferPool {
 public:
  // The cast holds only if the import passes on the application's own record; the recorded width
  // shows that it does. The host buffer returned makes a valid frame without any driver.
  std::shared_ptr<NativeVideoBuffer> getBuffer(void* resource, std::function<void()>) override {
    widths.push_back(static_cast<const CUDAResource*>(resource)->width);
    return std::make_shared<zel::test::HostTestBuffer>();
  }
  using NativeVideoBufferPool::getBuffer;
  // One entry a call, in call order.
  std::vector<int> widths;
};

TEST(CudaChild, DISABLED_ApplicationPool) {
  // Done before the first import, which looks the pool up by this name. The child process keeps
  // the registration away from the other tests.
  NativeVideoBufferPool::registerOnce("CUDA", [] { return std::make_shared<ApplicationCudaPool>(); });
  CUDAResource res;
  // Any non-null address will do, because this pool does not read the picture.
  res.planes[0] = 0x1000;
  res.width = 48;
  res.height = 16;
  res.format = PixelFormat::nv12;
  std::shared_ptr<NativeVideoBufferPool> pool;
  EXPECT_TRUE(VideoFrame::from(&pool, res, 0, 0).isValid());
  // Kept to show that the second import uses the given pool and does not replace it.
  const std::shared_ptr<NativeVideoBufferPool> first = pool;
  auto* app = dynamic_cast<ApplicationCudaPool*>(pool.get());
  ASSERT_NE(app, nullptr);
  EXPECT_TRUE(VideoFrame::from(&pool, res, 0, 0).isValid());
  EXPECT_EQ(pool, first);
  // Two imports reached the pool, both with the record's width.
  EXPECT_EQ(app->widths, (std::vector<int>{48, 48}));
  // Another pool of the application's is not of that class.
  std::shared_ptr<NativeVideoBufferPool> other = std::make_shared<zel::test::HostTestPool>();
  EXPECT_FALSE(VideoFrame::from(&other, res, 0, 0).isValid());
}

// Threads asking for the context at once share one.
TEST(CudaChild, DISABLED_ConcurrentContext) {
  zel::test::reachFakeCudaDriver();
  auto pool = configuredPool();
  ASSERT_NE(pool, nullptr);
  // Sized beforehand, so each thread writes its own element and needs no lock.
  std::vector<void*> seen(4, nullptr);
  std::vector<std::thread> threads;
  // The index is captured by value, because the loop changes i while earlier threads may still be
  // running.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = pool->nativeResource(nullptr); });
  for (auto& t : threads) t.join();
  for (void* c : seen) EXPECT_EQ(c, seen[0]);
  EXPECT_NE(seen[0], nullptr);
  // One device count means that set-up ran once, not that several threads did it and one result
  // won.
  EXPECT_EQ(zel::test::fakeCudaCalls("cuDeviceGetCount"), 1);

  // The last frame goes on another thread after the creator let the pool go: the pool is destroyed
  // there, with its context pushed and popped on that thread.
  auto* ctx = static_cast<CUcontext>(seen[0]);
  int pitches[4] = {};
  DevicePicture pic = makePicture(ctx, PixelFormat::nv12, 64, 32, 0, 3, pitches);
  CUDAFrame record;
  record.cuptr[0] = pic.memory;
  record.cuptr[1] = pic.memory + 64u * 32u;
  record.stride[0] = record.stride[1] = 64;
  record.format = static_cast<int32_t>(PixelFormat::nv12);
  std::shared_ptr<NativeVideoBuffer> buffer = pool->getBuffer(&record, nullptr);
  ASSERT_NE(buffer, nullptr);
  MapParameter param;
  param.width[0] = 64;
  param.height[0] = 32;
  ASSERT_NE(buffer->map(NativeVideoBuffer::HostMemory, &param), nullptr);
  // From here on the buffer is what keeps the pool alive.
  pool.reset();
  // Capture starts after set-up, so the checks below see what the destruction logs.
  LogCapture logs;
  const int streamsDestroyed = zel::test::fakeCudaCalls("cuStreamDestroy_v2");
  // Not a possible depth, so the 0 expected below proves that the thread took its reading.
  int depthAfter = -1;
  std::thread releaser([&] {
    buffer.reset();
    // Read on the releasing thread, because CUDA keeps a stack of contexts for each thread. Depth
    // 0 means the destructor popped what it pushed.
    depthAfter = zel::test::fakeCudaContextDepth();
  });
  releaser.join();
  EXPECT_EQ(depthAfter, 0);
  EXPECT_EQ(zel::test::fakeCudaCalls("cuStreamDestroy_v2"), streamsDestroyed + 1);
  EXPECT_EQ(countContaining(logs, "CUDA ERROR@"), 0) << joined(logs);
  EXPECT_EQ(countContaining(logs, "release cuda resources"), 1);
  zel::test::fakeCudaFree(pic.memory);
}

// --- parents ---

TEST(CudaLoader, NoDriverFailsCleanly) {
  const auto r = runTestInChild("CudaChild.DISABLED_NoDriver", {{"LD_LIBRARY_PATH", "", true}});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(CudaLoader, MissingSymbolFailsOnlyItsWrapper) {
  // Picks the test driver that lacks the total memory function; the child checks that the rest
  // still works.
  const auto r = runTestInChild("CudaChild.DISABLED_OldDriver", zel::test::fakeCudaEnvironment({}, "fake-cuda-old"));
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

struct CheckLineCase {
  // Calls that shall fail, as name=code pairs with commas between them.
  const char* fail;
  const char* expected;
};

TEST(CudaLoader, CheckLineNamesCallAndFunction) {
  // The second case makes the name lookup fail as well, so the line must still appear, with "?"
  // for both texts.
  const CheckLineCase cases[] = {
      {"cuDeviceGetCount=100",
       " zel::abi::CUDABufferPool::ensureCudaContext cuDeviceGetCount(&nb_devs) (100): CUDA_ERROR_NO_DEVICE; no "
       "CUDA-capable device is detected"},
      {"cuDeviceGetCount=100,cuGetErrorName=1",
       " zel::abi::CUDABufferPool::ensureCudaContext cuDeviceGetCount(&nb_devs) (100): ?; ?"},
  };
  for (const CheckLineCase& c : cases) {
    const auto r = runTestInChild("CudaChild.DISABLED_PoolSetup", zel::test::fakeCudaEnvironment({{"FAKE_CUDA_FAIL", c.fail}}));
    // Stops at a failed child, since its output may lack the values read below.
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string log = childValue(r.output, "log");
    EXPECT_NE(log.find("CUDA ERROR@"), std::string::npos) << log;
    EXPECT_NE(log.find(c.expected), std::string::npos) << c.fail << "\n" << log;
    // The count keeps its preset of 1 and the pool goes on.
    EXPECT_NE(log.find("CUDA device count: 1"), std::string::npos) << log;
    EXPECT_EQ(childValue(r.output, "context"), "yes");
  }
}

struct SetupCase {
  const char* what;
  std::vector<EnvSetting> env;
  // Handed to the child through ZEL_CUDA_KEYS, in the form configuredPool reads.
  const char* keys;
  std::vector<const char*> lines;  // each in the log
  const char* context;             // "yes" / "no"
  const char* stream;
};

TEST(CudaPool, ContextAndStreamSetup) {
  // The environment wins over a key: CUDA_STREAM=0 with stream=1 gives no stream. CUDA_DEVICE=2
  // with two devices is one past the last index and falls back to device 0, while -1 goes on to
  // cuDeviceGet, fails there and leaves neither context nor stream.
  const SetupCase cases[] = {
      {"defaults", {}, "", {"CUDA device 0(0/1): Fake CUDA Device 0, compute 8.6 1500MHz", "Using CUDA primary context",
                            "CUDA context api: 3020", " cuda stream: "}, "yes", "yes"},
      {"hwdevice after device", {{"FAKE_CUDA_DEVICES", "2"}}, "device=0,hwdevice=1", {"CUDA device 1(1/2)"}, "yes",
       "yes"},
      {"CUDA_DEVICE at the count", {{"FAKE_CUDA_DEVICES", "2"}, {"CUDA_DEVICE", "2"}}, "",
       {"bad cuda device index 2, max: 1. reset to default", "CUDA device 0(0/2)"}, "yes", "yes"},
      {"negative CUDA_DEVICE", {{"CUDA_DEVICE", "-1"}}, "", {"cuDeviceGet(&cudev, index) (101)"}, "no", "no"},
      {"old driver", {{"FAKE_CUDA_DRIVER_VERSION", "6050"}}, "",
       {"CUDA driver < 7.0, primary context not supported, fallback to cuCtxCreate", "Creating CUDA context"}, "yes",
       "yes"},
      {"primary active, other flags", {{"FAKE_CUDA_PRIMARY_ACTIVE", "1"}}, "",
       {"Primary context active with incompatible flags, fallback to cuCtxCreate", "Creating CUDA context"}, "yes",
       "yes"},
      {"primary active, blocking sync", {{"FAKE_CUDA_PRIMARY_ACTIVE", "1"}, {"FAKE_CUDA_PRIMARY_FLAGS", "4"}}, "",
       {"Using CUDA primary context"}, "yes", "yes"},
      {"CUDA_PRIMARY_CTX=0", {{"CUDA_PRIMARY_CTX", "0"}}, "", {"Creating CUDA context"}, "yes", "yes"},
      {"key primaryCtx 0", {}, "primaryCtx=0", {"Creating CUDA context"}, "yes", "yes"},
      {"CUDA_STREAM=0 wins", {{"CUDA_STREAM", "0"}}, "stream=1", {"Using CUDA primary context"}, "yes", "no"},
      {"key stream 0", {}, "stream=0", {"CUDA context api"}, "yes", "no"},
      {"retain fails", {{"FAKE_CUDA_FAIL", "cuDevicePrimaryCtxRetain=201"}}, "",
       {"cuDevicePrimaryCtxRetain(&ctx, cudev) (201): CUDA_ERROR_INVALID_CONTEXT"}, "no", "no"},
  };
  for (const SetupCase& c : cases) {
    std::vector<EnvSetting> env = c.env;
    env.push_back({"ZEL_CUDA_KEYS", c.keys});
    const auto r = runTestInChild("CudaChild.DISABLED_PoolSetup", zel::test::fakeCudaEnvironment(env));
    ASSERT_EQ(r.exitCode, 0) << c.what << "\n" << r.output;
    const std::string log = childValue(r.output, "log");
    // Looks for each text anywhere in the log, so the order of the lines is not checked.
    for (const char* line : c.lines) EXPECT_NE(log.find(line), std::string::npos) << c.what << ": " << line << "\n" << log;
    EXPECT_EQ(childValue(r.output, "context"), c.context) << c.what;
    EXPECT_EQ(childValue(r.output, "stream"), c.stream) << c.what;
  }
}

TEST(CudaPool, GivenContextIsUsedAsItIs) {
  const auto r = runTestInChild("CudaChild.DISABLED_GivenContext", zel::test::fakeCudaEnvironment());
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(CudaPool, HostMapsShowEachBuffersPicture) {
  const auto r = runTestInChild("CudaChild.DISABLED_HostMaps", zel::test::fakeCudaEnvironment());
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(CudaPool, HostMapOfALargerSizeCopiesAgain) {
  const auto r = runTestInChild("CudaChild.DISABLED_HostMapGrows", zel::test::fakeCudaEnvironment());
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(CudaPool, ImportWithTheInteropFlagKeepsThePicturesContext) {
  // ZEL_ROFA=1 is the interop flag; the child itself does not set or check it.
  const auto r = runTestInChild("CudaChild.DISABLED_ImportUnderRofa", zel::test::fakeCudaEnvironment({{"ZEL_ROFA", "1"}}));
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(CudaPool, AnApplicationsPoolUnderTheNameIsTakenBack) {
  // Needs no CUDA driver settings, because the application's pool serves the imports.
  const auto r = runTestInChild("CudaChild.DISABLED_ApplicationPool", {});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(CudaPool, ConcurrentFirstCallsMakeOneContext) {
  const auto r = runTestInChild("CudaChild.DISABLED_ConcurrentContext", zel::test::fakeCudaEnvironment());
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(CudaPool, NamesAndUnownedPool) {
  // This test runs in the parent's own process and makes no use of the environment the children
  // are given.
  if (inChild()) GTEST_SKIP();
  // On the stack on purpose, so that no shared pointer owns it.
  CUDABufferPool pool(nullptr, nullptr);
  LogCapture logs;
  const auto* names = static_cast<const char* const*>(pool.nativeResource("names"));
  std::vector<std::string> listed;
  // The list has no length; a null pointer ends it.
  for (int i = 0; names[i]; ++i) listed.emplace_back(names[i]);
  const std::vector<std::string> expected = {"stream", "device", "hwdevice", "host", "pbo",
                                             "array", "persistent", "primaryCtx", "miscFlags"};
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(countContaining(logs, "cuda.nativeResource"), 1);
  // No shared pointer owns this pool: no buffer, no exception.
  CUDAFrame frame;
  bool released = false;
  // A buffer needs shared ownership of its pool, so without an owner the call must return null and
  // log it, not throw.
  EXPECT_EQ(pool.getBuffer(&frame, [&released] { released = true; }), nullptr);
  EXPECT_EQ(countContaining(logs, "not owned by a shared pointer"), 1);
}

}  // namespace
