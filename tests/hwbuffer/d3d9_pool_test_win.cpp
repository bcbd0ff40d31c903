// The "D3D9" pool on Wine's Direct3D 9Ex: offscreen plain surfaces stand in for decoder output (Wine
// makes no decoder surfaces), written and read through LockRect.
#include <gtest/gtest.h>

#include <windows.h>
#include <d3d11.h>
#include <d3d12.h>
#include <d3d9.h>
#include <wrl/client.h>

#include <cstring>
#include <string>

#include "d3d/d3d12_device.h"
#include "d3d/dxgi_values.h"
#include "d3d9_test_decoder.h"
#include "hwbuffer/d3d9/d3d9_host_copy.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "tests/d3d/wine_d3d.h"
#include "zel/d3d_resources.h"
#include "zel/native_video_buffer.h"
#include "zel/video_frame.h"

namespace zel::test {
namespace {

using namespace abi;
using Microsoft::WRL::ComPtr;

// The sizes are even so that NV12 splits cleanly: 32 luma rows plus 16 rows of interleaved chroma
// give the 48 rows the tests write as kHeight * 3 / 2.
constexpr UINT kWidth = 64, kHeight = 32;
const D3DFORMAT kNV12 = kSurfaceNV12;

// The pool tests' pictures are kWidth x kHeight unless a case says otherwise.
struct Decoder : Decoder9 {
  // Hides the three-argument surface() of the base, hence the qualified call; a case that needs
  // another size has to name Decoder9::surface itself.
  ComPtr<IDirect3DSurface9> surface(D3DFORMAT format) { return Decoder9::surface(format, kWidth, kHeight); }
};

// Byte seed + row * 3 + column of every row of the locked surface (rows rows of pitch bytes).
bool writePattern(IDirect3DSurface9* s, UINT rows, uint8_t seed) {
  // A null rectangle locks the whole surface, so for NV12 the chroma rows are reached through the
  // same pointer, right after the luma rows.
  D3DLOCKED_RECT lr{};
  if (FAILED(s->LockRect(&lr, nullptr, 0))) return false;
  auto* bytes = static_cast<uint8_t*>(lr.pBits);
  for (UINT r = 0; r < rows; ++r) {
    // Fills the full pitch, padding included, and lets the sum wrap at 256: with seed 100, row 47
    // and column 63 the sum is 304, stored as 48. The row factor 3 makes neighbouring rows differ,
    // so a copy that slips by a row is noticed.
    for (INT c = 0; c < lr.Pitch; ++c) bytes[size_t(r) * lr.Pitch + c] = uint8_t(seed + r * 3 + c);
  }
  return SUCCEEDED(s->UnlockRect());
}

// Checks one plane against writePattern's bytes. plane points at the plane's own first row, while
// firstRow says where that row lay in the locked surface: for chroma of a 32-row picture with seed
// 1, the first byte expected is 1 + 32 * 3 = 97. Only rowBytes of each row are compared, so stride
// padding may hold anything.
bool rowsHold(const uint8_t* plane, int stride, UINT firstRow, UINT rows, UINT rowBytes, uint8_t seed) {
  for (UINT r = 0; r < rows; ++r) {
    for (UINT c = 0; c < rowBytes; ++c) {
      if (plane[size_t(r) * stride + c] != uint8_t(seed + (firstRow + r) * 3 + c)) return false;
    }
  }
  return true;
}

std::shared_ptr<NativeVideoBufferPool> d3d9Pool() { return NativeVideoBufferPool::create("D3D9"); }

TEST(D3D9Pool, NoSurfaceNoBufferAndOneReleaseOtherwise) {
  Decoder d;
  ASSERT_TRUE(d.ok);
  auto pool = d3d9Pool();
  ASSERT_TRUE(pool);
  int released = 0;
  // With no surface there is no buffer, and the release callback must not run either: the count is
  // still 0 afterwards.
  EXPECT_FALSE(pool->getBuffer(nullptr, [&] { ++released; }));
  EXPECT_EQ(released, 0);
  ComPtr<IDirect3DSurface9> s = d.surface(kNV12);
  ASSERT_TRUE(s);
  // Baseline for the two later counts; it is taken before the buffer exists so that the buffer's
  // own reference shows up as exactly one more.
  const ULONG refs = referencesOf(s.Get());
  {
    // The inner scope ends this buffer's life before the release count and the surface's
    // references are checked again.
    auto buffer = pool->getBuffer(s.Get(), [&] { ++released; });
    ASSERT_TRUE(buffer);
    EXPECT_EQ(referencesOf(s.Get()), refs + 1);
    EXPECT_TRUE(buffer->refCounted());
    EXPECT_FALSE(buffer->present());
    EXPECT_EQ(buffer->type(), NativeVideoBuffer::Native);
    // A Native map yields the address of a surface pointer, not the surface itself, so the result
    // is dereferenced once before it is compared.
    auto** native = static_cast<IDirect3DSurface9**>(buffer->map(NativeVideoBuffer::Native, nullptr));
    ASSERT_TRUE(native);
    EXPECT_EQ(*native, s.Get());
    MapParameter p;
    // Vulkan is not a target this pool serves; the answer is a null map.
    EXPECT_EQ(buffer->map(NativeVideoBuffer::Vulkan, &p), nullptr);
  }
  EXPECT_EQ(released, 1);
  EXPECT_EQ(referencesOf(s.Get()), refs);
}

// The host map is a copy of the buffer's own: equal to the surface at the first map, the same for later
// maps, untouched when the surface is written again.
TEST(D3D9Pool, HostMapIsACopyThatLastsTheBuffersLife) {
  Decoder d;
  ASSERT_TRUE(d.ok);
  ComPtr<IDirect3DSurface9> s = d.surface(kNV12);
  ASSERT_TRUE(s);
  ASSERT_TRUE(writePattern(s.Get(), kHeight * 3 / 2, 1));
  auto pool = d3d9Pool();
  // A null release callback is allowed; this test has nothing to be told when the buffer goes.
  auto buffer = pool->getBuffer(s.Get(), nullptr);
  ASSERT_TRUE(buffer);
  MapParameter p;
  auto* host = static_cast<HostMapResult*>(buffer->map(NativeVideoBuffer::HostMemory, &p));
  ASSERT_TRUE(host);
  EXPECT_EQ(p.format, PixelFormat::nv12);
  EXPECT_EQ(p.width[0], int(kWidth));
  EXPECT_EQ(p.height[0], int(kHeight));
  EXPECT_EQ(p.height[1], int(kHeight / 2));
  D3DLOCKED_RECT lr{};
  // Locked just to learn the pitch, which the copy is expected to keep as its stride in both
  // planes. The value in lr stays usable after the unlock, unlike pBits.
  ASSERT_TRUE(SUCCEEDED(s->LockRect(&lr, nullptr, D3DLOCK_READONLY)));
  s->UnlockRect();
  EXPECT_EQ(p.stride[0], lr.Pitch);
  EXPECT_EQ(p.stride[1], lr.Pitch);
  ASSERT_TRUE(host->planes[0] && host->planes[1]);
  EXPECT_EQ(host->planes[2], nullptr);
  EXPECT_TRUE(rowsHold(host->planes[0], p.stride[0], 0, kHeight, kWidth, 1));
  // The chroma plane is checked as rows 32 to 47 of the surface, which proves that planes[1]
  // starts directly after the luma rows and not at some aligned height.
  EXPECT_TRUE(rowsHold(host->planes[1], p.stride[1], kHeight, kHeight / 2, kWidth, 1));
  // Kept to show that a later map returns the same memory and that unmap does not free it.
  uint8_t* const first[2] = {host->planes[0], host->planes[1]};

  // A different seed tells a kept copy from a refreshed one: the first byte would turn from 1 into
  // 100 if the second map read the surface again.
  ASSERT_TRUE(writePattern(s.Get(), kHeight * 3 / 2, 100));
  MapParameter again;
  // The address of a local serves as a marker; the map must leave a colorSpace pointer set by the
  // caller as it was.
  int colour = 0;
  again.colorSpace = &colour;
  auto* host2 = static_cast<HostMapResult*>(buffer->map(NativeVideoBuffer::HostMemory, &again));
  EXPECT_EQ(again.colorSpace, &colour) << "only the copy's description is filled in";
  ASSERT_TRUE(host2);
  EXPECT_EQ(host2->planes[0], first[0]);
  EXPECT_EQ(host2->planes[1], first[1]);
  EXPECT_EQ(again.format, PixelFormat::nv12);
  EXPECT_EQ(again.stride[0], lr.Pitch);
  EXPECT_TRUE(rowsHold(host2->planes[0], again.stride[0], 0, kHeight, kWidth, 1));
  buffer->unmap(NativeVideoBuffer::HostMemory);  // host copies stay for the buffer's life
  EXPECT_TRUE(rowsHold(first[1], p.stride[1], kHeight, kHeight / 2, kWidth, 1));

  // A new buffer over the rewritten surface copies the new picture.
  auto fresh = pool->getBuffer(s.Get(), nullptr);
  MapParameter q;
  auto* host3 = static_cast<HostMapResult*>(fresh->map(NativeVideoBuffer::HostMemory, &q));
  ASSERT_TRUE(host3);
  // Seed 100 here, against seed 1 in the old buffer, shows that the copy belongs to the buffer and
  // is not cached in the pool or per surface.
  EXPECT_TRUE(rowsHold(host3->planes[0], q.stride[0], 0, kHeight, kWidth, 100));
}

// An application's surface through VideoFrame::from reaches the built-in pool: the frame maps to the
// surface's own picture, and the pool made for it is handed back for the next frames.
TEST(D3D9Pool, FrameFromAnApplicationSurface) {
  Decoder d;
  ASSERT_TRUE(d.ok);
  ComPtr<IDirect3DSurface9> s = d.surface(kNV12);
  ASSERT_TRUE(s);
  ASSERT_TRUE(writePattern(s.Get(), kHeight * 3 / 2, 9));
  DX9Resource res;
  res.surface = s.Get();
  // Starts empty: the first VideoFrame::from has to create the pool and store it here, and later
  // calls are given the same pointer to reuse.
  std::shared_ptr<NativeVideoBufferPool> pool;
  // Zero width and height mean the surface's own size, as the width check below confirms.
  VideoFrame frame = VideoFrame::from(&pool, res, 0, 0);
  ASSERT_TRUE(frame.isValid());
  ASSERT_TRUE(pool);
  EXPECT_EQ(frame.format().format(), PixelFormat::nv12);
  EXPECT_EQ(frame.width(-1), int(kWidth));
  auto buffer = frame.nativeBuffer();
  ASSERT_TRUE(buffer);
  MapParameter p;
  auto* host = static_cast<HostMapResult*>(buffer->map(NativeVideoBuffer::HostMemory, &p));
  ASSERT_TRUE(host);
  EXPECT_TRUE(rowsHold(host->planes[0], p.stride[0], 0, kHeight, kWidth, 9));
  EXPECT_TRUE(rowsHold(host->planes[1], p.stride[1], kHeight, kHeight / 2, kWidth, 9));
  const std::shared_ptr<NativeVideoBufferPool> first = pool;
  EXPECT_TRUE(VideoFrame::from(&pool, res, 0, 0).isValid());
  // Compares the pointer, so a call that replaced the pool with an equal new one would fail here.
  EXPECT_EQ(pool, first);

  // A host map asking beyond the surface gets the surface's size: the copy has no more rows.
  VideoFrame again = VideoFrame::from(&pool, res, 0, 0);
  // Asks for 128 x 64 from a 64 x 32 surface. The map succeeds but writes the real size back, so a
  // consumer that trusts the returned parameters stays within the copy.
  MapParameter tall;
  tall.width[0] = kWidth * 2;
  tall.height[0] = kHeight * 2;
  ASSERT_TRUE(again.nativeBuffer()->map(NativeVideoBuffer::HostMemory, &tall));
  EXPECT_EQ(tall.width[0], int(kWidth));
  EXPECT_EQ(tall.height[0], int(kHeight));
  EXPECT_EQ(tall.height[1], int(kHeight / 2));

  // Refused, logged: a frame larger than its surface, a pool of another kind (it would read the surface
  // as its own record).
  LogCapture log;
  // 34 rows asked of a 32-row surface; the width fits, so the height alone must cause the refusal.
  EXPECT_FALSE(VideoFrame::from(&pool, res, kWidth, kHeight + 2).isValid());
  EXPECT_EQ(log.containing("is larger than its surface").size(), 1u);
  std::shared_ptr<NativeVideoBufferPool> other = NativeVideoBufferPool::create("Compressed");
  ASSERT_TRUE(other);
  EXPECT_FALSE(VideoFrame::from(&other, res, 0, 0).isValid());
  EXPECT_EQ(log.containing("is not a Direct3D 9 buffer pool").size(), 1u);
}

// Which surface formats host consumers get, and in which planes.
TEST(D3D9Pool, HostMapServesTheFormatsItCanLayOut) {
  Decoder d;
  ASSERT_TRUE(d.ok);
  // What one surface format should give: planes is the number of non-null plane pointers, rowBytes
  // the picture bytes per row without padding (64 pixels of 4 bytes make 256). An unknown format
  // means that no host map is expected.
  struct Case {
    D3DFORMAT surface;
    PixelFormat format;
    int planes;
    UINT rowBytes;
  } cases[] = {
      {kNV12, PixelFormat::nv12, 2, kWidth},
      {D3DFMT_X8R8G8B8, PixelFormat::bgr0, 1, kWidth * 4},
      {D3DFMT_A8R8G8B8, PixelFormat::bgra, 1, kWidth * 4},
      {static_cast<D3DFORMAT>(MAKEFOURCC('Y', 'U', 'Y', '2')), PixelFormat::unknown, 0, 0},
      {static_cast<D3DFORMAT>(MAKEFOURCC('U', 'Y', 'V', 'Y')), PixelFormat::unknown, 0, 0},
  };
  auto pool = d3d9Pool();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(uint32_t(c.surface)));
    ComPtr<IDirect3DSurface9> s = d.surface(c.surface);
    // Records a failure and goes on, so one format that cannot be created does not hide the
    // results of the others.
    if (!s) {
      ADD_FAILURE() << "Wine made no surface of this format";
      continue;
    }
    const D3D9PlaneLayout layout = d3d9PlaneLayout(c.surface, kHeight);
    // The rows of both planes together, as writePattern needs them: 32 + 16 for NV12, 32 + 0 for
    // the one-plane formats. With no rows there is nothing to write.
    const UINT rows = layout.rows[0] + layout.rows[1];
    if (rows) {
      ASSERT_TRUE(writePattern(s.Get(), rows, 7));
    }
    auto buffer = pool->getBuffer(s.Get(), nullptr);
    // A fresh capture for each format, so the count of one refusal line below belongs to this case
    // alone.
    LogCapture log;
    MapParameter p;
    auto* host = static_cast<HostMapResult*>(buffer->map(NativeVideoBuffer::HostMemory, &p));
    if (c.format == PixelFormat::unknown) {
      EXPECT_EQ(host, nullptr);
      EXPECT_EQ(log.containing("D3D9 pool: no host map of surface format").size(), 1u);
      continue;
    }
    ASSERT_TRUE(host);
    EXPECT_EQ(p.format, c.format);
    // Also checks the unused entries: plane pointers past the expected count must be null.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(host->planes[i] != nullptr, i < c.planes) << "plane " << i;
    EXPECT_TRUE(rowsHold(host->planes[0], p.stride[0], 0, kHeight, c.rowBytes, 7));
    if (c.planes > 1) {
      EXPECT_TRUE(rowsHold(host->planes[1], p.stride[1], kHeight, layout.rows[1], c.rowBytes, 7));
    }
  }
}

