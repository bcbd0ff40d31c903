// The "Compressed" pool's GL upload on the platform's desktop GL (Mesa): the textures read back decoded by
// the driver match a CPU decode of the blocks. Each case runs in a child: the first EGL query fixes the
// process's EGL, and the storage setting is read once per process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/mem_buffer.h"
#include "hwbuffer/compressed_gl_interop.h"
#include "opengl/context.h"
#include "opengl/gl_api.h"
#include "support/child_process.h"
#include "support/gl_test_context.h"
#include "zel/compressed_buffers.h"
#include "zel/native_video_buffer.h"

namespace zel::test {
namespace {

using namespace abi;
using XRB::opengl::Context;
using XRB::opengl::gl;

constexpr int kWidth = 8;
constexpr int kHeight = 8;
constexpr unsigned kTexture2D = 0x0DE1;

using Bytes = std::vector<uint8_t>;

uint16_t rgb565(int r, int g, int b) { return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)); }
void expand565(uint16_t c, uint8_t* rgb) {
  const int r = c >> 11, g = (c >> 5) & 63, b = c & 31;
  rgb[0] = static_cast<uint8_t>(r << 3 | r >> 2);
  rgb[1] = static_cast<uint8_t>(g << 2 | g >> 4);
  rgb[2] = static_cast<uint8_t>(b << 3 | b >> 2);
}

// A colour block of two endpoints (c0 > c1: four-colour mode) whose pixels pick endpoint 0 or 1 by pattern.
void colourBlock(uint8_t* b, uint16_t c0, uint16_t c1, uint16_t pattern) {
  b[0] = static_cast<uint8_t>(c0);
  b[1] = static_cast<uint8_t>(c0 >> 8);
  b[2] = static_cast<uint8_t>(c1);
  b[3] = static_cast<uint8_t>(c1 >> 8);
  uint32_t indices = 0;
  for (int i = 0; i < 16; ++i) indices |= static_cast<uint32_t>((pattern >> i) & 1) << (2 * i);
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(indices >> (8 * i));
}

// A single-channel block (BC4, or the alpha of BC3) of two values picked by pattern.
void channelBlock(uint8_t* b, uint8_t v0, uint8_t v1, uint16_t pattern) {
  b[0] = v0;
  b[1] = v1;
  uint64_t indices = 0;
  for (int i = 0; i < 16; ++i) indices |= static_cast<uint64_t>((pattern >> i) & 1) << (3 * i);
  for (int i = 0; i < 6; ++i) b[2 + i] = static_cast<uint8_t>(indices >> (8 * i));
}

// Blocks and the RGBA pixels they stand for, made together.
struct Picture {
  int width = kWidth, height = kHeight;
  Bytes blocks;
  Bytes rgba;
};

void setPixel(Picture& p, int block, int i, const uint8_t rgba[4]) {
  const int x = (block % (p.width / 4)) * 4 + i % 4, y = (block / (p.width / 4)) * 4 + i / 4;
  std::memcpy(&p.rgba[(y * p.width + x) * 4], rgba, 4);
}

Picture makePicture(PixelFormat format, int seed, int width = kWidth, int height = kHeight) {
  Picture p;
  p.width = width;
  p.height = height;
  p.rgba.resize(size_t(width) * height * 4);
  const int blocks = (width / 4) * (height / 4);
  const size_t bytes = format == PixelFormat::bc1 || format == PixelFormat::bc4 ? 8 : 16;
  p.blocks.resize(blocks * bytes);
  for (int k = 0; k < blocks; ++k) {
    uint8_t* b = &p.blocks[k * bytes];
    const uint16_t pattern = static_cast<uint16_t>(0x5A3C * (k + 1) + seed * 977);
    const uint16_t c0 = rgb565(250 - 40 * k, 30 * seed + 20, 60 * k + 10);
    const uint16_t c1 = rgb565(10 + 20 * k, 5, 40 + 10 * seed);
    const uint8_t a0 = static_cast<uint8_t>(200 + k), a1 = static_cast<uint8_t>(40 + 30 * seed);
    uint8_t e[2][3];
    expand565(c0, e[0]);
    expand565(c1, e[1]);
    for (int i = 0; i < 16; ++i) {
      const int pick = (pattern >> i) & 1;
      uint8_t px[4] = {e[pick][0], e[pick][1], e[pick][2], 255};
      if (format == PixelFormat::bc3) px[3] = pick ? a1 : a0;
      if (format == PixelFormat::bc4) {
        px[0] = pick ? a1 : a0;
        px[1] = px[2] = 0;
      }
      setPixel(p, k, i, px);
    }
    if (format == PixelFormat::bc1) colourBlock(b, c0, c1, pattern);
    if (format == PixelFormat::bc4) channelBlock(b, a0, a1, pattern);
    if (format == PixelFormat::bc3) {
      channelBlock(b, a0, a1, pattern);
      colourBlock(b + 8, c0, c1, pattern);
    }
  }
  return p;
}

