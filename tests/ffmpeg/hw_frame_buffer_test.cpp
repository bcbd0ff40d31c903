// Hardware pictures as pool buffers: the record each hardware format hands its pool, and the release
// action that owns the picture's AVFrame clone (freed exactly once, however often the pool copies or calls
// it). Crafted AVFrames of the loaded FFmpeg; Linux only (real FFmpeg).
#if __has_include(<libavformat/avformat.h>)
#include <gtest/gtest.h>
extern "C" {
#include <libavutil/hwcontext_drm.h>
}

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/avrt.h"
#include "ffmpeg/plugin/hw_drm_frame.h"
#include "ffmpeg/plugin/hw_frame_buffer.h"
#include "ffmpeg/plugin/hw_surface_records.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"
#include "tests/support/log_capture.h"
#include "zel/d3d12_native_resource.h"
#include "zel/d3d_resources.h"
#include "zel/drm_frame.h"
#include "zel/native_video_buffer.h"

namespace ffmpeg::test {
namespace {

using zel::abi::NativeVideoBuffer;
using zel::abi::NativeVideoBufferPool;

// Stands in for a pool's buffer: it has no pixels to map, and its destruction runs the release
// action. In the tests, buffer.reset() is therefore the moment the pool lets go of the picture.
class RecordedBuffer final : public NativeVideoBuffer {
 public:
  explicit RecordedBuffer(std::function<void()> release) : release_(std::move(release)) {}
  ~RecordedBuffer() override {
    // The check matters because calling an empty std::function throws, and a throw from a
    // destructor ends the program.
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
  // recordBytes is how much getBuffer copies from behind the resource pointer. It must be 0 when
  // the resource is a made-up address, which can't be read, or a record with containers, which
  // can't be copied as raw bytes.
  explicit RecordingPool(size_t recordBytes) : recordBytes_(recordBytes) {}
  // Notes the pointer and counts the call first, so refused calls are counted too. A refusal by
  // onResource then returns null before any copy of the release action is kept. Otherwise one copy
  // stays in copies, one may run at once, and the original moves into the buffer.
  std::shared_ptr<NativeVideoBuffer> getBuffer(void* resource, std::function<void()> release) override {
    pointer = resource;
    ++calls;
    if (onResource && !onResource(resource)) return nullptr;
    // The bytes are taken during the call, because the tests look at them after wrapHardwareFrame
    // has returned and nothing here keeps the record itself alive that long.
    if (recordBytes_) bytes.assign(static_cast<uint8_t*>(resource), static_cast<uint8_t*>(resource) + recordBytes_);
    std::function<void()> copy = release;
    copies.push_back(copy);
    // After this early call the buffer still has its own copy and runs it when destroyed, so the
    // action is called twice. One free in total is possible only if all copies share the knowledge
    // that the picture is gone.
    if (callEarly) copy();
    return std::make_shared<RecordedBuffer>(std::move(release));
  }
  // Kept as an address to compare, not to read: what it points to need not outlive the getBuffer
  // call.
  void* pointer = nullptr;
  std::vector<uint8_t> bytes;
  // These copies outlive the buffer until the test clears them, which shows whether destroying
  // leftover copies frees the picture again.
  std::vector<std::function<void()>> copies;
  bool callEarly = false;
  int calls = 0;
  // Sees each resource while getBuffer runs; false refuses it (no buffer).
  std::function<bool(void*)> onResource;

 private:
  size_t recordBytes_;
};

// Counts the pictures freed. It is shared by all tests here, so each one sets it to 0 before it
// crafts a frame.
std::atomic<int> gFreed{0};
// The free callback given to av_buffer_create. It runs when the last reference to the buffer goes,
// so a clone still alive anywhere keeps the count at 0.
void countFree(void*, uint8_t* data) {
  ++gFreed;
  delete[] data;
}

// A hardware frame of format with the given planes, its buf[0] counted when freed.
avrt::AVFrame* craftedFrame(const char* format, uint8_t* const (&planes)[4], const int (&lines)[4]) {
  // The frame belongs to the caller. Its planes may be invented addresses, since only the pointers
  // and line sizes are stored here.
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
  // One real byte makes the frame reference counted, so cloning it adds a reference. Without
  // buf[0], FFmpeg would allocate new buffers and copy the pixels, reading through the invented
  // plane pointers.
  AVGET(f, buf)[0] = avrt::av_buffer_create(new uint8_t[1], 1, countFree, nullptr, 0);
  return f;
}

// Turns a number into a pointer that a test can recognise later. The result may be compared but
// not dereferenced.
uint8_t* fake(uintptr_t v) { return reinterpret_cast<uint8_t*>(v); }

// Wraps one crafted frame per format and checks what reached the pool, then counts frees at three
// points: while the buffer lives, after it is dropped, and after the leftover copies of the action
// are destroyed.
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
  // Each plane has its own value, so a record shows which plane it was filled from. The D3D11
  // cases expect the texture from plane 0 and the index 3 from plane 1, the surface formats expect
  // 0x4444 from plane 3, and CUDA takes the first three as addresses.
  uint8_t* const planes[4] = {fake(0x1000), fake(3), fake(0x3000), fake(0x4444)};
  const int lines[4] = {256, 128, 128, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + (c.callEarly ? " (released early)" : ""));
    // A format name the loaded FFmpeg doesn't know is passed over without failing the test.
    if (avrt::av_get_pix_fmt(c.format) == -1) continue;
    gFreed = 0;
    // Surface formats hand over the bare handle 0x4444, so their size is 0 and the pool reads
    // nothing behind it.
    const size_t bytes = c.kind == D3D11 ? sizeof(zel::abi::DX11Resource) : c.kind == Cuda ? sizeof(CudaPicture) : 0;
    auto pool = std::make_shared<RecordingPool>(bytes);
    pool->callEarly = c.callEarly;
    avrt::AVFrame* frame = craftedFrame(c.format, planes, lines);
    auto buffer = wrapHardwareFrame(*pool, frame, zel::abi::VideoFormat(zel::abi::PixelFormat::nv12), "pool");
    // Drops the test's own reference. From here only the clone behind the release action holds the
    // picture, so a count of 0 below proves that the clone exists.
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
    // Runs the action from the buffer's destructor. In the early cases this is the second call,
    // and the count must stay at 1.
    buffer.reset();
    EXPECT_EQ(gFreed.load(), 1);
    pool->copies.clear();
    EXPECT_EQ(gFreed.load(), 1);
  }
}

// Packs the first character into the lowest byte: 'N', 'V', '1', '2' gives 0x3231564E. The
// arguments must be plain ASCII, as a negative char would set the higher bytes through sign
// extension.
constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 8 | static_cast<uint32_t>(c) << 16 |
         static_cast<uint32_t>(d) << 24;
}

