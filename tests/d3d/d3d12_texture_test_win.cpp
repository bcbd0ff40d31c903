// Direct3D 12 buffers and plane textures on the system's device: mapped ranges, row copies, uploads that
// copy back exact on both heap rows (and the move off an unmappable CPU-writable texture), transfer scopes
// and inputs of the same adapter.
#include <gtest/gtest.h>

#include <d3d12.h>
#include <wrl/client.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "d3d/d3d12_buffer.h"
#include "d3d/d3d12_texture.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "tests/d3d/d3d12_queue_win.h"

namespace zel {
namespace {

using Microsoft::WRL::ComPtr;

// A macro because GTEST_SKIP returns from the function it stands in; a helper function would leave
// only itself. The do-while makes it a single statement.
#define REQUIRE_D3D12(q)                                  \
  do {                                                    \
    if (!(q).ok()) GTEST_SKIP() << "no Direct3D 12 device"; \
  } while (0)

// The step of 7 gives 256 different bytes before repeating, and i >> 8 shifts each further block
// by one, so data displaced by a whole block still shows. With seed 1, byte 0 is 31 and byte 256
// is 32.
std::vector<uint8_t> pattern(size_t n, int seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed * 31 + (i >> 8));
  return v;
}

TEST(D3D12Buffer, WholeRangesFollowTheLengthAndRefuseWhatDoesNotFit) {
  test::D3D12Queue q;
  REQUIRE_D3D12(q);
  D3D12::Buffer b(q.device.Get());
  b.size = 256;
  b.usage = D3D12::Buffer::kConstant;
  ASSERT_TRUE(b.create());
  const std::vector<uint8_t> data = pattern(256, 1);
  ASSERT_TRUE(b.write(data.data(), -1, 0));
  // A length of -1 means the rest of the buffer from the offset: at 100 that is 156 bytes, and at
  // 256 it is a valid empty range, while 257 is refused. An explicit length must fit whole: 16 at
  // 240 ends exactly at 256, 17 would end at 257.
  struct Case {
    int length, offset;
    bool ok;
    size_t bytes;  // what a read copies
  } cases[] = {
      {-1, 0, true, 256},  {-1, 100, true, 156}, {16, 240, true, 16}, {17, 240, false, 0},
      {1, 256, false, 0},  {-1, 256, true, 0},   {-1, 257, false, 0}, {0, 0, true, 0},
      {4, -4, false, 0},   {300, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " at " + std::to_string(c.offset));
    // Larger than the buffer, so a guard byte remains even after a 256-byte read, and the source
    // of the refused 300-byte write stays in bounds.
    std::vector<uint8_t> out(300, 0xEE);
    EXPECT_EQ(b.read(out.data(), c.length, c.offset), c.ok);
    if (!c.ok) {
      EXPECT_EQ(out[0], 0xEE) << "a refused read copies nothing";
      // The source is the 0xEE filler, so a write that got through in part would show in the
      // whole-buffer comparison at the end.
      EXPECT_FALSE(b.write(out.data(), c.length, c.offset));
      continue;
    }
    for (size_t i = 0; i < c.bytes; ++i) ASSERT_EQ(out[i], data[static_cast<size_t>(c.offset) + i]) << i;
    EXPECT_EQ(out[c.bytes], 0xEE) << "nothing past the range";
  }
  std::vector<uint8_t> whole(256);
  ASSERT_TRUE(b.read(whole.data(), -1, 0));
  EXPECT_EQ(whole, data) << "refused writes changed nothing";
}

TEST(D3D12Buffer, RowsWithUnequalPitchesCopyTheNarrowerRowExactly) {
  test::D3D12Queue q;
  REQUIRE_D3D12(q);
  D3D12::Buffer b(q.device.Get());
  b.size = 1024;
  b.usage = D3D12::Buffer::kUploadStage;
  ASSERT_TRUE(b.create());
  std::vector<uint8_t> zero(1024, 0);
  // Zeroes the buffer first so the gaps between the rows have a known value to check.
  ASSERT_TRUE(b.write(zero.data(), -1, 0));
  // Host rows of 40 bytes into buffer rows of 64 at offset 16, and back out with a host pitch of 48.
  const std::vector<uint8_t> host = pattern(40 * 5, 2);
  // The destination pitch comes first, then the source pitch, then rows and offset. Each row
  // copies the smaller pitch, here 40 bytes; row y starts at 16 + 64 * y, so the last one starts
  // at 272.
  ASSERT_TRUE(b.write(host.data(), 64, 40, 5, 16));
  std::vector<uint8_t> raw(1024);
  ASSERT_TRUE(b.read(raw.data(), -1, 0));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 64; ++x)
      ASSERT_EQ(raw[16 + y * 64 + x], x < 40 ? host[y * 40 + x] : 0) << y << "," << x;
  std::vector<uint8_t> back(48 * 5, 0xEE);
  // Here the smaller pitch is 48, so each row brings back 40 host bytes and 8 zeros from the gap,
  // leaving no 0xEE in the output.
  ASSERT_TRUE(b.read(back.data(), 48, 64, 5, 16));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 48; ++x) ASSERT_EQ(back[y * 48 + x], x < 40 ? host[y * 40 + x] : 0) << y << "," << x;
  // The last row would end past the buffer: refused, nothing written.
  EXPECT_FALSE(b.write(host.data(), 64, 40, 17, 16));
  // Row 16 would start at 16 + 16 * 64 = 1040, beyond the 1024 bytes. The host vectors hold only
  // five rows, so the refusal has to come before a single row is copied.
  EXPECT_FALSE(b.read(back.data(), 48, 64, 17, 16));
  // Without a resource, or another access kind: false.
  D3D12::Buffer none(q.device.Get());
  none.size = 64;
  EXPECT_FALSE(none.read(back.data(), -1, 0));
  // The buffer still has its resource and the same read of its start fits, so the access kind
  // alone causes this refusal.
  b.access = 1;
  EXPECT_FALSE(b.read(back.data(), -1, 0));
}