using GetTexImage = void (*)(unsigned target, int level, unsigned format, unsigned type, void* pixels);

Bytes readBack(GetTexImage getTexImage, unsigned texture, int width = kWidth, int height = kHeight) {
  Bytes pixels(size_t(width) * height * 4, 0);
  gl().BindTexture(kTexture2D, texture);
  getTexImage(kTexture2D, 0, 0x1908 /* GL_RGBA */, 0x1401 /* GL_UNSIGNED_BYTE */, pixels.data());
  gl().BindTexture(kTexture2D, 0);
  return pixels;
}

void expectPixels(const Bytes& got, const Bytes& want, const char* what) {
  ASSERT_EQ(got.size(), want.size());
  int bad = 0;
  for (size_t i = 0; i < got.size() && bad < 5; ++i)
    if (std::abs(got[i] - want[i]) > 2) {
      ADD_FAILURE() << what << ": byte " << i << " is " << int(got[i]) << ", want " << int(want[i]);
      ++bad;
    }
}

// An offset in front of the first texture, as a decoder sharing a packet's bytes has.
CompressedBuffers recordOf(const Picture& colour, PixelFormat colourFormat, const Picture* alpha) {
  CompressedBuffers r;
  r.width = colour.width;
  r.height = colour.height;
  r.format[0] = static_cast<int32_t>(colourFormat);
  r.offset[0] = 12;
  Bytes padded(12 + colour.blocks.size(), 0xEE);
  std::memcpy(padded.data() + 12, colour.blocks.data(), colour.blocks.size());
  r.buffer[0] = std::make_shared<MemBuffer>(static_cast<int64_t>(padded.size()), padded.data());
  if (alpha) {
    r.format[1] = static_cast<int32_t>(PixelFormat::bc4);
    r.buffer[1] = std::make_shared<MemBuffer>(static_cast<int64_t>(alpha->blocks.size()), alpha->blocks.data());
  }
  return r;
}

const char* desktopFlavour() {
  for (const std::string& f : glTestFlavours())
    if (f == "egl-core" || f == "wgl") return f == "wgl" ? "wgl" : "egl-core";
  return nullptr;
}

TEST(CompressedGL, UploadsMatchACpuDecode) {
  struct Case {
    const char* flavour;
    const char* storage;  // GL_IMMUTABLE_TEX, "" for unset
  };
  std::vector<Case> cases;
  if (const char* desktop = desktopFlavour())
    for (const char* storage : {"", "0", "1"}) cases.push_back({desktop, storage});
  for (const std::string& f : glTestFlavours())
    if (f == "egl-gles") cases.push_back({"egl-gles", "0"});
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.flavour) + " GL_IMMUTABLE_TEX=" + c.storage);
    std::vector<EnvSetting> env = {{"ZEL_TEST_GL_FLAVOUR", c.flavour},
                                   {"ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1"}};
    if (*c.storage) env.push_back({"GL_IMMUTABLE_TEX", c.storage});
    const ChildResult r = runTestInChild("CompressedGLChild.DISABLED_Upload", env);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    if (childSkipped(r)) skipped += std::string(" ") + c.flavour + "/" + c.storage;
  }
  if (cases.empty()) GTEST_SKIP() << "no GL flavour here";
  if (!skipped.empty()) GTEST_SKIP() << "children skipped:" << skipped;
}