// A DRM-PRIME frame over desc (kept by the caller), its buf[0] counted.
avrt::AVFrame* drmFrame(AVDRMFrameDescriptor* desc) {
  // A DRM-PRIME frame carries its descriptor's address in plane 0. The buffer counted in buf[0]
  // doesn't own the descriptor, so desc must outlive every use of the frame.
  uint8_t* const planes[4] = {reinterpret_cast<uint8_t*>(desc), nullptr, nullptr, nullptr};
  const int lines[4] = {};
  return craftedFrame("drm_prime", planes, lines);
}

TEST(HardwareFrameRecords, DrmPrimeDescriptorBecomesTheFrameRecord) {
  ZEL_REQUIRE_FFMPEG();
  AVDRMFrameDescriptor desc{};
  desc.nb_objects = 2;
  // The values are file descriptor, size and format modifier. The descriptors 11 and 12 are just
  // numbers to compare and aren't opened.
  desc.objects[0] = {11, 4096, 0x0100000000000002ull};
  desc.objects[1] = {12, 2048, 0};
  desc.nb_layers = 2;
  desc.layers[0].format = fourcc('R', '8', ' ', ' ');
  desc.layers[0].nb_planes = 1;
  // A plane is object index, offset and pitch. The values differ between planes, so a mixed-up
  // index or field shows in the checks below.
  desc.layers[0].planes[0] = {0, 0, 64};
  desc.layers[1].format = fourcc('G', 'R', '8', '8');
  desc.layers[1].nb_planes = 2;
  desc.layers[1].planes[0] = {1, 128, 32};
  desc.layers[1].planes[1] = {1, 1024, 32};
  gFreed = 0;
  auto pool = std::make_shared<RecordingPool>(0);
  zel::abi::drm::Frame seen;
  // The record holds containers, so it is copied as an object while the call runs. That is why the
  // pool above is made with 0 record bytes.
  pool->onResource = [&](void* r) {
    seen = *static_cast<const zel::abi::drm::Frame*>(r);
    return true;
  };
  avrt::AVFrame* frame = drmFrame(&desc);
  auto buffer = wrapHardwareFrame(*pool, frame, zel::abi::VideoFormat(zel::abi::PixelFormat::nv12), "DRM");
  avrt::av_frame_free(&frame);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(seen.reserved, 0);
  EXPECT_EQ(seen.width, 64);
  EXPECT_EQ(seen.height, 32);
  EXPECT_EQ(seen.format.format(), zel::abi::PixelFormat::nv12);
  ASSERT_EQ(seen.objects.size(), 2u);
  EXPECT_EQ(seen.objects[0].fd, 11);
  EXPECT_EQ(seen.objects[0].size, 4096u);
  EXPECT_EQ(seen.objects[0].formatModifier, 0x0100000000000002ull);
  EXPECT_EQ(seen.objects[1].fd, 12);
  ASSERT_EQ(seen.layers.size(), 2u);
  EXPECT_EQ(seen.layers[0].fourcc, fourcc('R', '8', ' ', ' '));
  ASSERT_EQ(seen.layers[1].planes.size(), 2u);
  EXPECT_EQ(seen.layers[1].planes[1].objectIndex, 1);
  EXPECT_EQ(seen.layers[1].planes[1].offset, 1024);
  EXPECT_EQ(seen.layers[1].planes[1].pitch, 32);
  EXPECT_EQ(gFreed.load(), 0);
  buffer.reset();
  EXPECT_EQ(gFreed.load(), 1);
}

