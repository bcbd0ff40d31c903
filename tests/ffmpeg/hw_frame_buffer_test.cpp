// Hardware pictures as pool buffers: the record each hardware format hands its pool, and the release
// action that owns the picture's AVFrame clone (freed exactly once, however often the pool copies or calls
// it). Crafted AVFrames of the loaded FFmpeg; Linux only (real FFmpeg).
#if __has_include(<libavformat/avformat.h>)
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/avrt.h"
#include "ffmpeg/plugin/hw_frame_buffer.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"
#include "zel/d3d_resources.h"
#include "zel/native_video_buffer.h"

namespace ffmpeg::test {
namespace {

using zel::abi::NativeVideoBuffer;
using zel::abi::NativeVideoBufferPool;

class RecordedBuffer final : public NativeVideoBuffer {
 public:
  explicit RecordedBuffer(std::function<void()> release) : release_(std::move(release)) {}
  ~RecordedBuffer() override {
    if (release_) release_();
  }
  void* map(Type, zel::abi::MapParameter*) override { return nullptr; }

 private:
  std::function<void()> release_;
};

// Keeps the resource pointer it was given and the bytes behind it; copies the release action around and
// calls one copy early, as a pool may.
class RecordingPool final : public NativeVideoBufferPool {
 public:
  explicit RecordingPool(size_t recordBytes) : recordBytes_(recordBytes) {}
  std::shared_ptr<NativeVideoBuffer> getBuffer(void* resource, std::function<void()> release) override {
    pointer = resource;
    if (recordBytes_) bytes.assign(static_cast<uint8_t*>(resource), static_cast<uint8_t*>(resource) + recordBytes_);
    std::function<void()> copy = release;
    copies.push_back(copy);
    if (callEarly) copy();
    return std::make_shared<RecordedBuffer>(std::move(release));
  }
  void* pointer = nullptr;
  std::vector<uint8_t> bytes;
  std::vector<std::function<void()>> copies;
  bool callEarly = false;

 private:
  size_t recordBytes_;
};

std::atomic<int> gFreed{0};
void countFree(void*, uint8_t* data) {
  ++gFreed;
  delete[] data;
}

// A hardware frame of format with the given planes, its buf[0] counted when freed.
avrt::AVFrame* craftedFrame(const char* format, uint8_t* const (&planes)[4], const int (&lines)[4]) {
  avrt::AVFrame* f = avrt::av_frame_alloc();
  AVGET(f, format) = avrt::av_get_pix_fmt(format);
  AVGET(f, width) = 64;
  AVGET(f, height) = 32;
  uint8_t* (&data)[8] = AVGET(f, data);
  int(&linesize)[8] = AVGET(f, linesize);
  for (int i = 0; i < 4; ++i) {
    data[i] = planes[i];
    linesize[i] = lines[i];
  }
  AVGET(f, buf)[0] = avrt::av_buffer_create(new uint8_t[1], 1, countFree, nullptr, 0);
  return f;
}

uint8_t* fake(uintptr_t v) { return reinterpret_cast<uint8_t*>(v); }

TEST(HardwareFrameRecords, EachFormatHandsItsRecordAndReleasesOnce) {
  ZEL_REQUIRE_FFMPEG();
  enum Kind { D3D11, Cuda, Surface };
  struct Case {
    const char* format;
    Kind kind;
    bool callEarly;  // the pool runs a copy of the release action while the buffer lives
  };
  const Case cases[] = {{"d3d11", D3D11, false}, {"d3d11va_vld", D3D11, true}, {"cuda", Cuda, false},
                        {"cuda", Cuda, true},    {"vaapi", Surface, false},    {"vulkan", Surface, true},
                        {"vdpau", Surface, false}};
  uint8_t* const planes[4] = {fake(0x1000), fake(3), fake(0x3000), fake(0x4444)};
  const int lines[4] = {256, 128, 128, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + (c.callEarly ? " (released early)" : ""));
    if (avrt::av_get_pix_fmt(c.format) == -1) continue;
    gFreed = 0;
    const size_t bytes = c.kind == D3D11 ? sizeof(zel::abi::DX11Resource) : c.kind == Cuda ? sizeof(CudaPicture) : 0;
    auto pool = std::make_shared<RecordingPool>(bytes);
    pool->callEarly = c.callEarly;
    avrt::AVFrame* frame = craftedFrame(c.format, planes, lines);
    auto buffer = wrapHardwareFrame(*pool, frame, zel::abi::VideoFormat(zel::abi::PixelFormat::nv12));
    avrt::av_frame_free(&frame);
    ASSERT_TRUE(buffer);
    switch (c.kind) {
      case D3D11: {
        zel::abi::DX11Resource r;
        std::memcpy(&r, pool->bytes.data(), sizeof r);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(r.resource), 0x1000u);
        EXPECT_EQ(r.subresource, 3);
        EXPECT_EQ(r.planeCount, 0);
        break;
      }
      case Cuda: {
        CudaPicture p;
        std::memcpy(&p, pool->bytes.data(), sizeof p);
        EXPECT_EQ(p.cuptr[0], 0x1000u);
        EXPECT_EQ(p.cuptr[1], 3u);
        EXPECT_EQ(p.cuptr[2], 0x3000u);
        EXPECT_EQ(p.stride[0], 256);
        EXPECT_EQ(p.stride[2], 128);
        EXPECT_EQ(p.format, static_cast<int32_t>(zel::abi::PixelFormat::nv12));
        break;
      }
      case Surface: EXPECT_EQ(reinterpret_cast<uintptr_t>(pool->pointer), 0x4444u); break;
    }
    // The clone holds the picture until the pool lets go (or calls the action), and is freed once.
    EXPECT_EQ(gFreed.load(), c.callEarly ? 1 : 0);
    buffer.reset();
    EXPECT_EQ(gFreed.load(), 1);
    pool->copies.clear();
    EXPECT_EQ(gFreed.load(), 1);
  }
}

TEST(HardwareFrameRecords, FormatsWithoutARecordAreCopiedBack) {
  ZEL_REQUIRE_FFMPEG();
  for (const char* f : {"drm_prime", "qsv"}) EXPECT_FALSE(hasHardwareRecord(avrt::av_get_pix_fmt(f))) << f;
  for (const char* f : {"d3d11", "cuda", "vaapi", "vulkan"}) EXPECT_TRUE(hasHardwareRecord(avrt::av_get_pix_fmt(f))) << f;
}

}  // namespace
}  // namespace ffmpeg::test
#endif
