// CUDA pictures mapped to OpenGL textures, on the test-built CUDA driver and Mesa's EGL in child
// processes. Mesa's driconf option force_gl_vendor makes the context's vendor string name NVIDIA, which
// the pool asks for before it serves OpenGL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "hwbuffer/cuda/cuda_buffer_pool.h"
#include "hwbuffer/cuda/cuda_driver.h"
#include "hwbuffer/cuda_test_log.h"
#include "opengl/context.h"
#include "opengl/gl_api.h"
#include "support/child_process.h"
#include "support/fake_cuda.h"
#include "support/gl_test_context.h"
#include "support/log_capture.h"
#include "zel/native_video_buffer.h"

using namespace zel::abi;
using namespace zel::cuda;
using XRB::opengl::Context;
using XRB::opengl::gl;
using zel::test::EnvSetting;
using zel::test::countContaining;
using zel::test::joined;
using zel::test::LogCapture;
using zel::test::runTestInChild;

namespace {

// Maps pictures held in CUDA device memory to OpenGL textures and compares the texels read back
// with the bytes written. The tests named DISABLED_ hold the checks; the CudaGL tests start them
// by name in child processes with chosen environment settings. A child makes a GL context current,
// creates the pool, takes its CUDA context, fills pictures there and maps them, while counts of
// driver calls and log lines tell which path a transfer took. Those counts build up from step to
// step, so the steps depend on their order. A child without a GL context skips, and its parent
// reports that as a skip.
constexpr int kWidth = 64, kHeight = 32;
using GetTexImage = void (*)(unsigned target, int level, unsigned format, unsigned type, void* pixels);

// An NV12 picture in device memory: plane p row r byte x is (seed + 7p + 3r + x) & 0xff.
struct Picture {
  CUdeviceptr memory = 0;
  // The bytes written to device memory, luma then chroma, kept with packed rows so that a texture
  // read can be compared with them directly.
  std::vector<uint8_t> planes[2];
};

// Pushes ctx for the allocation alone and pops it again, so the thread is left as it was. The CPU
// then writes through the device address, which works because the test driver's device memory is
// host memory.
Picture makePicture(CUcontext ctx, int w, int h, int seed) {
  Picture pic;
  // Chroma has half the rows, each as many bytes wide as a luma row: 64 x 32 gives 2048 + 1024 =
  // 3072 bytes.
  const size_t bytes = static_cast<size_t>(w) * h * 3 / 2;
  EXPECT_EQ(zel::cuda::cuCtxPushCurrent(ctx), kSuccess);
  pic.memory = zel::test::fakeCudaAlloc(bytes);
  CUcontext popped = nullptr;
  EXPECT_EQ(zel::cuda::cuCtxPopCurrent(&popped), kSuccess);
  auto* device = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(pic.memory));
  for (int p = 0; p < 2; ++p) {
    const int rows = p ? h / 2 : h;
    pic.planes[p].resize(static_cast<size_t>(w) * rows);
    // Seed, plane and row all shift the values, so another buffer's picture, a swapped plane or a
    // displaced row fails the compare. With seed 5, plane 1 row 2 byte 4 is 5 + 7 + 6 + 4 = 22.
    for (int r = 0; r < rows; ++r)
      for (int x = 0; x < w; ++x) pic.planes[p][static_cast<size_t>(r) * w + x] = (seed + 7 * p + 3 * r + x) & 0xff;
    std::memcpy(device, pic.planes[p].data(), pic.planes[p].size());
    device += pic.planes[p].size();
  }
  return pic;
}

// The record is a local, so the buffer cannot rely on its address after the call. Both strides are
// w because a chroma row holds w / 2 pairs of bytes.
std::shared_ptr<NativeVideoBuffer> bufferOf(NativeVideoBufferPool& pool, const Picture& pic, int w, int h) {
  CUDAFrame frame;
  frame.cuptr[0] = pic.memory;
  // Must match the layout makePicture writes: for 64 x 32 the chroma plane starts 2048 bytes after
  // luma.
  frame.cuptr[1] = pic.memory + static_cast<CUdeviceptr>(w) * h;
  frame.stride[0] = frame.stride[1] = w;
  frame.format = static_cast<int32_t>(PixelFormat::nv12);
  return pool.getBuffer(&frame, nullptr);
}

// Gives the size of plane 0 alone and returns null when the pool refuses. Buffers of one size
// share textures, so read the result back before mapping another buffer.
GLMapResult* mapGL(NativeVideoBuffer& buffer, int w, int h) {
  MapParameter param;
  param.width[0] = w;
  param.height[0] = h;
  return static_cast<GLMapResult*>(buffer.map(NativeVideoBuffer::GL, &param));
}