TEST(HardwareFrameRecords, DrmPrimeWithoutLayersGivesNoBufferAndKeepsNoClone) {
  ZEL_REQUIRE_FFMPEG();
  struct Case {
    int layers, objects;
  };
  // No layers (the neighbours: one layer wraps; counts past FFmpeg's four are read as four).
  for (const Case c : {Case{0, 1}, Case{0, 0}, Case{-3, 1}, Case{1, 1}, Case{9, 9}}) {
    SCOPED_TRACE(std::to_string(c.layers) + " layers, " + std::to_string(c.objects) + " objects");
    AVDRMFrameDescriptor desc{};
    desc.nb_objects = c.objects;
    desc.nb_layers = c.layers;
    for (auto& l : desc.layers) l.nb_planes = 1;
    gFreed = 0;
    auto pool = std::make_shared<RecordingPool>(0);
    size_t layersSeen = 0;
    pool->onResource = [&](void* r) {
      layersSeen = static_cast<const zel::abi::drm::Frame*>(r)->layers.size();
      return true;
    };
    avrt::AVFrame* frame = drmFrame(&desc);
    auto buffer = wrapHardwareFrame(*pool, frame, zel::abi::VideoFormat(zel::abi::PixelFormat::nv12), "DRM");
    avrt::av_frame_free(&frame);
    // Without layers the pool must not be asked at all, and no clone may remain: freeing the
    // test's frame already brings the count to 1.
    if (c.layers <= 0) {
      EXPECT_FALSE(buffer);
      EXPECT_EQ(pool->calls, 0);
      EXPECT_EQ(gFreed.load(), 1);  // nothing holds the picture
    } else {
      ASSERT_TRUE(buffer);
      // The descriptor's layer array has four entries, so a count of 9 must be cut to 4 before the
      // layers are read; a count of 1 stays 1.
      EXPECT_EQ(layersSeen, static_cast<size_t>(std::min(c.layers, 4)));
      buffer.reset();
      EXPECT_EQ(gFreed.load(), 1);
    }
  }
}