TEST(CompressedGLChild, DISABLED_Upload) {
  const std::string flavour = std::getenv("ZEL_TEST_GL_FLAVOUR");
  std::string why;
  std::unique_ptr<GLTestContext> native = makeGLTestContext(flavour, &why);
  if (!native) GTEST_SKIP() << why;
  ASSERT_TRUE(native->makeCurrent());
  Context* context = Context::current();
  ASSERT_TRUE(context);
  if (!context->hasExtension({"GL_EXT_texture_compression_s3tc"}) ||
      !context->hasExtension({"GL_ARB_texture_compression_rgtc", "GL_EXT_texture_compression_rgtc"}))
    GTEST_SKIP() << "no S3TC or RGTC here";

  std::shared_ptr<NativeVideoBufferPool> pool = NativeVideoBufferPool::create("Compressed");
  ASSERT_TRUE(pool);
  const Picture dxt1 = makePicture(PixelFormat::bc1, 1);
  const Picture other = makePicture(PixelFormat::bc1, 2);
  const Picture dxt5 = makePicture(PixelFormat::bc3, 3);
  const Picture rgtc = makePicture(PixelFormat::bc4, 4);
  CompressedBuffers r1 = recordOf(dxt1, PixelFormat::bc1, nullptr);
  CompressedBuffers r2 = recordOf(other, PixelFormat::bc1, nullptr);
  std::shared_ptr<NativeVideoBuffer> first = pool->getBuffer(&r1, nullptr);
  std::shared_ptr<NativeVideoBuffer> second = pool->getBuffer(&r2, nullptr);

  MapParameter p;
  auto* mapped = static_cast<GLMapResult*>(first->map(NativeVideoBuffer::GL, &p));
  ASSERT_TRUE(mapped);
  EXPECT_EQ(p.format, static_cast<int32_t>(PixelFormat::bc1));
  EXPECT_EQ(mapped->target, kTexture2D);
  ASSERT_NE(mapped->textures[0], 0u);
  EXPECT_EQ(mapped->textures[1], 0u);
  if (context->isGLES()) {
    // GLES has no pre-allocation with glTexImage2D: the setting drops to allocation by the first upload.
    EXPECT_EQ(CompressedGLInterop::immutableStorage(), -1);
    EXPECT_EQ(gl().GetError(), 0u);
    return;  // no glGetTexImage to read back with
  }
  auto getTexImage = reinterpret_cast<GetTexImage>(native->lookup("glGetTexImage"));
  ASSERT_TRUE(getTexImage);
  const unsigned texture = mapped->textures[0];
  expectPixels(readBack(getTexImage, texture), dxt1.rgba, "bc1");

  // The pool's textures are shared by its buffers: each map shows its own blocks.
  auto* again = static_cast<GLMapResult*>(second->map(NativeVideoBuffer::GL, &p));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->textures[0], texture);
  expectPixels(readBack(getTexImage, texture), other.rgba, "second bc1 buffer");
  ASSERT_TRUE(first->map(NativeVideoBuffer::GL, &p));
  expectPixels(readBack(getTexImage, texture), dxt1.rgba, "first bc1 buffer again");

  // A larger picture in the same context: the textures grow with it (the upload into the first
  // picture's storage failed, and the map answered with the old blocks). A smaller one shrinks them again.
  for (const int size : {16, 8}) {
    const Picture sized = makePicture(PixelFormat::bc1, 5 + size, size, size);
    CompressedBuffers rs = recordOf(sized, PixelFormat::bc1, nullptr);
    std::shared_ptr<NativeVideoBuffer> b = pool->getBuffer(&rs, nullptr);
    auto* grown = static_cast<GLMapResult*>(b->map(NativeVideoBuffer::GL, &p));
    ASSERT_TRUE(grown) << size;
    EXPECT_EQ(p.width[0], size);
    expectPixels(readBack(getTexImage, grown->textures[0], size, size), sized.rgba, "resized bc1 buffer");
    EXPECT_EQ(gl().GetError(), 0u);
  }

  // Colour and alpha in a pool of their own (the textures' size and formats are fixed per context).
  std::shared_ptr<NativeVideoBufferPool> pairs = NativeVideoBufferPool::create("Compressed");
  CompressedBuffers r3 = recordOf(dxt5, PixelFormat::bc3, &rgtc);
  std::shared_ptr<NativeVideoBuffer> pair = pairs->getBuffer(&r3, nullptr);
  auto* two = static_cast<GLMapResult*>(pair->map(NativeVideoBuffer::GL, &p));
  ASSERT_TRUE(two);
  EXPECT_EQ(p.format, static_cast<int32_t>(PixelFormat::bc34cocgsy));
  ASSERT_NE(two->textures[0], 0u);
  ASSERT_NE(two->textures[1], 0u);
  expectPixels(readBack(getTexImage, two->textures[0]), dxt5.rgba, "bc3");
  expectPixels(readBack(getTexImage, two->textures[1]), rgtc.rgba, "bc4");
  EXPECT_EQ(gl().GetError(), 0u);

  // The host mapping finds the blocks where the upload took them from.
  auto* host = static_cast<HostMapResult*>(pair->map(NativeVideoBuffer::HostMemory, &p));
  ASSERT_TRUE(host);
  EXPECT_EQ(std::memcmp(host->planes[0], dxt5.blocks.data(), dxt5.blocks.size()), 0);

  first.reset();
  second.reset();
  pair.reset();
  pool.reset();
  pairs.reset();
  Context::destroyCurrent();
  native->releaseCurrent();
}

TEST(CompressedGLChild, DISABLED_HostOnly) {
  CompressedBuffers r = recordOf(makePicture(PixelFormat::bc1, 1), PixelFormat::bc1, nullptr);
  std::shared_ptr<NativeVideoBuffer> b = NativeVideoBufferPool::create("Compressed")->getBuffer(&r, nullptr);
  MapParameter p;
  EXPECT_EQ(b->map(NativeVideoBuffer::GL, &p), nullptr);
  EXPECT_NE(b->map(NativeVideoBuffer::HostMemory, &p), nullptr);
}

TEST(CompressedGL, RofaHostKeepsConsumersOnHostMemory) {
  const ChildResult r = runTestInChild("CompressedGLChild.DISABLED_HostOnly", {{"ROFA_HOST", "1"}});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  if (childSkipped(r)) GTEST_SKIP() << r.output;
}

}  // namespace
}  // namespace zel::test