// Chroma rows round up: 33 luma rows need 17 chroma rows, since the last luma row still needs
// chroma of its own. A plain 33 / 2 would give 16 and lose it. One-plane formats have no second
// plane at any height.
TEST(D3D9Pool, PlaneLayoutOfOddHeights) {
  const D3D9PlaneLayout nv12 = d3d9PlaneLayout(kNV12, 33);
  EXPECT_EQ(nv12.rows[0], 33u);
  EXPECT_EQ(nv12.rows[1], 17u);
  const D3D9PlaneLayout p010 = d3d9PlaneLayout(static_cast<D3DFORMAT>(MAKEFOURCC('P', '0', '1', '0')), 10);
  EXPECT_EQ(p010.format, PixelFormat::p010le);
  EXPECT_EQ(p010.rows[1], 5u);
  EXPECT_EQ(d3d9PlaneLayout(static_cast<D3DFORMAT>(MAKEFOURCC('P', '0', '1', '6')), 10).format, PixelFormat::p016le);
  EXPECT_EQ(d3d9PlaneLayout(D3DFMT_X8R8G8B8, 33).rows[1], 0u);
  EXPECT_EQ(d3d9PlaneLayout(D3DFMT_R5G6B5, 33).format, PixelFormat::unknown);
}

// Wine fills in no shared handles: the Direct3D 11 and 12 maps end with their lines, leaking nothing.
TEST(D3D9Pool, SharedTextureMapsEndWithTheirLines) {
  Decoder d;
  ASSERT_TRUE(d.ok);
  ComPtr<IDirect3DSurface9> s = d.surface(kNV12);
  ASSERT_TRUE(s);
  auto device11 = wineDevice();
  ComPtr<ID3D12Device> device12 = createD3D12Device(nullptr, -1, d3d::Level_11_0);
  ASSERT_TRUE(device11 && device12);
  D3D12_COMMAND_QUEUE_DESC qd{};
  ComPtr<ID3D12CommandQueue> queue;
  ASSERT_TRUE(SUCCEEDED(device12->CreateCommandQueue(&qd, IID_PPV_ARGS(&queue))));
  // Read after both devices are made, so that only what the buffer and its maps take is measured
  // at the end.
  const ULONG surfaceRefs = referencesOf(s.Get());
  // One failing map: the target, the consumer's device or queue (null when it is the thing
  // missing) and the log text that must appear exactly once.
  struct Case {
    NativeVideoBuffer::Type target;
    void* device;
    const char* line;
  } cases[] = {
      {NativeVideoBuffer::D3D11, nullptr, "a Direct3D 11 map needs the consumer's device"},
      {NativeVideoBuffer::D3D11, device11.Get(),
       "res->GetSharedHandle(&hshare) ERROR@329 zel::abi::D3D9NativeBufferPool::transfer_begin_d3d11"},
      {NativeVideoBuffer::D3D12, nullptr, "a Direct3D 12 map needs the consumer's command queue"},
      {NativeVideoBuffer::D3D12, static_cast<ID3D12DeviceChild*>(queue.Get()),
       "dev12->OpenSharedHandle(sh, __uuidof(**(&d3d_.tex12)), IID_PPV_ARGS_Helper(&d3d_.tex12)) ERROR@382 "
       "zel::abi::D3D9NativeBufferPool::transfer_begin_d3d12"},
  };
  {
    // One buffer goes through all four cases, so each failed map must also leave it fit for the
    // next attempt.
    auto buffer = d3d9Pool()->getBuffer(s.Get(), nullptr);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      LogCapture log;
      MapParameter p;
      p.device = c.device;
      void* mapped = buffer->map(c.target, &p);
      // Where handles can be shared, the map succeeds and the expected lines do not apply. A map
      // without a device gets no such way out: it must fail on any Direct3D.
      if (mapped && c.device) GTEST_SKIP() << "this Direct3D shares handles";
      EXPECT_EQ(mapped, nullptr);
      EXPECT_EQ(log.containing(c.line).size(), 1u);
      // A refused map must not half-fill the description: the format is still -1.
      EXPECT_EQ(p.format, -1);
      // Unmapping after a failed map has to be harmless.
      buffer->unmap(c.target);
    }
  }
  // The buffer is gone by now; a surface reference kept by any of the failed maps would show as a
  // higher count.
  EXPECT_EQ(referencesOf(s.Get()), surfaceRefs);
}