TEST(HardwareFrameRecords, DrmSoftwareFormatIsGuessedFromTheFirstLayerAndLoggedOnce) {
  ZEL_REQUIRE_FFMPEG();
  const int drmPrime = avrt::av_get_pix_fmt("drm_prime");
  const int nv12 = avrt::av_get_pix_fmt("nv12"), p010 = avrt::av_get_pix_fmt("p010le");
  const int yuv = avrt::av_get_pix_fmt("yuv420p");
  struct Case {
    uint32_t code;
    int sw, expected;
  };
  // Codes with a known match give nv12 or p010. YUYV has none here, so the hardware format comes
  // back unchanged. The last case starts with a software format, which is returned as it is
  // whatever the layer says.
  const Case cases[] = {{fourcc('N', 'V', '1', '2'), drmPrime, nv12}, {fourcc('N', 'C', '1', '2'), drmPrime, nv12},
                        {fourcc('P', '0', '1', '0'), drmPrime, p010}, {fourcc('P', '0', '3', '0'), drmPrime, p010},
                        {fourcc('N', 'C', '3', '0'), drmPrime, p010}, {fourcc('Y', 'U', 'Y', 'V'), drmPrime, drmPrime},
                        {fourcc('N', 'V', '1', '2'), yuv, yuv}};
  for (const Case& c : cases) {
    // Reads the code's four bytes as text, which gives the letters in order on a little-endian
    // machine.
    SCOPED_TRACE(std::string(reinterpret_cast<const char*>(&c.code), 4) + " over " + std::to_string(c.sw));
    AVDRMFrameDescriptor desc{};
    desc.nb_layers = 1;
    desc.layers[0].format = c.code;
    avrt::AVFrame* frame = drmFrame(&desc);
    zel::test::LogCapture log;
    DrmFormatGuess guess;
    EXPECT_EQ(guess.softwareFormat(frame, c.sw), c.expected);
    // The repeated call must give the same answer from the same object without logging again, so
    // the counts below are 1 and not 2.
    EXPECT_EQ(guess.softwareFormat(frame, c.sw), c.expected);
    const bool hardware = c.sw == drmPrime;
    EXPECT_EQ(log.containing("is an hw format, wrong AVHWFramesContext.sw_format").size(), hardware ? 1u : 0u);
    EXPECT_EQ(log.containing("guessed sw_format: ").size(), hardware ? 1u : 0u);
    // When the given format was already a software one, nothing was guessed and remembered() stays
    // at -1.
    EXPECT_EQ(guess.remembered(), hardware ? c.expected : -1);
    // A new negotiation logs its first guess again.
    guess.reset();
    guess.softwareFormat(frame, c.sw);
    EXPECT_EQ(log.containing("guessed sw_format: ").size(), hardware ? 2u : 0u);
    avrt::av_frame_free(&frame);
  }
}

// The MFX runtime's surface as far as its memory id (mfxFrameSurface1.Data.MemId at byte 168).
struct QsvSurface {
  // Only the position of memId matters. 168 is a multiple of 8, so a 64-bit pointer follows the
  // head without padding, and the assertion below stops the build if that changes.
  uint8_t head[168] = {};
  void* memId = nullptr;
  uint8_t tail[8] = {};
};
static_assert(offsetof(QsvSurface, memId) == 168);

TEST(HardwareFrameRecords, QsvSurfaceGivesTheTextureOrItsHandle) {
  ZEL_REQUIRE_FFMPEG();
  if (avrt::av_get_pix_fmt("qsv") == -1) GTEST_SKIP() << "no qsv format";
  struct Case {
    const char* pool;
    intptr_t slice;
    bool refuseRecord;  // the pool takes no {texture, slice} record
    bool expectRecord;
    int32_t expectedSlice;
  };
  // With the D3D11 pool a {texture, slice} record comes first: slice 5 stays 5, and -1 becomes
  // subresource 0. If the pool refuses the record, the bare texture handle is offered next. The
  // other pools get the handle straight away.
  const Case cases[] = {{"D3D11", 5, false, true, 5},   {"D3D11", -1, false, true, 0},
                        {"D3D11", 2, true, false, 2},   {"VAAPI", 2, false, false, 0},
                        {"D3D9", -1, false, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pool) + " slice " + std::to_string(c.slice) + (c.refuseRecord ? " refused" : ""));
    // The memory id points to a pair of texture and slice, the slice being stored as a
    // pointer-sized integer.
    void* pair[2] = {reinterpret_cast<void*>(0x7000), reinterpret_cast<void*>(c.slice)};
    QsvSurface surface;
    surface.memId = pair;
    uint8_t* const planes[4] = {nullptr, nullptr, nullptr, reinterpret_cast<uint8_t*>(&surface)};
    const int lines[4] = {};
    gFreed = 0;
    auto pool = std::make_shared<RecordingPool>(0);
    std::vector<zel::abi::DX11Resource> records;
    std::vector<void*> handles;
    pool->onResource = [&](void* r) {
      // Tells the two kinds of resource apart: the bare handle equals 0x7000 and must not be read,
      // while any other address is that of a record.
      if (r != pair[0]) {
        records.push_back(*static_cast<zel::abi::DX11Resource*>(r));
        return !c.refuseRecord;
      }
      handles.push_back(r);
      return true;
    };
    avrt::AVFrame* frame = craftedFrame("qsv", planes, lines);
    auto buffer = wrapHardwareFrame(*pool, frame, zel::abi::VideoFormat(zel::abi::PixelFormat::nv12), c.pool);
    avrt::av_frame_free(&frame);
    ASSERT_TRUE(buffer);
    const bool d3d11 = std::string(c.pool) == "D3D11";
    ASSERT_EQ(records.size(), d3d11 ? 1u : 0u);
    if (d3d11) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(records[0].resource), 0x7000u);
      EXPECT_EQ(records[0].subresource, c.expectedSlice);
    }
    EXPECT_EQ(handles.size(), c.expectRecord ? 0u : 1u);
    // In the refused case a first getBuffer call has already thrown away its release action
    // uncalled. The picture must survive that, as the second call's buffer still needs it.
    EXPECT_EQ(gFreed.load(), 0);
    buffer.reset();
    EXPECT_EQ(gFreed.load(), 1);
  }
}