// The textures read back equal the picture's planes (luma as red, chroma as red-green).
void expectShows(GetTexImage getTexImage, const GLMapResult& mapped, const Picture& pic, const char* what) {
  for (int p = 0; p < 2; ++p) {
    // Starts as zeros, so a read that writes nothing fails the compare.
    std::vector<uint8_t> got(pic.planes[p].size(), 0);
    gl().BindTexture(0x0DE1, mapped.textures[p]);
    // A texel is one byte in plane 0 and two in plane 1: 32 x 16 chroma texels fill the 1024 bytes
    // of got. Rows of 64 or 32 bytes are multiples of four, so OpenGL's default pack alignment
    // adds no padding that would overrun the vector.
    getTexImage(0x0DE1, 0, p ? 0x8227 /* GL_RG */ : 0x1903 /* GL_RED */, 0x1401, got.data());
    gl().BindTexture(0x0DE1, 0);
    EXPECT_EQ(got, pic.planes[p]) << what << ": plane " << p;
  }
}

TEST(CudaGLChild, DISABLED_Maps) {
  zel::test::reachFakeCudaDriver();
  std::string why;
  const char* flavour = std::getenv("ZEL_TEST_GL_FLAVOUR");
  std::unique_ptr<zel::test::GLTestContext> native =
      zel::test::makeGLTestContext(flavour ? flavour : "egl-core", &why);
  // A missing GL flavour is a property of the machine, so it is a skip and not a failure.
  if (!native) GTEST_SKIP() << why;
  ASSERT_TRUE(native->makeCurrent());
  ASSERT_NE(Context::current(), nullptr);
  auto getTexImage = reinterpret_cast<GetTexImage>(native->lookup("glGetTexImage"));
  ASSERT_NE(getTexImage, nullptr);
  // The presence of the variable decides, not its value.
  const bool nvidia = std::getenv("force_gl_vendor") != nullptr;
  const char* pbo = std::getenv("ZEL_CUDA_PBO_KEY");
  // Capture starts before the pool exists, so messages from its set-up count too.
  LogCapture logs;
  std::shared_ptr<NativeVideoBufferPool> pool = NativeVideoBufferPool::create("CUDA");
  ASSERT_NE(pool, nullptr);
  if (pbo) pool->setNativeResource("pbo", pbo);
  // A null name asks for the pool's CUDA context. The pictures are allocated in that context,
  // which the pool's copies work in.
  auto* ctx = static_cast<CUcontext>(pool->nativeResource(nullptr));
  ASSERT_NE(ctx, nullptr);
  const Picture a = makePicture(ctx, kWidth, kHeight, 5), b = makePicture(ctx, kWidth, kHeight, 77);
  auto ba = bufferOf(*pool, a, kWidth, kHeight), bb = bufferOf(*pool, b, kWidth, kHeight);
  const bool overDirect3D = std::getenv("force_gl_renderer") != nullptr;
  // A matching vendor is not enough: when the renderer is forced to a Direct3D one, the pool has
  // to refuse as well.
  if (!nvidia || overDirect3D) {
    EXPECT_EQ(mapGL(*ba, kWidth, kHeight), nullptr);
    EXPECT_EQ(mapGL(*bb, kWidth, kHeight), nullptr);
    // Two refused maps give one vendor warning, not two. In the Direct3D case the vendor is right,
    // so this warning must not appear.
    EXPECT_EQ(countContaining(logs, "NVIDIA gfx driver is not used by current app"), nvidia ? 0 : 1);
    EXPECT_EQ(countContaining(logs, "CUDA interop with OpenGL"), 0);
    // The consumer's fallback works.
    MapParameter param;
    param.width[0] = kWidth;
    param.height[0] = kHeight;
    EXPECT_NE(ba->map(NativeVideoBuffer::HostMemory, &param), nullptr);
    return;
  }
  const char* pboEnv = std::getenv("CUDA_PBO");
  // CUDA_PBO decides when it is set, then the key, and without either the PBO path is expected.
  // With CUDA_PBO=0 and the key at 1 the result is false, so registered textures are expected.
  const bool withPbo = pboEnv ? std::atoi(pboEnv) != 0 : !pbo || std::atoi(pbo) != 0;
  GLMapResult* ma = mapGL(*ba, kWidth, kHeight);
  ASSERT_NE(ma, nullptr) << joined(logs);
  EXPECT_EQ(ma->target, 0x0DE1u);
  EXPECT_NE(ma->textures[0], 0u);
  EXPECT_NE(ma->textures[1], 0u);
  // NV12 has two planes, so the third slot stays zero.
  EXPECT_EQ(ma->textures[2], 0u);
  EXPECT_EQ(countContaining(logs, withPbo ? "CUDA interop with OpenGL PBO w/o persistent map"
                                          : "CUDA interop with OpenGL Texture w/o persistent map"),
            1);
  // One registration for each of the two planes, by the function that belongs to the chosen path.
  EXPECT_EQ(zel::test::fakeCudaCalls(withPbo ? "cuGraphicsGLRegisterBuffer" : "cuGraphicsGLRegisterImage"), 2);
  expectShows(getTexImage, *ma, a, "first");
  // Taken as a base because the number of map calls so far is not itself under test.
  const int maps = zel::test::fakeCudaCalls("cuGraphicsMapResources");
  EXPECT_NE(mapGL(*ba, kWidth, kHeight), nullptr);  // the same buffer again: no copy
  EXPECT_EQ(zel::test::fakeCudaCalls("cuGraphicsMapResources"), maps);
  // The context's textures are shared: each buffer shows its own picture, also when mapped again.
  GLMapResult* mb = mapGL(*bb, kWidth, kHeight);
  ASSERT_NE(mb, nullptr);
  expectShows(getTexImage, *mb, b, "second");
  // The textures now hold b's picture, so ba has to be copied again although it was mapped before.
  ma = mapGL(*ba, kWidth, kHeight);
  ASSERT_NE(ma, nullptr);
  expectShows(getTexImage, *ma, a, "first again");
  // A new size makes the textures again.
  const Picture c = makePicture(ctx, kWidth / 2, kHeight / 2, 130);
  auto bc = bufferOf(*pool, c, kWidth / 2, kHeight / 2);
  GLMapResult* mc = mapGL(*bc, kWidth / 2, kHeight / 2);
  ASSERT_NE(mc, nullptr);
  expectShows(getTexImage, *mc, c, "smaller");
  // One set-up line for 64 x 32 and one for 32 x 16; the repeated maps at the first size added
  // none.
  EXPECT_EQ(countContaining(logs, "CUDA interop with OpenGL"), 2);
  // Another format of that size makes them again as well: nv12 textures cannot hold rgba rows.
  const int w2 = kWidth / 2, h2 = kHeight / 2, deepRow = w2 * 4;
  // Allocated by hand because makePicture lays out NV12 only. The one rgba plane has 32 * 4 = 128
  // bytes a row and 16 rows, 2048 bytes in all.
  EXPECT_EQ(zel::cuda::cuCtxPushCurrent(ctx), kSuccess);
  const CUdeviceptr deep = zel::test::fakeCudaAlloc(static_cast<size_t>(deepRow) * h2);
  CUcontext popped = nullptr;
  EXPECT_EQ(zel::cuda::cuCtxPopCurrent(&popped), kSuccess);
  std::vector<uint8_t> luma(static_cast<size_t>(deepRow) * h2);
  // The values run 0, 5, 10, 15 and wrap at 256, so the four channels of a pixel differ and a swap
  // of channels shows.
  for (size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<uint8_t>(i * 5);
  std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(deep)), luma.data(), luma.size());
  CUDAFrame deepFrame;
  deepFrame.cuptr[0] = deep;
  deepFrame.stride[0] = deepRow;
  deepFrame.format = static_cast<int32_t>(PixelFormat::rgba);
  auto bd = pool->getBuffer(&deepFrame, nullptr);
  GLMapResult* md = mapGL(*bd, w2, h2);
  ASSERT_NE(md, nullptr) << joined(logs);
  std::vector<uint8_t> got(luma.size(), 0);
  gl().BindTexture(0x0DE1, md->textures[0]);
  getTexImage(0x0DE1, 0, 0x1908 /* GL_RGBA */, 0x1401, got.data());
  gl().BindTexture(0x0DE1, 0);
  EXPECT_EQ(got, luma);
  EXPECT_EQ(countContaining(logs, "CUDA interop with OpenGL"), 3);
  EXPECT_EQ(countContaining(logs, "CUDA ERROR@"), 0);
  EXPECT_EQ(zel::test::fakeCudaBoundsViolations(), 0);
  // OpenGL keeps an error flag until it is read, so this check at the end also sees errors left by
  // earlier steps.
  EXPECT_EQ(gl().GetError(), 0u);
}