// Sets the geometry a creator reads.
void describe(D3D12::Texture& t, int width, int height, DXGI_FORMAT format) {
  // The array size is left at its default, which the creators must treat as one slice.
  t.width = width;
  t.height = height;
  t.format = format;
}

// bytesPerTexel must agree with the format, because the row size and the comparison are worked out
// from it.
struct Plane {
  DXGI_FORMAT format;
  int width, height, bytesPerTexel;
};

// Each plane of a format uploaded with a padded pitch and copied back with plain calls.
void uploadsCopyBackExact(const char* name, const std::vector<Plane>& planes, bool expectStage) {
  SCOPED_TRACE(name);
  test::D3D12Queue q;
  REQUIRE_D3D12(q);
  for (size_t j = 0; j < planes.size(); ++j) {
    const Plane& p = planes[j];
    D3D12::Texture t(q.device.Get());
    describe(t, p.width, p.height, p.format);
    ASSERT_TRUE(t.createSource());
    EXPECT_EQ(t.arraySize, 1) << "array size 0 counts as 1";
    EXPECT_EQ(t.resource()->GetDesc().DepthOrArraySize, 1);
    // The 13 extra bytes make a pitch that matches no row alignment: 64 bytes become 77. An upload
    // that took the pitch for the row size would shift the rows after the first.
    const int rowBytes = p.width * p.bytesPerTexel, pitch = rowBytes + 13;
    // The second frame uploads other data into the same texture, now starting from the shader
    // resource state, so stale contents or a wrong starting state would show.
    for (int frame = 0; frame < 2; ++frame) {
      const std::vector<uint8_t> data = pattern(static_cast<size_t>(pitch * p.height), static_cast<int>(j) + frame * 5);
      ASSERT_TRUE(q.reopen());
      ASSERT_TRUE(t.copyFromHost(q.list.Get(), data.data(), pitch));
      EXPECT_EQ(t.state(), D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
      ASSERT_TRUE(q.submitAndWait(q.list.Get()));
      const std::vector<uint8_t> back = test::readTexture(q, t.resource(), t.state(), rowBytes);
      ASSERT_EQ(back.size(), static_cast<size_t>(rowBytes * p.height));
      // Compares texels only; the copy read back is tightly packed, while the source rows are a
      // padded pitch apart.
      for (int y = 0; y < p.height; ++y)
        ASSERT_EQ(std::memcmp(back.data() + y * rowBytes, data.data() + y * pitch, static_cast<size_t>(rowBytes)), 0)
            << "plane " << j << " frame " << frame << " row " << y;
    }
    // When false, nothing is asserted about the stage buffer, as which row is used then depends on
    // the adapter and driver.
    if (expectStage) {
      EXPECT_TRUE(t.hasStageBuffer());
    }
  }
}

// The second plane has half the width and height with two bytes per texel, so its rows are 64
// bytes like the first plane's. The three-plane format splits those two bytes into separate
// planes.
const std::vector<Plane> kNV12 = {{DXGI_FORMAT_R8_UNORM, 64, 32, 1}, {DXGI_FORMAT_R8G8_UNORM, 32, 16, 2}};
const std::vector<Plane> kYUV420P = {
    {DXGI_FORMAT_R8_UNORM, 64, 32, 1}, {DXGI_FORMAT_R8_UNORM, 32, 16, 1}, {DXGI_FORMAT_R8_UNORM, 32, 16, 1}};

TEST(D3D12Texture, PlanesUploadedOnTheDevicesOwnRowCopyBackExact) {
  // Wine's adapter is UMA and refuses Map on textures: this runs the move to the staged row there.
  test::LogCapture log;
  uploadsCopyBackExact("nv12", kNV12, false);
  uploadsCopyBackExact("yuv420p", kYUV420P, false);
}

// The DISABLED_ prefix keeps this out of ordinary runs. It expects a stage buffer, which needs the
// environment the next test sets for its child process.
TEST(D3D12TextureChild, DISABLED_PlanesOnTheDefaultHeap) {
  uploadsCopyBackExact("nv12", kNV12, true);
  uploadsCopyBackExact("yuv420p", kYUV420P, true);
}

TEST(D3D12Texture, PlanesUploadedOnTheDefaultHeapCopyBackExact) {
  // A separate process has the variables in place from its start and leaves the environment of the
  // other tests unchanged.
  const test::ChildResult r =
      test::runTestInChild("D3D12TextureChild.DISABLED_PlanesOnTheDefaultHeap", {{"GPU_OPTIMAL_UPLOAD", "0"}, {"ZEL_LOG", "1"}});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output.find("cannot be mapped"), std::string::npos) << "the default-heap row never maps";
}