TEST(HardwareFrameRecords, QsvHandlesFollowTheAvutilVersion) {
  void* pair[2] = {reinterpret_cast<void*>(0x7000), reinterpret_cast<void*>(intptr_t{3})};
  QsvSurface surface;
  surface.memId = pair;
  // The version is packed as major, minor and micro, so this is 57.4.100. There the memory id is
  // passed on as it is and no pair is read; from 57.5.100 below, it is split into texture and
  // slice.
  const QsvSurfaceHandles older = qsvHandlesOf(&surface, (57u << 16) | (4u << 8) | 100u);
  EXPECT_EQ(older.memId, static_cast<void*>(pair));
  EXPECT_FALSE(older.handlePair);
  EXPECT_EQ(older.texture, nullptr);
  const QsvSurfaceHandles newer = qsvHandlesOf(&surface, (57u << 16) | (5u << 8) | 100u);
  EXPECT_TRUE(newer.handlePair);
  EXPECT_EQ(newer.texture, pair[0]);
  EXPECT_EQ(newer.slice, 3);
  // A surface without memory, or none at all, gives nothing to wrap.
  surface.memId = nullptr;
  // 0x3a1c64 is 58.28.100, for which the pair would be read, so a null memory id has to be caught
  // before it is followed.
  EXPECT_EQ(qsvHandlesOf(&surface, 0x3a1c64).memId, nullptr);
  EXPECT_EQ(qsvHandlesOf(nullptr, 0x3a1c64).memId, nullptr);
}

TEST(HardwareFrameRecords, D3D12FrameRecordFollowsTheSyncContextMove) {
  // AVD3D12VAFrame as releases 8.0 (sync context after the texture) and 8.1 on (after a subresource index).
  struct Case {
    unsigned avutil;
    size_t syncAt;
  };
  // The same three sync values lie at byte 8 for avutil 60.8.102 and at byte 16 for 60.26.101 and
  // later, so reading with the wrong layout gives a wrong fence.
  const Case cases[] = {{(60u << 16) | (8u << 8) | 102u, 8}, {(60u << 16) | (26u << 8) | 101u, 16},
                        {(61u << 16) | (1u << 8) | 100u, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.avutil);
    // The furthest field, the fence value in the later layout, ends at byte 40 (16 + 16 + 8), so
    // 48 bytes hold either layout. The alignment suits the pointers inside.
    alignas(8) uint8_t frame[48] = {};
    const uintptr_t texture = 0x1200, fence = 0x3400, event = 0x5600;
    const uint64_t value = 77;
    std::memcpy(frame, &texture, 8);
    if (c.syncAt == 16) std::memset(frame + 8, 0x5a, 4);  // the subresource index, not read
    std::memcpy(frame + c.syncAt, &fence, 8);
    std::memcpy(frame + c.syncAt + 8, &event, 8);
    std::memcpy(frame + c.syncAt + 16, &value, 8);
    const zel::abi::D3D12NativeResource r = d3d12RecordOf(frame, c.avutil);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r.resource), texture);
    // Stays 0 even in the later layout, where the frame's own index bytes were filled with 0x5a.
    EXPECT_EQ(r.subresource, 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r.fence), fence);
    EXPECT_EQ(r.fenceValue, value);
    // The event handle, second in the sync context, travels in the record's reserved field.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r.reserved), event);
    EXPECT_EQ(r.sync, nullptr);
  }
  // 0x3c1a65 is 60.26.101, the second case above; a null frame must give an empty record without
  // being read.
  EXPECT_EQ(d3d12RecordOf(nullptr, 0x3c1a65).resource, nullptr);
}

}  // namespace
}  // namespace ffmpeg::test
#endif