struct GLCase {
  const char* what;
  std::vector<EnvSetting> env;
};

// The driver's map and unmap calls since the last look, with the stream synchronisations.
struct MappingCalls {
  int maps = 0, unmaps = 0, syncs = 0, unregisters = 0;
  // Reads running totals. The values must stand in the order of the fields, since they are
  // assigned by position.
  static MappingCalls now() {
    return {zel::test::fakeCudaCalls("cuGraphicsMapResources"), zel::test::fakeCudaCalls("cuGraphicsUnmapResources"),
            zel::test::fakeCudaCalls("cuStreamSynchronize"), zel::test::fakeCudaCalls("cuGraphicsUnregisterResource")};
  }
  // Gives the calls made between two readings: maps 1 before and 2 after yields 1. Call it on the
  // later reading.
  MappingCalls since(const MappingCalls& before) const {
    return {maps - before.maps, unmaps - before.unmaps, syncs - before.syncs, unregisters - before.unregisters};
  }
  bool operator==(const MappingCalls&) const = default;
};
// Lets a failed EXPECT_EQ print the four counts by name.
std::ostream& operator<<(std::ostream& os, const MappingCalls& c) {
  return os << "maps " << c.maps << ", unmaps " << c.unmaps << ", syncs " << c.syncs << ", unregisters "
            << c.unregisters;
}