TEST(D3D12Texture, AnUnmappableCPUWritableTextureMovesOnceToTheStagedRow) {
  test::D3D12Queue q;
  REQUIRE_D3D12(q);
  D3D12::Texture t(q.device.Get());
  if (t.discrete()) GTEST_SKIP() << "a discrete adapter has no CPU-writable row";
  describe(t, 16, 8, DXGI_FORMAT_R8G8B8A8_UNORM);
  ASSERT_TRUE(t.createSource());
  // Probes with no pointer asked for, just to learn whether the driver allows mapping. A
  // successful map is undone before the skip.
  if (SUCCEEDED(t.resource()->Map(0, nullptr, nullptr))) {
    t.resource()->Unmap(0, nullptr);
    GTEST_SKIP() << "this driver maps CPU-writable textures";
  }
  test::LogCapture log;
  const std::vector<uint8_t> data = pattern(64 * 8, 3);
  // The first upload meets the refused map and moves the texture; the next two must use the staged
  // row without trying, or logging, again.
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_TRUE(q.reopen());
    ASSERT_TRUE(t.copyFromHost(q.list.Get(), data.data(), 64));
    ASSERT_TRUE(q.submitAndWait(q.list.Get()));
  }
  EXPECT_TRUE(t.hasStageBuffer());
  EXPECT_EQ(log.containing("cannot be mapped").size(), 1u) << "moved once, logged once";
  EXPECT_EQ(test::readTexture(q, t.resource(), t.state(), 64), data);
}

