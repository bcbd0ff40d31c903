// The "D3D11" pool on Wine's Direct3D 11: host maps through the staging texture, maps for Direct3D 11
// consumers (the texture itself, or the video processor's BGRA copy through the test's video layer),
// the refusals, and VideoFrame::get.

#include <windows.h>
#include <d3d11_4.h>
#include <d3d12.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "d3d/d3d11_device.h"
#include "d3d/d3d12_device.h"
#include "d3d/dxgi_color.h"
#include "d3d/dxgi_values.h"
#include "hwbuffer/d3d11/d3d11_buffer_pool.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "tests/hwbuffer/d3d11_test_textures.h"
#include "tests/hwbuffer/d3d11_video_layer_double.h"
#include "zel/color_space.h"
#include "zel/d3d_resources.h"
#include "zel/native_video_buffer.h"
#include "zel/video_frame.h"

namespace zel {
namespace {

using Microsoft::WRL::ComPtr;
using abi::MapParameter;
using abi::NativeVideoBuffer;
using abi::NativeVideoBufferPool;
using test::LogCapture;

using test::firstWrongRow;
using test::referencesOf;

// Wraps slices of patterned BGRA texture arrays as pool buffers, maps them for host memory,
// Direct3D 11 and Direct3D 12, and compares pointers, descriptions and rows with what went in. The
// small helpers below fix the arguments these tests share, so a test body goes from device to
// texture to pool to buffer to map. Tests that depend on environment variables or on work done
// once per process are DISABLED_ cases of D3D11PoolChild; a D3D11Pool test starts each of them in
// a child process and reads its result, and sometimes printed values, from the child's output.
ComPtr<ID3D11Device> device() { return test::wineDevice(); }

ComPtr<ID3D11Texture2D> bgraArray(ID3D11Device* dev, UINT w, UINT h, UINT slices, int seed) {
  return test::patternedBGRA(dev, w, h, slices, seed);
}

// The release callback goes on to getBuffer and runs once when the buffer ends, not at unmap; the
// default is an empty function for tests that don't watch it.
std::shared_ptr<NativeVideoBuffer> wrap(NativeVideoBufferPool& pool, ID3D11Texture2D* t, int slice,
                                        std::function<void()> release = {}) {
  return test::wrapSlice(pool, t, slice, std::move(release));
}

// An unchecked downcast to reach stagingTexture(), so it is valid only for pools made with the
// name "D3D11".
d3d11::D3D11BufferPool& d3d11Pool(const std::shared_ptr<NativeVideoBufferPool>& pool) {
  return static_cast<d3d11::D3D11BufferPool&>(*pool);
}

TEST(D3D11Pool, HostMapsCopyTheRowsAskedForAndFollowSizeChanges) {
  ComPtr<ID3D11Device> dev = device();
  ASSERT_TRUE(dev);
  // Three slices, with the last one wrapped: a map that ignored the slice would show row 0 as 0,
  // while slice 2 starts at 0 + 3 * 2 = 6.
  ComPtr<ID3D11Texture2D> t = bgraArray(dev.Get(), 1920, 1088, 3, 0);
  ASSERT_TRUE(t);
  auto pool = NativeVideoBufferPool::create("D3D11");
  ASSERT_TRUE(pool);
  auto buffer = wrap(*pool, t.Get(), 2);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->type(), NativeVideoBuffer::D3D11);
  struct Case {
    int askW, askH, w, h;
  };
  // The first two sizes fit the 1920x1088 texture and are kept as asked; 4000x4000 exceeds it both
  // ways and comes back as 1920x1088. All three go through one buffer, so each map has to replace
  // the stage left by the map before.
  for (const Case c : {Case{1920, 1080, 1920, 1080}, Case{1280, 720, 1280, 720}, Case{4000, 4000, 1920, 1088}}) {
    MapParameter p;
    p.width[0] = c.askW;
    p.height[0] = c.askH;
    auto** planes = static_cast<uint8_t**>(buffer->map(NativeVideoBuffer::HostMemory, &p));
    ASSERT_TRUE(planes) << c.askW;
    EXPECT_EQ(p.format, static_cast<int32_t>(abi::bgra));
    EXPECT_EQ(p.width[0], c.w);
    EXPECT_EQ(p.height[0], c.h);
    D3D11_TEXTURE2D_DESC s{};
    d3d11Pool(pool).stagingTexture()->GetDesc(&s);
    EXPECT_EQ(static_cast<int>(s.Width), c.w);  // made again for each size
    EXPECT_EQ(static_cast<int>(s.Height), c.h);
    // The driver may pad rows, so the pitch is only bounded from below: 1920 pixels of 4 bytes
    // need at least 7680. The row check therefore steps by stride, not by width.
    EXPECT_GE(p.stride[0], c.w * 4);
    EXPECT_EQ(planes[1], nullptr);
    EXPECT_EQ(firstWrongRow(planes[0], p.stride[0], c.w, c.h, 2, 0), -1) << c.askW;
    buffer->unmap(NativeVideoBuffer::HostMemory);
  }
}

// One staging texture serves the pool: a host map of B ends A's, and A mapped again shows A.
TEST(D3D11Pool, AnotherBuffersHostMapEndsTheFirstHolders) {
  ComPtr<ID3D11Device> dev = device();
  ASSERT_TRUE(dev);
  // The seeds keep the two pictures apart in every row: over 32 rows A holds the bytes 0 to 31 and
  // B 100 to 131, so a map showing the wrong buffer fails at row 0.
  ComPtr<ID3D11Texture2D> ta = bgraArray(dev.Get(), 64, 32, 1, 0), tb = bgraArray(dev.Get(), 64, 32, 1, 100);
  auto pool = NativeVideoBufferPool::create("D3D11");
  auto a = wrap(*pool, ta.Get(), 0), b = wrap(*pool, tb.Get(), 0);
  // The cast opens the buffer's own host record, since the pool clears A's plane pointers there
  // without any call on A.
  auto& bufferA = static_cast<d3d11::D3D11Buffer&>(*a);
  MapParameter p;
  ASSERT_TRUE(a->map(NativeVideoBuffer::HostMemory, &p));
  EXPECT_NE(bufferA.host.planes[0], nullptr);
  MapParameter q;
  auto** pb = static_cast<uint8_t**>(b->map(NativeVideoBuffer::HostMemory, &q));
  ASSERT_TRUE(pb);
  EXPECT_EQ(bufferA.host.planes[0], nullptr);  // A's pointers would now read B's picture
  EXPECT_EQ(firstWrongRow(pb[0], q.stride[0], 64, 32, 0, 100), -1);
  // B is still mapped here, so this map takes the stage back from it. The late unmap of B that
  // follows must then leave A's pointers and rows alone.
  MapParameter r;
  auto** pa = static_cast<uint8_t**>(a->map(NativeVideoBuffer::HostMemory, &r));
  ASSERT_TRUE(pa);
  b->unmap(NativeVideoBuffer::HostMemory);  // B no longer holds the stage: A's map stays
  EXPECT_EQ(bufferA.host.planes[0], pa[0]);
  EXPECT_EQ(firstWrongRow(pa[0], r.stride[0], 64, 32, 0, 0), -1);
}

TEST(D3D11Pool, ASameDeviceConsumerGetsTheTextureAndItsSlice) {
  ComPtr<ID3D11Device> dev = device();
  ComPtr<ID3D11Texture2D> t = bgraArray(dev.Get(), 64, 32, 3, 0);
  auto pool = NativeVideoBufferPool::create("D3D11");
  int released = 0;
  // Taken before the texture is wrapped and compared after the inner scope has ended the buffer.
  // The pool is still alive at that point, so a reference kept by either of them would show.
  const ULONG before = referencesOf(t.Get());
  {
    LogCapture log;
    auto buffer = wrap(*pool, t.Get(), 2, [&released] { ++released; });
    EXPECT_TRUE(log.containing("ERROR@").empty());  // a device without fences gets no sync object attached
    // A null consumer device and the texture's own device must give the same answer: the original
    // texture with its slice index, without a copy and without a fence to wait for.
    for (ID3D11Device* consumer : {static_cast<ID3D11Device*>(nullptr), dev.Get()}) {
      MapParameter p;
      p.device = consumer;
      auto* result = static_cast<abi::D3D11MapResult*>(buffer->map(NativeVideoBuffer::D3D11, &p));
      ASSERT_TRUE(result);
      EXPECT_EQ(result->textures[0], t.Get());
      EXPECT_EQ(result->textures[1], nullptr);
      EXPECT_EQ(result->planeCount, 1);
      EXPECT_EQ(result->arrayIndex, 2);
      EXPECT_EQ(result->fence, nullptr);
      EXPECT_EQ(result->fenceValue, 0u);
      EXPECT_EQ(p.format, static_cast<int32_t>(abi::bgra));
      buffer->unmap(NativeVideoBuffer::D3D11);
    }
    // The Native target takes no MapParameter and returns the buffer's own record, which names the
    // texture and slice that were wrapped.
    auto* record = static_cast<d3d11::D3D11BufferRecord*>(buffer->map(NativeVideoBuffer::Native, nullptr));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->texture, t.Get());
    EXPECT_EQ(record->subresource, 2);
    // The maps and unmaps so far must not have run the callback; it is due when the buffer goes at
    // the end of this scope.
    EXPECT_EQ(released, 0);
  }
  EXPECT_EQ(released, 1);
  EXPECT_EQ(referencesOf(t.Get()), before);
}