// ROFA_HOST is set for a child process only, so the other tests in this process run without it.
// The child runs the DISABLED_ test below, which gtest leaves out of a normal run.
TEST(D3D9Pool, HostOnlyRefusesTheGpuTargets) {
  const ChildResult r = runTestInChild("D3D9PoolChild.DISABLED_HostOnly", {{"ROFA_HOST", "1"}});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}
TEST(D3D9PoolChild, DISABLED_HostOnly) {
  Decoder d;
  ASSERT_TRUE(d.ok);
  ComPtr<IDirect3DSurface9> s = d.surface(kNV12);
  ASSERT_TRUE(s);
  auto device11 = wineDevice();
  auto buffer = d3d9Pool()->getBuffer(s.Get(), nullptr);
  LogCapture log;
  MapParameter p;
  p.device = device11.Get();
  EXPECT_EQ(buffer->map(NativeVideoBuffer::D3D11, &p), nullptr);
  EXPECT_EQ(buffer->map(NativeVideoBuffer::GL, &p), nullptr);
  // The device set above is a Direct3D 11 one and would be the wrong kind of object for a Direct3D
  // 12 map, so it is cleared first.
  p.device = nullptr;
  EXPECT_EQ(buffer->map(NativeVideoBuffer::D3D12, &p), nullptr);
  EXPECT_TRUE(log.containing("D3D9 pool").empty()) << "refused before trying";
  // The host copy is the one target that must still work in this mode, even after three refusals
  // on the same buffer.
  EXPECT_TRUE(buffer->map(NativeVideoBuffer::HostMemory, &p));
}

}  // namespace
}  // namespace zel::test
