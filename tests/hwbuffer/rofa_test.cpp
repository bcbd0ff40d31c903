// The interop C table (zel/rofa_api.h) and the "ROFA." pools built on it. GL maps and the interop flag
// run in children: the first EGL query fixes the process's EGL, and ZEL_ROFA is read at load.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/mem_buffer.h"
#include "hwbuffer/rofa_buffer_pool.h"
#include "support/child_process.h"
#include "support/gl_test_context.h"
#include "support/log_capture.h"
#include "zel/compressed_buffers.h"
#include "zel/native_video_buffer.h"
#include "zel/rofa_api.h"

namespace zel::test {
namespace {

using namespace abi;

// The value of GL_TEXTURE_2D. The scripted buffer never sets a target, so the tests expect it as
// the default of GLMapResult.
constexpr int kTexture2D = 0x0DE1;

// A buffer whose GL map answers a fixed result in a chosen format, and a pool that throws on request.
struct ScriptedGL {
  // Written to the caller's MapParameter by a successful map; mapGL derives its return code from
  // it.
  int32_t format = PixelFormat::nv12;
  bool fail = false;
  // Tested before fail and before the map target, so it wins when both flags are set.
  bool throwOnMap = false;
};

class ScriptedGLBuffer final : public NativeVideoBuffer {
 public:
  // Sets only two textures and one matrix element. The marks 5, 6 and 0.5 show that mapGL copies
  // them, while the other elements show the defaults of GLMapResult.
  ScriptedGLBuffer(ScriptedGL* script, std::function<void()> release) : script_(script), release_(std::move(release)) {
    result_.textures[0] = 5;
    result_.textures[1] = 6;
    result_.matrix[3] = 0.5f;
  }
  void* map(Type target, MapParameter* p) override {
    if (script_->throwOnMap) throw std::runtime_error("map failed loudly");
    if (target != GL || script_->fail) return nullptr;
    // Reached only on success, so a failed map leaves the caller's format as it was.
    p->format = script_->format;
    return &result_;
  }
  void unmap(Type target) override {
    if (target == GL) ++unmaps;
  }
  // The release function runs when the last reference to the buffer goes, not at unmap. It may be
  // empty, and calling an empty std::function would throw.
  ~ScriptedGLBuffer() override {
    if (release_) release_();
  }
  int unmaps = 0;