// "persistent": the resources stay mapped across the transfers of one size, each completed by a stream
// synchronisation; a new size unmaps them before they are unregistered, a transfer without the option
// unmaps at its end, and the context's end unmaps what is still mapped. Every picture shows.
TEST(CudaGLChild, DISABLED_Persistent) {
  zel::test::reachFakeCudaDriver();
  std::string why;
  std::unique_ptr<zel::test::GLTestContext> native = zel::test::makeGLTestContext("egl-core", &why);
  if (!native) GTEST_SKIP() << why;
  ASSERT_TRUE(native->makeCurrent());
  auto getTexImage = reinterpret_cast<GetTexImage>(native->lookup("glGetTexImage"));
  ASSERT_NE(getTexImage, nullptr);
  const char* pbo = std::getenv("ZEL_CUDA_PBO_KEY");
  LogCapture logs;
  std::shared_ptr<NativeVideoBufferPool> pool = NativeVideoBufferPool::create("CUDA");
  ASSERT_NE(pool, nullptr);
  if (pbo) pool->setNativeResource("pbo", pbo);
  // Set before the first map, so that the first transfer already leaves its resources mapped.
  pool->setNativeResource("persistent", "1");
  auto* ctx = static_cast<CUcontext>(pool->nativeResource(nullptr));
  ASSERT_NE(ctx, nullptr);
  const int w = kWidth, h = kHeight;
  const Picture a = makePicture(ctx, w, h, 5), b = makePicture(ctx, w, h, 77);
  const Picture c = makePicture(ctx, w / 2, h / 2, 130), d = makePicture(ctx, w / 2, h / 2, 200);
  auto ba = bufferOf(*pool, a, w, h), bb = bufferOf(*pool, b, w, h);
  auto bc = bufferOf(*pool, c, w / 2, h / 2), bd = bufferOf(*pool, d, w / 2, h / 2);
  const int planes = 2;  // registrations a size
  // The steps run in order on one pool, and the expected counts assume the state left by the step
  // before. Neighbouring steps use different buffers, because mapping the same one again would
  // transfer nothing.
  const struct Step {
    const char* what;
    const char* persistent;  // set before the step; null: as it was
    NativeVideoBuffer* buffer;
    const Picture* picture;
    int width, height;
    // In the order maps, unmaps, syncs, unregisters. For the new size {1, 1, 1, 2} means the new
    // resources mapped once, the old ones unmapped once, one synchronisation and two old
    // registrations dropped.
    MappingCalls calls;
  } steps[] = {
      {"first transfer maps", nullptr, ba.get(), &a, w, h, {1, 0, 1, 0}},
      {"the next stays mapped", nullptr, bb.get(), &b, w, h, {0, 0, 1, 0}},
      {"and the one after", nullptr, ba.get(), &a, w, h, {0, 0, 1, 0}},
      {"a new size unmaps before unregistering", nullptr, bc.get(), &c, w / 2, h / 2, {1, 1, 1, planes}},
      {"without the option the transfer unmaps", "0", bd.get(), &d, w / 2, h / 2, {0, 1, 0, 0}},
      {"and maps each time", nullptr, bc.get(), &c, w / 2, h / 2, {1, 1, 0, 0}},
      {"on again: kept", "1", bd.get(), &d, w / 2, h / 2, {1, 0, 1, 0}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Set before the counts are read, so they cover the transfer alone. Turning the option off
    // gives {0, 1, 0, 0}: the transfer uses the mapping still in place, then unmaps it.
    if (step.persistent) pool->setNativeResource("persistent", step.persistent);
    const MappingCalls before = MappingCalls::now();
    GLMapResult* m = mapGL(*step.buffer, step.width, step.height);
    ASSERT_NE(m, nullptr) << joined(logs);
    EXPECT_EQ(MappingCalls::now().since(before), step.calls);
    expectShows(getTexImage, *m, *step.picture, step.what);
  }
  EXPECT_EQ(countContaining(logs, " w/ persistent map"), 2);  // one for each size
  // The context's end unmaps what is still mapped, then unregisters it.
  const MappingCalls before = MappingCalls::now();
  // The last step left its resources mapped, which is where the one unmap expected below comes
  // from. The GL context is still current at this point.
  EXPECT_TRUE(Context::destroyCurrent());
  EXPECT_EQ(MappingCalls::now().since(before), (MappingCalls{0, 1, 0, planes}));
  EXPECT_EQ(countContaining(logs, "CUDA ERROR@"), 0) << joined(logs);
  EXPECT_EQ(zel::test::fakeCudaBoundsViolations(), 0);
  native->releaseCurrent();
}

TEST(CudaGL, PersistentMappingIsKeptAcrossTransfersOfOneSize) {
  const GLCase cases[] = {
      {"pbo", {{"force_gl_vendor", "NVIDIA Corporation"}}},
      {"registered textures", {{"force_gl_vendor", "NVIDIA Corporation"}, {"ZEL_CUDA_PBO_KEY", "0"}}},
  };
  std::string skipped;
  for (const GLCase& c : cases) {
    std::vector<EnvSetting> env = c.env;
    // Leak reports are off in the child; other AddressSanitizer errors stop it and reach the
    // parent as a non-zero exit code.
    env.push_back({"ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1"});
    const auto r = runTestInChild("CudaGLChild.DISABLED_Persistent", zel::test::fakeCudaEnvironment(env));
    EXPECT_EQ(r.exitCode, 0) << c.what << "\n" << r.output;
    // A skipped child also exits with 0, so skips are collected here; otherwise the case would
    // look as if it had passed.
    if (zel::test::childSkipped(r)) skipped += std::string(" ") + c.what;
  }
  if (!skipped.empty()) GTEST_SKIP() << "children skipped:" << skipped;
}


TEST(CudaGL, MapsIntoTexturesOfTheCurrentContext) {
  const GLCase cases[] = {
      {"pbo (default)", {{"force_gl_vendor", "NVIDIA Corporation"}}},
      {"registered textures", {{"force_gl_vendor", "NVIDIA Corporation"}, {"ZEL_CUDA_PBO_KEY", "0"}}},
      {"CUDA_PBO=0 wins over the key", {{"force_gl_vendor", "NVIDIA Corporation"}, {"ZEL_CUDA_PBO_KEY", "1"},
                                        {"CUDA_PBO", "0"}}},
      {"not NVIDIA: one warning, host memory", {}},
      {"OpenGL over Direct3D 11: host memory",
       {{"force_gl_vendor", "NVIDIA Corporation"}, {"force_gl_renderer", "NVIDIA GeForce (Direct3D11)"}}},
  };
  int ran = 0;
  std::string skipped;
  for (const std::string& flavour : zel::test::glTestFlavours()) {
    // Other flavours are passed over. If neither of these two is in the list, ran stays 0 and the
    // test skips.
    if (flavour != "egl-core" && flavour != "glx") continue;
    for (const GLCase& c : cases) {
      std::vector<EnvSetting> env = c.env;
      env.push_back({"ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1"});
      env.push_back({"ZEL_TEST_GL_FLAVOUR", flavour});
      const auto r = runTestInChild("CudaGLChild.DISABLED_Maps", zel::test::fakeCudaEnvironment(env));
      EXPECT_EQ(r.exitCode, 0) << flavour << ", " << c.what << "\n" << r.output;
      // Counts started children, skipped ones included, so 0 means that no flavour matched.
      ++ran;
      if (zel::test::childSkipped(r)) skipped += " " + flavour + "/" + c.what;
    }
  }
  if (ran == 0) GTEST_SKIP() << "no desktop GL flavour here";
  // Reported after the loops, so one skipped case does not keep the others from running.
  if (!skipped.empty()) GTEST_SKIP() << "children skipped:" << skipped;
}

}  // namespace