TEST(D3D12Texture, TransferScopesOfTheCallerLeaveTheBarriersToIt) {
  test::D3D12Queue q;
  REQUIRE_D3D12(q);
  D3D12::Texture t(q.device.Get());
  describe(t, 16, 8, DXGI_FORMAT_R8_UNORM);
  ASSERT_TRUE(t.createSource());
  const std::vector<uint8_t> data = pattern(16 * 8, 4);
  ASSERT_TRUE(q.reopen());
  ASSERT_TRUE(t.copyFromHost(q.list.Get(), data.data(), 16));  // the first upload settles the heap row
  ASSERT_EQ(t.state(), D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  // A staged texture is the target of a GPU copy, so it rests in COPY_DEST; one the CPU writes
  // directly has to be in COMMON.
  const D3D12_RESOURCE_STATES resting = t.hasStageBuffer() ? D3D12_RESOURCE_STATE_COPY_DEST : D3D12_RESOURCE_STATE_COMMON;
  D3D12_RESOURCE_BARRIER begin = {}, end = {};
  ASSERT_TRUE(t.beginTransfer(&begin));
  EXPECT_EQ(begin.Transition.StateBefore, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  EXPECT_EQ(begin.Transition.StateAfter, resting);
  EXPECT_EQ(begin.Transition.Subresource, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES);
  // beginTransfer only fills in the barrier. The caller must record it before the copy, or the
  // texture's tracked state would run ahead of the real one.
  q.list->ResourceBarrier(1, &begin);
  ASSERT_TRUE(t.copyFromHost(q.list.Get(), data.data(), 16));
  EXPECT_EQ(t.state(), resting) << "inside the caller's scope the texture records no barrier";
  ASSERT_TRUE(t.endTransfer(&end, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE));
  EXPECT_EQ(end.Transition.StateBefore, resting);
  q.list->ResourceBarrier(1, &end);
  // False means there is no transition to record, so the caller must not submit a barrier for it.
  EXPECT_FALSE(t.endTransfer(&end, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE)) << "already there";
  ASSERT_TRUE(q.submitAndWait(q.list.Get()));
  EXPECT_EQ(test::readTexture(q, t.resource(), t.state(), 16), data);
}

TEST(D3D12Texture, RenderTargetsReadBackThroughTheSubmitFunction) {
  test::D3D12Queue q;
  REQUIRE_D3D12(q);
  D3D12::Texture t(q.device.Get());
  describe(t, 20, 6, DXGI_FORMAT_R8G8B8A8_UNORM);
  ASSERT_TRUE(t.createRenderTarget());
  EXPECT_EQ(t.state(), D3D12_RESOURCE_STATE_RENDER_TARGET);
  D3D12_DESCRIPTOR_HEAP_DESC hd = {D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  ComPtr<ID3D12DescriptorHeap> heap;
  ASSERT_HRESULT_SUCCEEDED(q.device->CreateDescriptorHeap(&hd, IID_PPV_ARGS(&heap)));
  q.device->CreateRenderTargetView(t.resource(), nullptr, heap->GetCPUDescriptorHandleForHeapStart());
  ASSERT_TRUE(q.reopen());
  const float colour[4] = {1.0f, 0.5f, 0.0f, 1.0f};
  // The clear is only recorded here; it runs when copyToHost hands this list to the submit
  // function, ahead of the copy.
  q.list->ClearRenderTargetView(heap->GetCPUDescriptorHandleForHeapStart(), colour, 0, nullptr);
  int submits = 0;
  std::vector<uint8_t> out(96 * 6, 0xEE);  // a pitch wider than the rows
  // The function has to wait as well as submit, because the pixels are read by the CPU once the
  // copy has finished.
  ASSERT_TRUE(t.copyToHost(q.list.Get(), out.data(), 96, [&](ID3D12GraphicsCommandList* l) {
    ++submits;
    q.submitAndWait(l);
  }));
  EXPECT_GE(submits, 1);
  EXPECT_EQ(t.state(), D3D12_RESOURCE_STATE_RENDER_TARGET) << "back in the state before the copy";
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 20; ++x) {
      const uint8_t* px = &out[static_cast<size_t>(y * 96 + x * 4)];
      ASSERT_EQ(px[0], 255);
      // 0.5 * 255 is 127.5, which may round either way.
      ASSERT_NEAR(px[1], 128, 1);
      ASSERT_EQ(px[2], 0);
      ASSERT_EQ(px[3], 255);
    }
}

TEST(D3D12Texture, AnInputOfTheSameAdapterIsUsedAsItIs) {
  test::D3D12Queue q;
  REQUIRE_D3D12(q);
  D3D12::Texture producer(q.device.Get());
  describe(producer, 32, 16, DXGI_FORMAT_R8_UNORM);
  ASSERT_TRUE(producer.createSource());
  test::LogCapture log;
  D3D12::Texture t(q.device.Get());
  // Decides between using the input and copying it, and takes over the size; the resource itself
  // is handed over by import below.
  ASSERT_TRUE(t.ensureOnDevice(producer.resource(), DXGI_FORMAT_R8_UNORM, 32, 16));
  EXPECT_FALSE(t.copied);
  EXPECT_EQ(t.width, 32);
  EXPECT_EQ(t.height, 16);
  EXPECT_EQ(log.containing("same device, no copy, no share required, use input texture").size(), 1u);
  EXPECT_EQ(log.containing("input D3D12_RESOURCE_DESC.Width: 32, Height: 16").size(), 1u);
  ASSERT_TRUE(q.reopen());
  ASSERT_TRUE(t.import(q.list.Get(), producer.resource(), 0));
  EXPECT_EQ(t.resource(), producer.resource()) << "adopted, nothing recorded";
  ASSERT_TRUE(q.submitAndWait(q.list.Get()));
}

TEST(D3D12Texture, AOneRowInputIsCopiedIntoATextureOfTheGivenSize) {
  test::D3D12Queue q;
  REQUIRE_D3D12(q);
  // A buffer of a producer on the same adapter holding a 16 x 4 R8 picture with rows of 256 bytes.
  D3D12::Buffer input(q.device.Get());
  // Four rows at 256 bytes, the row pitch alignment Direct3D 12 asks of texture data in a buffer.
  // The 16-byte picture rows are spread out to it by the write below.
  input.size = 256 * 4;
  input.usage = D3D12::Buffer::kUploadStage;
  ASSERT_TRUE(input.create());
  const std::vector<uint8_t> picture = pattern(16 * 4, 6);
  ASSERT_TRUE(input.write(picture.data(), 256, 16, 4, 0));
  test::LogCapture log;
  D3D12::Texture t(q.device.Get());
  ASSERT_TRUE(t.ensureOnDevice(input.resource(), DXGI_FORMAT_R8_UNORM, 16, 4));
  EXPECT_TRUE(t.copied);
  EXPECT_EQ(t.width, 16);
  EXPECT_EQ(t.height, 4);
  EXPECT_EQ(log.containing("create a shared texture for input to copy input resource").size(), 1u);
  // The texture exists with its final size before import; the picture arrives only when the copy
  // recorded there has run, hence the submit before reading back.
  const D3D12_RESOURCE_DESC made = t.resource()->GetDesc();
  EXPECT_EQ(made.Width, 16u);
  EXPECT_EQ(made.Height, 4u);
  EXPECT_EQ(made.Format, DXGI_FORMAT_R8_UNORM);
  ASSERT_TRUE(q.reopen());
  ASSERT_TRUE(t.import(q.list.Get(), input.resource(), 0));
  EXPECT_EQ(t.state(), D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  ASSERT_TRUE(q.submitAndWait(q.list.Get()));
  EXPECT_EQ(test::readTexture(q, t.resource(), t.state(), 16), picture);
}

}  // namespace
}  // namespace zel