 private:
  // Not owned. It points to the static in script(), which outlives the buffers of the tests.
  ScriptedGL* script_;
  std::function<void()> release_;
  GLMapResult result_;
};

// One script for the whole process, read by the buffers at map time, so a test can change the
// outcome after its buffer was made.
ScriptedGL& script() {
  static ScriptedGL s;
  return s;
}

class ScriptedGLPool final : public NativeVideoBufferPool {
 public:
  std::shared_ptr<NativeVideoBuffer> getBuffer(void* resource, std::function<void()> release) override {
    // The value 1 is a signal to throw and is never dereferenced. The throw comes before a buffer
    // takes the release function, so that function is destroyed without being called.
    if (resource == reinterpret_cast<void*>(1)) throw std::runtime_error("getBuffer failed loudly");
    return std::make_shared<ScriptedGLBuffer>(&script(), std::move(release));
  }
  void* nativeResource(const char* key) override {
    // Throws an int, which no handler for std::exception catches, to reach the handler for unknown
    // exceptions.
    if (key && std::string(key) == "throw") throw 42;
    return nullptr;
  }
  using NativeVideoBufferPool::getBuffer;
};

void registerScriptedPool() {
  static bool once = NativeVideoBufferPool::registerOnce("RofaScriptedGL", [] { return std::make_shared<ScriptedGLPool>(); });
  (void)once;
}

// Has the plain C form the table expects; opaque is the address of the test's counter.
void countRelease(void* opaque) { ++*static_cast<int*>(opaque); }

TEST(RofaApi, OneTableVersionOne) {
  LogCapture log;
  int version = 0;
  const RofaApi* api = rofa_get_api(&version);
  ASSERT_TRUE(api);
  EXPECT_EQ(version, 1);
  EXPECT_EQ(rofa_get_api(nullptr), api);
  // Both calls log, including the one that passes null and gets no version back.
  EXPECT_EQ(log.containing("ROFA api version: 1").size(), 2u);
  // The reserved entry must be a callable function, not a null pointer.
  api->reserved0();
}

// Every table function must accept a null handle, and a handle with no pool inside, and answer
// null, -1 or nothing.
TEST(RofaApi, HandleEdges) {
  const RofaApi* api = rofa_get_api(nullptr);
  RofaPool* none = api->createPool("NoSuchPool");
  ASSERT_TRUE(none);  // a handle also for a name without a pool
  EXPECT_EQ(api->nativeResource(none, "display"), nullptr);
  int released = 0;
  // No buffer comes into being, so the release function must not run; released is still 0 at the
  // end.
  EXPECT_EQ(api->getBuffer(none, nullptr, countRelease, &released), nullptr);
  api->releasePool(&none);
  EXPECT_EQ(none, nullptr);
  api->releasePool(&none);  // twice: nothing
  api->releasePool(nullptr);
  EXPECT_EQ(api->nativeResource(nullptr, "display"), nullptr);
  EXPECT_EQ(api->getBuffer(nullptr, nullptr, countRelease, &released), nullptr);
  // Starting values that a map would overwrite. The target must still be 7 after the failed mapGL.
  int target = 7, textures[4] = {9, 9, 9, 9};
  float matrix[16] = {};
  EXPECT_EQ(api->mapGL(nullptr, 16, 16, &target, textures, matrix), -1);
  api->unmapGL(nullptr);
  RofaBuffer* noBuffer = nullptr;
  api->releaseBuffer(&noBuffer);
  api->releaseBuffer(nullptr);
  EXPECT_EQ(released, 0);
  EXPECT_EQ(target, 7);
}

// Maps one buffer again and again under different scripts. Its pool handle is already gone, so
// this also shows that a buffer does not depend on the handle it came from.
TEST(RofaApi, MapGLCodesAndRelease) {
  registerScriptedPool();
  const RofaApi* api = rofa_get_api(nullptr);
  RofaPool* pool = api->createPool("RofaScriptedGL");
  ASSERT_TRUE(pool);
  int released = 0;
  RofaBuffer* buffer = api->getBuffer(pool, nullptr, countRelease, &released);
  ASSERT_TRUE(buffer);
  api->releasePool(&pool);  // the buffer keeps what it needs

  const struct {
    int32_t format;
    int code;
  } cases[] = {{PixelFormat::rgba, 0},    {PixelFormat::rgb0, 0},        {PixelFormat::nv12, 1},
               {PixelFormat::p010le, 2},  {PixelFormat::p010be, 2},      {PixelFormat::p016le, 3},
               {PixelFormat::p016be, 3},  {PixelFormat::uyvy422, 4},     {PixelFormat::yuv420p, 5},
               {PixelFormat::yuv444p, 6}, {PixelFormat::yuv444p16le, 7}, {PixelFormat::bgra, -1},
               {PixelFormat::bc1, -1}};
  for (const auto& c : cases) {
    // Replaces the whole script, so fail and throwOnMap return to false for each row.
    script() = ScriptedGL{c.format};
    int target = 0, textures[4] = {0, 0, 0, 0};
    float matrix[16] = {};
    EXPECT_EQ(api->mapGL(buffer, 64, 32, &target, textures, matrix), c.code) << c.format;
    // Holds for the rows with code -1 too: a format without a code is still mapped and its records
    // are filled in, unlike a failed map.
    EXPECT_EQ(target, kTexture2D);
    EXPECT_EQ(textures[0], 5);
    EXPECT_EQ(textures[1], 6);
    EXPECT_EQ(textures[2], 0);
    EXPECT_EQ(matrix[0], 1.0f);
    EXPECT_EQ(matrix[3], 0.5f);
    api->unmapGL(buffer);
  }
  // A failed map leaves the caller's records untouched; a throwing one too, and nothing escapes.
  for (bool throwing : {false, true}) {
    // The fields are format, fail and throwOnMap: the first pass sets fail alone, the second
    // throwOnMap alone.
    script() = ScriptedGL{PixelFormat::nv12, !throwing, throwing};
    int target = 3, textures[4] = {8, 8, 8, 8};
    float matrix[16] = {2};
    EXPECT_EQ(api->mapGL(buffer, 64, 32, &target, textures, matrix), -1);
    EXPECT_EQ(target, 3);
    EXPECT_EQ(textures[0], 8);
    EXPECT_EQ(matrix[0], 2.0f);
  }
  // The script is shared by the process, so the defaults are put back for whatever maps next.
  script() = ScriptedGL{};
  EXPECT_EQ(released, 0);
  // Drops the last reference, so the release function runs once, and clears the caller's handle.
  api->releaseBuffer(&buffer);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(released, 1);

  // Without a release function nothing calls back.
  RofaPool* again = api->createPool("RofaScriptedGL");
  // The opaque pointer is given without a function, so the counter must stay at 1.
  RofaBuffer* silent = api->getBuffer(again, nullptr, nullptr, &released);
  ASSERT_TRUE(silent);
  api->releaseBuffer(&silent);
  EXPECT_EQ(released, 1);
  api->releasePool(&again);
}

// Exceptions must not cross the C table: each call answers null and logs its own name with the
// exception's text, or a fixed text when the exception is not a std::exception.
TEST(RofaApi, ThrowingPoolsAnswerNull) {
  registerScriptedPool();
  LogCapture log;
  const RofaApi* api = rofa_get_api(nullptr);
  RofaPool* pool = api->createPool("RofaScriptedGL");
  int released = 0;
  EXPECT_EQ(api->getBuffer(pool, reinterpret_cast<void*>(1), countRelease, &released), nullptr);
  EXPECT_EQ(api->nativeResource(pool, "throw"), nullptr);
  EXPECT_EQ(released, 0);
  EXPECT_EQ(log.containing("RofaApi.getBuffer: getBuffer failed loudly").size(), 1u);
  EXPECT_EQ(log.containing("RofaApi.nativeResource: an unknown exception").size(), 1u);
  api->releasePool(&pool);
}

TEST(RofaPools, RegisteredFirstInOrder) {
  const std::vector<std::string>& names = NativeVideoBufferPool::registered();
  // Leaves room for the interop names, then VAAPI and at least one more, and keeps the indexing
  // below in range.
  ASSERT_GE(names.size(), kRofaPoolTypeCount + 2);
  for (size_t i = 0; i < kRofaPoolTypeCount; ++i) EXPECT_EQ(names[i], std::string("ROFA.") + kRofaPoolTypes[i]);
  EXPECT_EQ(names[kRofaPoolTypeCount], "VAAPI");
}

// 8x8 BC1 blocks: four blocks of eight bytes.
CompressedBuffers bc1Record() {
  CompressedBuffers r;
  r.width = 8;
  r.height = 8;
  r.format[0] = PixelFormat::bc1;
  // BC1 packs 4x4 pixels into 8 bytes, so 8x8 pixels take 2 x 2 blocks, or 32 bytes.
  std::vector<uint8_t> blocks(32, 0x5A);
  r.buffer[0] = std::make_shared<MemBuffer>(int64_t(blocks.size()), blocks.data());
  return r;
}

// Picks the first desktop flavour this machine offers. On null, why holds the reason, which the
// child test gives when it skips.
std::unique_ptr<GLTestContext> desktopContext(std::string* why) {
  for (const std::string& f : glTestFlavours()) {
    if (f == "egl-core" || f == "wgl") return makeGLTestContext(f, why);
  }
  *why = "no desktop GL flavour here";
  return nullptr;
}

TEST(RofaApi, MapGLOfACompressedBuffer) {
  // The DISABLED_ prefix keeps the child test out of an ordinary run, and here it is started by
  // its full name in a process of its own.
  const ChildResult r = runTestInChild("RofaChild.DISABLED_MapCompressed", {{"ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1"}});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // A skip inside the child is passed on, so a machine without desktop GL does not show up as a
  // pass.
  if (childSkipped(r)) GTEST_SKIP() << r.output;
}
TEST(RofaChild, DISABLED_MapCompressed) {
  std::string why;
  std::unique_ptr<GLTestContext> context = desktopContext(&why);
  if (!context) GTEST_SKIP() << why;
  // The map creates a texture, which needs a context current on this thread.
  ASSERT_TRUE(context->makeCurrent());
  const RofaApi* api = rofa_get_api(nullptr);
  RofaPool* pool = api->createPool("Compressed");
  CompressedBuffers record = bc1Record();
  RofaBuffer* buffer = api->getBuffer(pool, &record, nullptr, nullptr);
  ASSERT_TRUE(buffer);
  int target = 0, textures[4] = {0, 0, 0, 0};
  float matrix[16] = {};
  // Here -1 does not mean failure. The target and the texture name below were 0 before the call,
  // so their new values show that the map took place.
  EXPECT_EQ(api->mapGL(buffer, 8, 8, &target, textures, matrix), -1);  // bc1 has no code
  EXPECT_EQ(target, kTexture2D);
  EXPECT_NE(textures[0], 0);
  EXPECT_EQ(textures[1], 0);
  EXPECT_EQ(matrix[0], 1.0f);
  api->unmapGL(buffer);
  api->releaseBuffer(&buffer);
  api->releasePool(&pool);
}

TEST(RofaPools, InteropFlagRedirectsToTheTable) {
  // ZEL_ROFA must be in the environment before the process starts, so only a new process can turn
  // the flag on this way.
  const ChildResult r = runTestInChild("RofaChild.DISABLED_InteropFlag",
                                       {{"ZEL_ROFA", "1"}, {"ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1"}});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}
TEST(RofaChild, DISABLED_InteropFlag) {
  // The test context comes first: the first EGL query fixes the process's EGL.
  std::string why;
  std::unique_ptr<GLTestContext> context = desktopContext(&why);
  // With the flag on, this name leads to "ROFA.Compressed", whose pool works through the C table.
  std::shared_ptr<NativeVideoBufferPool> pool = NativeVideoBufferPool::create("Compressed");
  ASSERT_TRUE(pool);
  EXPECT_FALSE(NativeVideoBufferPool::create("D3D12"));  // no interop pool of that type

  CompressedBuffers record = bc1Record();
  int released = 0;
  // The callback must survive the way through the C table and run once, when the wrapping buffer
  // is dropped, not before.
  std::shared_ptr<NativeVideoBuffer> buffer = pool->getBuffer(&record, [&released] { ++released; });
  ASSERT_TRUE(buffer);
  EXPECT_TRUE(buffer->refCounted());
  EXPECT_FALSE(buffer->present());
  EXPECT_EQ(buffer->type(), NativeVideoBuffer::Native);
  MapParameter p;
  for (NativeVideoBuffer::Type t : {NativeVideoBuffer::HostMemory, NativeVideoBuffer::D3D11, NativeVideoBuffer::D3D12,
                                    NativeVideoBuffer::Native}) {
    // The table offers a GL map only, so the wrapper answers null for each of these targets.
    EXPECT_EQ(buffer->map(t, &p), nullptr) << int(t);
  }
  // Without a desktop context only the GL part is left out; the checks of the release function
  // below still run.
  if (context && context->makeCurrent()) {
    MapParameter gp;
    gp.width[0] = 8;
    gp.height[0] = 8;
    auto* result = static_cast<GLMapResult*>(buffer->map(NativeVideoBuffer::GL, &gp));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->target, unsigned(kTexture2D));
    EXPECT_NE(result->textures[0], 0u);
    EXPECT_EQ(gp.format, -1);  // code -1 leaves the format
    buffer->unmap(NativeVideoBuffer::GL);
    // A later failing map does not answer with the earlier textures.
    context->releaseCurrent();
    EXPECT_EQ(buffer->map(NativeVideoBuffer::GL, &gp), nullptr);
  }
  buffer.reset();
  EXPECT_EQ(released, 1);

  // Nothing inside: no buffer, and the release function is dropped, never called.
  std::shared_ptr<NativeVideoBufferPool> vdpau = NativeVideoBufferPool::create("VDPAU");
  // The name is registered, so a pool object exists although the table has no pool behind it. Its
  // calls must answer null.
  ASSERT_TRUE(vdpau);
  EXPECT_EQ(vdpau->nativeResource("display"), nullptr);
  EXPECT_FALSE(vdpau->getBuffer(&record, [&released] { ++released; }));
  EXPECT_FALSE(pool->getBuffer(nullptr, [&released] { ++released; }));
  // Still 1 from the first buffer: neither refused request may call its release function.
  EXPECT_EQ(released, 1);
}

}  // namespace
}  // namespace zel::test