// Three refusals in turn: no record at all, a record without a resource, and a resource that is a
// vertex buffer rather than a 2D texture.
TEST(D3D11Pool, ResourcesThatAreNoTextureAreRefused) {
  ComPtr<ID3D11Device> dev = device();
  auto pool = NativeVideoBufferPool::create("D3D11");
  EXPECT_EQ(pool->getBuffer(nullptr, {}), nullptr);
  abi::DX11Resource none;
  EXPECT_EQ(pool->getBuffer(&none, {}), nullptr);
  D3D11_BUFFER_DESC bd{64, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  ComPtr<ID3D11Buffer> notTexture;
  ASSERT_EQ(dev->CreateBuffer(&bd, nullptr, notTexture.GetAddressOf()), S_OK);
  abi::DX11Resource r;
  r.resource = notTexture.Get();
  // Created after the first two refusals, so the single expected line belongs to the failed
  // texture query on the vertex buffer.
  LogCapture log;
  EXPECT_EQ(pool->getBuffer(&r, {}), nullptr);
  EXPECT_EQ(log.containing("dc.As(&view)").size(), 1u);
}

// A bare buffer of another kind.
class OtherBuffer : public NativeVideoBuffer {
 public:
  // Its type is GL, so VideoFrame::get has to refuse a frame that holds it and leave the caller's
  // record as it was.
  void* map(Type, abi::MapParameter*) override { return nullptr; }
  Type type() override { return GL; }
};

TEST(D3D11Pool, VideoFrameGetFillsTheRecordOfD3D11Frames) {
  ComPtr<ID3D11Device> dev = device();
  ComPtr<ID3D11Texture2D> t = bgraArray(dev.Get(), 64, 32, 2, 0);
  abi::DX11Resource in;
  in.resource = t.Get();
  in.subresource = 1;
  // With no pool passed and 0 x 0 as the size, the frame is still built around a native buffer.
  // The record read back must name slice 1 of the same texture, with the texture also as its
  // single plane.
  abi::VideoFrame frame = abi::VideoFrame::from(nullptr, in, 0, 0);
  ASSERT_TRUE(frame.nativeBuffer());
  abi::DX11Resource out;
  ASSERT_TRUE(frame.get(&out, nullptr));
  EXPECT_EQ(out.resource, static_cast<ID3D11DeviceChild*>(t.Get()));
  EXPECT_EQ(out.subresource, 1);
  EXPECT_EQ(out.planes[0], t.Get());
  EXPECT_EQ(out.planeCount, 1);

  // Refused, logged: a frame larger than its texture, a pool of another kind (it would read the record as
  // its own).
  LogCapture log;
  // The texture has 32 rows, so a 64x40 frame asks for 8 rows that don't exist and comes back
  // invalid.
  EXPECT_FALSE(abi::VideoFrame::from(nullptr, in, 64, 40).isValid());
  EXPECT_EQ(log.containing("is larger than its texture").size(), 1u);
  std::shared_ptr<NativeVideoBufferPool> compressed = NativeVideoBufferPool::create("Compressed");
  ASSERT_TRUE(compressed);
  EXPECT_FALSE(abi::VideoFrame::from(&compressed, in, 0, 0).isValid());
  EXPECT_EQ(log.containing("is not a Direct3D 11 buffer pool").size(), 1u);

  abi::VideoFrame other(64, 32, abi::VideoFormat(abi::nv12), std::make_shared<OtherBuffer>(), nullptr);
  abi::DX11Resource untouched;
  EXPECT_FALSE(other.get(&untouched, nullptr));
  EXPECT_EQ(untouched.resource, nullptr);
  EXPECT_FALSE(abi::VideoFrame().get(&untouched, nullptr));
}

TEST(D3D11Pool, ADirect3D12ConsumerWithoutSharingGetsNothing) {
  ComPtr<ID3D11Device> dev = device();
  ComPtr<ID3D11Texture2D> t = bgraArray(dev.Get(), 64, 32, 1, 0);
  auto pool = NativeVideoBufferPool::create("D3D11");
  auto buffer = wrap(*pool, t.Get(), 0);
  MapParameter none;
  EXPECT_EQ(buffer->map(NativeVideoBuffer::D3D12, &none), nullptr);  // no queue
  ComPtr<ID3D12Device> dev12 = createD3D12Device(nullptr, -1, 0xb000);
  // Skipping returns from the test here, so the refusal without a queue above is checked even on
  // machines that have no Direct3D 12 device.
  if (!dev12) GTEST_SKIP() << "no Direct3D 12 device here";
  D3D12_COMMAND_QUEUE_DESC qd{};
  ComPtr<ID3D12CommandQueue> queue;
  ASSERT_EQ(dev12->CreateCommandQueue(&qd, IID_PPV_ARGS(&queue)), S_OK);
  MapParameter p;
  // For the D3D12 target the device field carries the consumer's command queue, not its device.
  p.device = queue.Get();
  LogCapture log;
  EXPECT_EQ(buffer->map(NativeVideoBuffer::D3D12, &p), nullptr);  // Wine shares no NT handles
  EXPECT_EQ(log.containing("D3D11BufferPool::map: (0X").size(), 1u);
}

// ---- behaviour fixed per process: in children

TEST(D3D11PoolChild, DISABLED_ConversionWithoutAVideoDevice) {
  ComPtr<ID3D11Device> dev = device();
  ComPtr<ID3D11Texture2D> t = bgraArray(dev.Get(), 64, 32, 1, 0);
  auto pool = NativeVideoBufferPool::create("D3D11");
  auto buffer = wrap(*pool, t.Get(), 0);
  LogCapture log;
  MapParameter p;
  // D3D11_D3D11_RGB is set by the parent and asks for the BGRA conversion. No video layer double
  // is installed here, so the pool meets Wine's missing video device, logs it and returns null
  // instead of handing out the unconverted texture.
  EXPECT_EQ(buffer->map(NativeVideoBuffer::D3D11, &p), nullptr);
  EXPECT_GE(log.containing("dev_.As(&viddev_)").size(), 1u);
  EXPECT_EQ(log.containing("process ID3D11Texture2D error").size(), 1u);
  EXPECT_TRUE(buffer->map(NativeVideoBuffer::HostMemory, &p));  // the consumer's fallback
}

// Handed to map through the untyped colorSpace pointer, so the layout matters: the colour space
// comes first and the HDR metadata follows it.
struct ColorRecord {
  abi::ColorSpace cs;
  abi::HDRMetadata hdr;
};

ColorRecord pqRecord() {
  ColorRecord r{};
  r.cs = {abi::ColorSpace::Primary::BT2100, abi::ColorSpace::Transfer::PQ, abi::ColorSpace::Matrix::BT2020_NCL,
          abi::ColorSpace::Range::Limited};
  // An easily recognised value that can be followed to the driver: the child prints it from the
  // recorded metadata as maxCLL and the parent expects 1000.
  r.hdr.contentLight.MaxCLL = 1000;
  return r;
}

// Prints how the test's video layer was driven, for the parent (D3D11_HDR_VP differs between children).
TEST(D3D11PoolChild, DISABLED_ConversionThroughTheVideoLayer) {
  // Declared before the installer, pools and buffers, so it is destroyed after all of them; the
  // layers write to it through a plain pointer. The installer in turn must exist before a pool
  // opens its video layer.
  test::VideoLayerLog layer;
  layer.featureCaps = 0x800;
  test::VideoLayerDouble::Install install(&layer);
  ComPtr<ID3D11Device> dev = device();
  ComPtr<ID3D11Texture2D> t = bgraArray(dev.Get(), 1920, 1088, 2, 0);
  auto pool = NativeVideoBufferPool::create("D3D11");
  auto buffer = wrap(*pool, t.Get(), 1);
  for (int i = 0; i < 2; ++i) {
    MapParameter p;
    p.width[0] = 1920;
    p.height[0] = 1080;
    auto* result = static_cast<abi::D3D11MapResult*>(buffer->map(NativeVideoBuffer::D3D11, &p));
    ASSERT_TRUE(result);
    EXPECT_EQ(p.format, 176);
    EXPECT_EQ(result->planeCount, 1);
    D3D11_TEXTURE2D_DESC d{};
    result->textures[0]->GetDesc(&d);
    EXPECT_EQ(d.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(d.Width, 1920u);
    EXPECT_EQ(d.Height, 1080u);
    EXPECT_EQ(d.BindFlags, static_cast<UINT>(D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE));
    // The output holds the slice's top 1080 rows.
    auto outPool = NativeVideoBufferPool::create("D3D11");
    auto outBuffer = wrap(*outPool, result->textures[0], 0);
    MapParameter h;
    auto** planes = static_cast<uint8_t**>(outBuffer->map(NativeVideoBuffer::HostMemory, &h));
    ASSERT_TRUE(planes);
    // The output has a single slice, but its rows carry the pattern of source slice 1: row 0 holds
    // 3, and row 1079 holds (1079 + 3) & 0xff = 58.
    EXPECT_EQ(firstWrongRow(planes[0], h.stride[0], 1920, 1080, 1, 0), -1);
    outBuffer->unmap(NativeVideoBuffer::HostMemory);
    buffer->unmap(NativeVideoBuffer::D3D11);
  }
  EXPECT_EQ(layer.enumerators, 1);  // two maps of one size
  EXPECT_EQ(layer.processors, 1);
  // The enumerator and processor are reused for the second map, but the source rectangle and
  // colour spaces are set again for each conversion, hence two entries against one.
  ASSERT_EQ(layer.sourceRects.size(), 2u);
  EXPECT_EQ(layer.sourceRects[0].right, 1920);
  EXPECT_EQ(layer.sourceRects[0].bottom, 1080);
  ASSERT_EQ(layer.streamColorSpaces.size(), 2u);
  EXPECT_EQ(layer.streamColorSpaces[0], 8);  // no colour record
  EXPECT_EQ(layer.outputColorSpaces[0], DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709);

  ColorRecord pq = pqRecord();
  MapParameter p;
  p.width[0] = 1920;
  p.height[0] = 1080;
  p.colorSpace = &pq;
  ASSERT_TRUE(buffer->map(NativeVideoBuffer::D3D11, &p));
  // These results depend on D3D11_HDR_VP, so they are printed for the parent to judge. The two
  // earlier maps had no colour record, so back() is this map's stream value and the metadata count
  // is its doing alone.
  test::printChildValue("pqStream", std::to_string(layer.streamColorSpaces.back()));
  test::printChildValue("pqMetadata", std::to_string(layer.metadata.size()));
  test::printChildValue("pqRecordKept", p.colorSpace ? "1" : "0");
  // Without the capability switched on nothing was recorded, and element 0 would not exist.
  if (!layer.metadata.empty()) test::printChildValue("maxCLL", std::to_string(layer.metadata[0].MaxContentLightLevel));

  layer.context1 = false;  // a driver without the colour-space-1 calls gets the legacy values
  auto pool2 = NativeVideoBufferPool::create("D3D11");
  auto buffer2 = wrap(*pool2, t.Get(), 0);
  MapParameter q;
  ASSERT_TRUE(buffer2->map(NativeVideoBuffer::D3D11, &q));
  // One entry in total also shows that the three maps before the switch never took the legacy
  // path.
  ASSERT_EQ(layer.legacyStream.size(), 1u);
  // The double copies the colour space bit field into a UINT unchanged, so this is the packed
  // value: 22 = 16 + 4 + 2, bits 1, 2 and 4 set.
  EXPECT_EQ(layer.legacyStream[0], 22u);
}

TEST(D3D11PoolChild, DISABLED_HostOnly) {
  ComPtr<ID3D11Device> dev = device();
  ComPtr<ID3D11Texture2D> t = bgraArray(dev.Get(), 64, 32, 1, 0);
  auto pool = NativeVideoBufferPool::create("D3D11");
  auto buffer = wrap(*pool, t.Get(), 0);
  // The parent sets ROFA_HOST, and each GPU target must then be refused while the host map below
  // still works on the same buffer.
  for (NativeVideoBuffer::Type target : {NativeVideoBuffer::GL, NativeVideoBuffer::D3D11, NativeVideoBuffer::D3D12}) {
    MapParameter p;
    EXPECT_EQ(buffer->map(target, &p), nullptr) << static_cast<int>(target);
  }
  MapParameter p;
  EXPECT_TRUE(buffer->map(NativeVideoBuffer::HostMemory, &p));
}

TEST(D3D11PoolChild, DISABLED_Nv12SharedResourceTestRunsOnce) {
  auto pool = NativeVideoBufferPool::create("D3D11");
  LogCapture log;
  void* first = pool->nativeResource("nv12sr");
  // Asked of a second, temporary pool: the same answer with one log line in total shows the result
  // is kept per process, not per pool. The answer itself may be null, so only equality is checked.
  void* second = NativeVideoBufferPool::create("D3D11")->nativeResource("nv12sr");
  EXPECT_EQ(first, second);
  EXPECT_EQ(log.containing("testing shared D3D11 NV12 texture as decoder and shader resource...").size(), 1u);
  EXPECT_EQ(pool->nativeResource("device"), nullptr);  // no "d3d11.device" set
  EXPECT_EQ(pool->nativeResource("other"), nullptr);
}

void expectChildPasses(const char* name, const std::vector<test::EnvSetting>& env, std::string* output = nullptr) {
  const test::ChildResult r = test::runTestInChild(std::string("D3D11PoolChild.DISABLED_") + name, env);
  EXPECT_EQ(r.exitCode, 0) << name << "\n" << r.output;
  // The exit code is not enough, since a googletest run whose filter matches nothing also ends
  // with 0. The summary line proves that exactly one test ran and passed, which also catches a
  // misspelt name or a skipped child.
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << name << "\n" << r.output;
  if (output) *output = r.output;
}

TEST(D3D11Pool, ConversionWithoutAVideoDeviceLeavesTheConsumerOnHostMemory) {
  expectChildPasses("ConversionWithoutAVideoDevice", {{"D3D11_D3D11_RGB", "1"}});
}

// HDR10 metadata reaches the driver only with D3D11_HDR_VP on and the metadata capability; the pool then
// drops the consumer's colour record.
TEST(D3D11Pool, ConversionThroughTheVideoLayerFollowsTheColourRecord) {
  struct Case {
    const char* hdrVp;
    std::string stream;
    const char* metadata;
    const char* kept;
  };
  // Computed with the library's own conversion from the record the child uses, so the expectation
  // follows pqRecord if that changes.
  const std::string pq = std::to_string(toDXGIColorSpace(pqRecord().cs));
  // With the switch at 0 the PQ record changes nothing: the stream stays at 8, as without a
  // record, no metadata is sent and the record is left for the consumer. With 1, the stream is PQ,
  // metadata is sent once and the record is cleared.
  for (const Case& c : {Case{"0", "8", "0", "1"}, Case{"1", pq, "1", "0"}}) {
    std::string out;
    expectChildPasses("ConversionThroughTheVideoLayer", {{"D3D11_D3D11_RGB", "1"}, {"D3D11_HDR_VP", c.hdrVp}}, &out);
    EXPECT_EQ(test::childValue(out, "pqStream"), c.stream) << c.hdrVp;
    EXPECT_EQ(test::childValue(out, "pqMetadata"), c.metadata) << c.hdrVp;
    EXPECT_EQ(test::childValue(out, "pqRecordKept"), c.kept) << c.hdrVp;
    if (std::string(c.metadata) == "1") {
      EXPECT_EQ(test::childValue(out, "maxCLL"), "1000");
    }
  }
}

TEST(D3D11Pool, HostOnlyRefusesTheGpuTargets) { expectChildPasses("HostOnly", {{"ROFA_HOST", "1"}}); }

// Needs no environment setting; the child is there for a fresh process, in which no earlier test
// can have triggered the one-time check.
TEST(D3D11Pool, Nv12SharedResourceTestRunsOnce) { expectChildPasses("Nv12SharedResourceTestRunsOnce", {}); }

}  // namespace
}  // namespace zel
