// The "CUDA" pool's Direct3D maps under Wine, on the test-built driver (nvcuda.dll, reached through a DLL
// directory in child processes): Direct3D 11 textures registered with the driver are uploaded with
// UpdateSubresource at unmap, so read-backs show what the copies wrote; Direct3D 12 imports are recorded by
// the driver (the memory of the Direct3D 12 resources is not reached).
#include <windows.h>
#include <d3d11.h>
#include <d3d12.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/platform.h"
#include "d3d/d3d11_device.h"
#include "d3d/d3d12_device.h"
#include "d3d/feature_level.h"
#include "hwbuffer/cuda/cuda_buffer_pool.h"
#include "hwbuffer/cuda/cuda_driver.h"
#include "hwbuffer/cuda_test_log.h"
#include "support/child_process.h"
#include "support/fake_cuda.h"
#include "support/log_capture.h"
#include "zel/native_video_buffer.h"

using Microsoft::WRL::ComPtr;
using namespace zel::abi;
using zel::test::countContaining;
using zel::test::joined;
using zel::test::LogCapture;

namespace {

// Small enough to check every row. For nv12 this means 48 rows of luma and 24 of chroma, each row
// 64 bytes wide.
constexpr int kWidth = 64, kHeight = 48;

// A picture in the driver's device memory (host memory there): every byte of plane p, row r is
// (seed + 7p + r) & 0xff; the planes follow each other in one allocation, kPitch bytes a row.
constexpr int kPitch = 512;
// The frame handed to the pool, with the row count of each plane kept beside it for checking
// texture heights and read-backs.
struct DevicePicture {
  CUDAFrame frame;
  std::vector<int> rows;
};
// Allocates and fills a picture for the given pool. For example, with seed 30, row 2 of plane 1 is
// filled with 30 + 7 + 2 = 39. The seed lets a test tell two pictures apart after they went
// through the same textures.
DevicePicture makePicture(std::shared_ptr<NativeVideoBufferPool>& pool, PixelFormat pixel, int seed) {
  DevicePicture picture;
  const VideoFormat format(pixel);
  auto* ctx = static_cast<zel::cuda::CUcontext>(pool->nativeResource(nullptr));
  EXPECT_NE(ctx, nullptr);
  // The allocation is made with the pool's own context current, and the pop below balances this
  // push so that the thread's context stack ends as it began.
  EXPECT_EQ(zel::cuda::cuCtxPushCurrent(ctx), 0);
  int total = 0;
  for (int p = 0; p < format.planeCount(); ++p) {
    picture.rows.push_back(format.height(kHeight, p));
    total += picture.rows.back();
  }
  // One block for all planes: nv12 has 48 + 24 = 72 rows, so 72 * 512 = 36864 bytes.
  const zel::cuda::CUdeviceptr memory = zel::test::fakeCudaAlloc(static_cast<size_t>(kPitch) * total);
  zel::cuda::CUcontext popped = nullptr;
  zel::cuda::cuCtxPopCurrent(&popped);
  auto* bytes = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(memory));
  // Counts rows over the whole allocation, while r starts again at 0 in each plane. Plane 1 of
  // nv12 therefore begins at row 48, byte 24576, but its fill value starts from r = 0.
  int row = 0;
  for (int p = 0; p < format.planeCount(); ++p) {
    picture.frame.cuptr[p] = memory + static_cast<zel::cuda::CUdeviceptr>(row) * kPitch;
    picture.frame.stride[p] = kPitch;
    for (int r = 0; r < picture.rows[p]; ++r, ++row) std::memset(bytes + row * kPitch, (seed + 7 * p + r) & 0xff, kPitch);
  }
  picture.frame.format = static_cast<int32_t>(pixel);
  return picture;
}

// Each call makes a new device; the tests with two devices rely on them being distinct.
ComPtr<ID3D11Device> d3d11Device() { return zel::createD3D11Device(nullptr, -1, zel::d3d::Level_12_1, 0); }

// Slice `slice` of texture t equals plane p of the picture (bytes: the plane's bytes per row).
void expectSlice(ID3D11Texture2D* t, UINT slice, int p, int seed, int rows, int bytes) {
  ComPtr<ID3D11Device> device;
  t->GetDevice(&device);
  ComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(&context);
  D3D11_TEXTURE2D_DESC desc{};
  t->GetDesc(&desc);
  // A default texture cannot be read by the CPU, so the slice goes through a staging copy. Format
  // and size stay as they are, since the copy needs them to match; a staging texture may have no
  // bind flags, and one slice is enough.
  desc.ArraySize = 1;
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  ComPtr<ID3D11Texture2D> staging;
  ASSERT_TRUE(SUCCEEDED(device->CreateTexture2D(&desc, nullptr, &staging)));
  // The slice number serves directly as the source subresource index, which holds for textures
  // with a single mip level. The destination has one slice, hence 0.
  context->CopySubresourceRegion(staging.Get(), 0, 0, 0, 0, t, slice, nullptr);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  ASSERT_TRUE(SUCCEEDED(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped)));
  for (int r = 0; r < rows; ++r) {
    // The driver chooses RowPitch, which may be larger than the bytes in a row, so rows are
    // stepped by it.
    const auto* line = static_cast<const uint8_t*>(mapped.pData) + static_cast<size_t>(r) * mapped.RowPitch;
    const uint8_t want = static_cast<uint8_t>(seed + 7 * p + r);
    EXPECT_EQ(line[0], want) << "plane " << p << " row " << r;
    // Checking the last byte as well catches a copy that is too narrow, such as one counting
    // pixels where a 16-bit format needs two bytes for each.
    EXPECT_EQ(line[bytes - 1], want) << "plane " << p << " row " << r;
  }
  context->Unmap(staging.Get(), 0);
}

// Makes a pool with the given options, which are set before the final call with a null key.
// Returns null if the pool cannot be created, so callers assert on the result.
std::shared_ptr<NativeVideoBufferPool> pool(const std::vector<std::pair<const char*, const char*>>& keys) {
  auto p = NativeVideoBufferPool::create("CUDA");
  EXPECT_NE(p, nullptr);
  if (!p) return p;
  for (const auto& [key, value] : keys) p->setNativeResource(key, value);
  p->setNativeResource(nullptr, nullptr);
  return p;
}

// Maps for the given device at the common picture size. A null device is passed on as it is, and
// one test depends on that.
D3D11MapResult* map11(NativeVideoBuffer& buffer, ID3D11Device* device) {
  MapParameter param;
  param.width[0] = kWidth;
  param.height[0] = kHeight;
  param.device = device;
  return static_cast<D3D11MapResult*>(buffer.map(NativeVideoBuffer::D3D11, &param));
}

// Wine's Direct3D 12 makes shared resources but no NT handles for them (E_NOTIMPL). The test gives its
// device a copy of its method table whose CreateSharedHandle hands out an event handle instead, which the
// test-built driver records at import like any handle.
constexpr size_t kCreateSharedHandleSlot = 31;  // IUnknown 3, ID3D12Object 4, ID3D12Device's 25th method
// Ignores what is to be shared and only has to produce a handle that is valid to pass on; a failed
// event creation is reported as E_FAIL.
HRESULT STDMETHODCALLTYPE standInSharedHandle(ID3D12Device*, ID3D12DeviceChild*, const SECURITY_ATTRIBUTES*, DWORD,
                                              LPCWSTR, HANDLE* handle) {
  *handle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return *handle ? S_OK : E_FAIL;
}
// Replaces the method table pointer, the first word of the COM object, for as long as this object
// lives. Only this one device is affected, because the original table is copied and not written
// to. No reference is held, so the device has to outlive it.
class SharedHandleStandIn {
 public:
  explicit SharedHandleStandIn(ID3D12Device* device) : object_(reinterpret_cast<void***>(device)) {
    original_ = *object_;
    table_.assign(original_, original_ + 64);
    // Slots count from 0: 3 + 4 methods come first, and the 25th after them is 3 + 4 + 24 = 31.
    // The other copied entries still lead to the device's own methods.
    table_[kCreateSharedHandleSlot] = reinterpret_cast<void*>(&standInSharedHandle);
    *object_ = table_.data();
  }
  // Puts the original table back before table_ is freed; otherwise the device's next call would go
  // through released memory.
  ~SharedHandleStandIn() { *object_ = original_; }

 private:
  void*** object_;
  void** original_;
  std::vector<void*> table_;
};

// --- children ---

// Textures per format and misc-flags option, and read-backs of each plane.
TEST(CudaD3DChild, DISABLED_D3D11Textures) {
  // Comes before any pool is made, so that the pools find the test-built driver.
  zel::test::reachFakeCudaDriver();
  ComPtr<ID3D11Device> device = d3d11Device();
  ASSERT_TRUE(device);
  struct Case {
    PixelFormat format;
    const char* miscFlags;  // null: unset
    int textures;
    UINT misc;
  };
  // With the option unset the flags depend on the format: 0x100 for nv12 and 2 for rgba. Setting
  // it to "0" has to clear them for both.
  const Case cases[] = {{PixelFormat::nv12, nullptr, 2, 0x100},
                        {PixelFormat::rgba, nullptr, 1, 2},
                        {PixelFormat::nv12, "0", 2, 0},
                        {PixelFormat::rgba, "0", 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(VideoFormat(c.format).name()) + (c.miscFlags ? " miscFlags" : ""));
    // A new capture for each case, so the count of 1 below refers to this case's map alone.
    LogCapture logs;
    std::vector<std::pair<const char*, const char*>> keys;
    if (c.miscFlags) keys.push_back({"miscFlags", c.miscFlags});
    auto p = pool(keys);
    ASSERT_TRUE(p);
    DevicePicture picture = makePicture(p, c.format, 30);
    auto buffer = p->getBuffer(&picture.frame, nullptr);
    ASSERT_TRUE(buffer);
    D3D11MapResult* result = map11(*buffer, device.Get());
    ASSERT_NE(result, nullptr) << joined(logs);
    EXPECT_EQ(result->planeCount, c.textures);
    EXPECT_EQ(result->arrayIndex, 0);
    const VideoFormat format(c.format);
    for (int i = 0; i < c.textures; ++i) {
      ASSERT_NE(result->textures[i], nullptr);
      EXPECT_EQ(result->ownedTextures[i], result->textures[i]);
      D3D11_TEXTURE2D_DESC desc{};
      result->textures[i]->GetDesc(&desc);
      EXPECT_EQ(desc.MiscFlags, c.misc);
      EXPECT_EQ(desc.ArraySize, 1u);
      // Each plane has a texture of its own height: 48 and 24 for nv12, not one texture of 72
      // rows.
      EXPECT_EQ(static_cast<int>(desc.Height), picture.rows[i]);
      expectSlice(result->textures[i], 0, i, 30, picture.rows[i], format.bytesPerLine(kWidth, i));
    }
    // The entry after the last texture stays null.
    EXPECT_EQ(result->textures[c.textures], nullptr);
    if (c.textures == 2) {
      EXPECT_EQ(countContaining(logs, "CUDA interop with D3D11 textures w/o persistent map array 0"), 1)
          << joined(logs);
    }
  }
  // Another format of the same size gets textures of its own.
  auto p = pool({});
  ASSERT_TRUE(p);
  // Both pictures share pool, device and size, so only the format can tell the pool that the nv12
  // textures do not fit. The seeds 3 and 60 show which picture was copied.
  DevicePicture nv12 = makePicture(p, PixelFormat::nv12, 3), p010 = makePicture(p, PixelFormat::p010le, 60);
  auto first = p->getBuffer(&nv12.frame, nullptr), second = p->getBuffer(&p010.frame, nullptr);
  ASSERT_NE(map11(*first, device.Get()), nullptr);
  D3D11MapResult* result = map11(*second, device.Get());
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->planeCount, 2);
  const VideoFormat format(PixelFormat::p010le);
  for (int i = 0; i < 2; ++i) {
    D3D11_TEXTURE2D_DESC desc{};
    result->textures[i]->GetDesc(&desc);
    EXPECT_EQ(desc.Format, i == 0 ? DXGI_FORMAT_R16_UNORM : DXGI_FORMAT_R16G16_UNORM);
    // For p010 a row is 128 bytes in both planes: 64 samples of 2 bytes, or 32 pairs of 4 bytes.
    expectSlice(result->textures[i], 0, i, 60, p010.rows[i], format.bytesPerLine(kWidth, i));
  }
  EXPECT_EQ(zel::test::fakeCudaBoundsViolations(), 0);
}

// The array ring, and a second device.
TEST(CudaD3DChild, DISABLED_D3D11ArrayAndDevices) {
  zel::test::reachFakeCudaDriver();
  ComPtr<ID3D11Device> first = d3d11Device(), second = d3d11Device();
  ASSERT_TRUE(first && second);
  ASSERT_NE(first.Get(), second.Get());
  for (const char* array : {"3", "1", "0"}) {
    SCOPED_TRACE(std::string("array ") + array);
    auto p = pool({{"array", array}});
    ASSERT_TRUE(p);
    DevicePicture a = makePicture(p, PixelFormat::nv12, 10), b = makePicture(p, PixelFormat::nv12, 90);
    auto bufferA = p->getBuffer(&a.frame, nullptr), bufferB = p->getBuffer(&b.frame, nullptr);
    // The index moves on before each transfer, so a ring of 3 starts at slice 1 and wraps to 0 at
    // the third map. It keeps advancing although the buffers alternate, so it belongs to what they
    // share and not to one buffer. Sizes 1 and 0 both stay at slice 0.
    const std::vector<int> expected = std::string(array) == "3" ? std::vector<int>{1, 2, 0, 1}
                                                                : std::vector<int>{0, 0, 0, 0};
    for (size_t i = 0; i < expected.size(); ++i) {
      NativeVideoBuffer& buffer = i % 2 ? *bufferB : *bufferA;
      D3D11MapResult* result = map11(buffer, first.Get());
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(result->arrayIndex, expected[i]) << i;
      D3D11_TEXTURE2D_DESC desc{};
      result->textures[0]->GetDesc(&desc);
      EXPECT_EQ(desc.ArraySize, static_cast<UINT>(std::max(std::atoi(array), 1)));
      // Reads the chroma plane of the slice just written. With a ring of 3, the map at i = 3
      // returns to slice 1 and must show seed 90 in place of the 10 written there at i = 0.
      expectSlice(result->textures[1], static_cast<UINT>(result->arrayIndex), 1, i % 2 ? 90 : 10, kHeight / 2, kWidth);
    }
    // The same buffer on another device: textures of that device, made anew.
    D3D11MapResult* onFirst = map11(*bufferA, first.Get());
    ASSERT_NE(onFirst, nullptr);
    ID3D11Texture2D* firstTexture = onFirst->textures[0];
    // The extra reference keeps the first texture alive through the second map. Without it the
    // texture could be freed and its address used again, and comparing the pointers would prove
    // nothing.
    firstTexture->AddRef();
    D3D11MapResult* onSecond = map11(*bufferA, second.Get());
    ASSERT_NE(onSecond, nullptr);
    EXPECT_NE(onSecond->textures[0], firstTexture);
    ComPtr<ID3D11Device> owner;
    onSecond->textures[0]->GetDevice(&owner);
    EXPECT_EQ(owner.Get(), second.Get());
    expectSlice(onSecond->textures[0], static_cast<UINT>(onSecond->arrayIndex), 0, 10, kHeight, kWidth);
    firstTexture->Release();
  }
  // No device: no map, the consumer takes host memory.
  auto p = pool({});
  DevicePicture picture = makePicture(p, PixelFormat::nv12, 1);
  auto buffer = p->getBuffer(&picture.frame, nullptr);
  EXPECT_EQ(map11(*buffer, nullptr), nullptr);
}

// "persistent": the textures stay mapped across the transfers into them, each completed by a stream
// synchronisation (the slices of the ring still read back right); another device unmaps them before they
// are unregistered, and so does the pool's end.
TEST(CudaD3DChild, DISABLED_D3D11Persistent) {
  zel::test::reachFakeCudaDriver();
  ComPtr<ID3D11Device> first = d3d11Device(), second = d3d11Device();
  ASSERT_TRUE(first && second);
  LogCapture logs;
  auto p = pool({{"array", "3"}, {"persistent", "1"}});
  ASSERT_TRUE(p);
  DevicePicture a = makePicture(p, PixelFormat::nv12, 10), b = makePicture(p, PixelFormat::nv12, 90);
  auto bufferA = p->getBuffer(&a.frame, nullptr), bufferB = p->getBuffer(&b.frame, nullptr);
  // Totals of map, unmap and unregister calls, in that order. They are running counts, so the
  // checks compare them with the values taken just before the first map.
  auto calls = [] {
    return std::vector<int>{zel::test::fakeCudaCalls("cuGraphicsMapResources"),
                            zel::test::fakeCudaCalls("cuGraphicsUnmapResources"),
                            zel::test::fakeCudaCalls("cuGraphicsUnregisterResource")};
  };
  const std::vector<int> start = calls();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    D3D11MapResult* result = map11(i % 2 ? *bufferB : *bufferA, first.Get());
    ASSERT_NE(result, nullptr) << joined(logs);
    expectSlice(result->textures[0], static_cast<UINT>(result->arrayIndex), 0, i % 2 ? 90 : 10, kHeight, kWidth);
    expectSlice(result->textures[1], static_cast<UINT>(result->arrayIndex), 1, i % 2 ? 90 : 10, kHeight / 2, kWidth);
  }
  // One map call covers the textures of both planes, and it is not repeated for the later three
  // transfers.
  EXPECT_EQ(calls(), (std::vector<int>{start[0] + 1, start[1], start[2]})) << "mapped once for four transfers";
  EXPECT_EQ(countContaining(logs, "CUDA interop with D3D11 textures w/ persistent map array 3"), 1);
  ASSERT_NE(map11(*bufferA, second.Get()), nullptr);
  // The change of device adds one unmap call for the old pair, one unregister call for each of its
  // two textures, and one map call for the new pair.
  EXPECT_EQ(calls(), (std::vector<int>{start[0] + 2, start[1] + 1, start[2] + 2}))
      << "another device: unmapped, unregistered, made and mapped anew";
  // The buffers go first, then the pool, so nothing here still holds the textures when the counts
  // are read.
  bufferA.reset();
  bufferB.reset();
  p.reset();
  // Over the whole test two devices had two textures each, which makes four unregister calls, and
  // each of the two map calls has its unmap.
  EXPECT_EQ(calls(), (std::vector<int>{start[0] + 2, start[1] + 2, start[2] + 4})) << "the pool's end unmaps";
  EXPECT_EQ(countContaining(logs, "CUDA ERROR@"), 0) << joined(logs);
  EXPECT_EQ(zel::test::fakeCudaBoundsViolations(), 0);
}

// Direct3D 12: the footprint of each plane, the committed resources and the recorded imports.
TEST(CudaD3DChild, DISABLED_D3D12Resources) {
  zel::test::reachFakeCudaDriver();
  ComPtr<ID3D12Device> device = zel::createD3D12Device(nullptr, -1, zel::d3d::Level_11_0);
  if (!device) GTEST_SKIP() << "no Direct3D 12 device";
  D3D12_COMMAND_QUEUE_DESC queueDesc{};
  ComPtr<ID3D12CommandQueue> queue;
  ASSERT_TRUE(SUCCEEDED(device->CreateCommandQueue(&queueDesc, IID_PPV_ARGS(&queue))));
  // Declared after the device, so it is destroyed first and restores the method table while the
  // device still exists.
  const SharedHandleStandIn standIn(device.Get());
  using ImportInfo = long long (*)(const char*);
  // The driver exports a function that answers questions about its recorded imports by name. It is
  // looked up at run time, in the library the pool itself uses.
  auto info = reinterpret_cast<ImportInfo>(zel::platform::findSymbol(zel::cuda::loadCudaDriver(), "fake_cuda_import_info"));
  ASSERT_NE(info, nullptr);
  for (const bool dedicated : {false, true}) {
    for (const char* pbo : {"1", "0"}) {
      SCOPED_TRACE(std::string(dedicated ? "dedicated " : "") + "pbo " + pbo);
      LogCapture logs;
      auto p = pool({{"pbo", pbo}, {"extMem.dedicated", dedicated ? "1" : "0"}});
      ASSERT_TRUE(p);
      DevicePicture picture = makePicture(p, PixelFormat::nv12, 5);
      auto buffer = p->getBuffer(&picture.frame, nullptr);
      MapParameter param;
      param.width[0] = kWidth;
      param.height[0] = kHeight;
      // For Direct3D 12 the device field carries the command queue, not the device.
      param.device = queue.Get();
      auto* result = static_cast<D3D12MapResult*>(buffer->map(NativeVideoBuffer::D3D12, &param));
      // One line for each of the two nv12 planes.
      EXPECT_EQ(countContaining(logs, "d3d12 buffer for cuda offset: 0, pitch: "), 2) << joined(logs);
      ASSERT_NE(result, nullptr) << joined(logs);
      EXPECT_EQ(result->planeCount, 2);
      EXPECT_NE(result->resources[1], nullptr);
      // A dedicated import has to be recorded with type 5 and flag 1, any other with type 2 and
      // flag 0, whichever way pbo is set.
      EXPECT_EQ(info("type"), dedicated ? 5 : 2);
      EXPECT_EQ(info("flags"), dedicated ? 1 : 0);
      // The bound is the chroma plane, 64 * 24 = 1536 bytes. It is a minimum because alignment may
      // make the resource larger.
      EXPECT_GE(info("size"), kWidth * kHeight / 2);
      // Two planes, two imports. Pool and buffer end with each pass of the loop, so imports left
      // over from an earlier pass would raise this number.
      EXPECT_EQ(info("live"), 2);
      // Without "dedicated" the expected text has two spaces after "D3D12", since both
      // neighbouring pieces bring their own.
      EXPECT_EQ(countContaining(logs, std::string("CUDA-D3D12 ") + (dedicated ? "dedicated" : "") +
                                          " external mem interop via " + (pbo[0] == '1' ? "buffer" : "texture")),
                1)
          << joined(logs);
    }
  }
  // All four pools are gone by now, so every import must have been released.
  EXPECT_EQ(info("live"), 0);
  EXPECT_EQ(zel::test::fakeCudaBoundsViolations(), 0);
}

// ROFA_HOST=1 turns every GPU target off.
TEST(CudaD3DChild, DISABLED_HostOnly) {
  zel::test::reachFakeCudaDriver();
  ComPtr<ID3D11Device> device = d3d11Device();
  ASSERT_TRUE(device);
  auto p = pool({});
  DevicePicture picture = makePicture(p, PixelFormat::nv12, 1);
  auto buffer = p->getBuffer(&picture.frame, nullptr);
  // The device is valid here, unlike in the null device check of the array test, so the refusal
  // comes from the environment setting.
  EXPECT_EQ(map11(*buffer, device.Get()), nullptr);
  MapParameter param;
  param.width[0] = kWidth;
  param.height[0] = kHeight;
  EXPECT_EQ(buffer->map(NativeVideoBuffer::GL, &param), nullptr);
  EXPECT_EQ(buffer->map(NativeVideoBuffer::D3D12, &param), nullptr);
  // Host memory is the way that has to stay open when the GPU targets are off.
  EXPECT_NE(buffer->map(NativeVideoBuffer::HostMemory, &param), nullptr);
}

// --- parents ---

TEST(CudaD3D, Maps) {
  // The child test's name without its prefix, and the settings it needs on top of the common
  // driver environment.
  struct Case {
    const char* child;
    std::vector<zel::test::EnvSetting> extra;
  };
  const Case cases[] = {{"D3D11Textures", {}},
                        {"D3D11ArrayAndDevices", {}},
                        {"D3D11Persistent", {}},
                        {"D3D12Resources", {}},
                        {"HostOnly", {{"ROFA_HOST", "1"}}}};
  for (const Case& c : cases) {
    // The DISABLED_ prefix keeps the children out of a normal run, where the driver would not be
    // reachable. A process for each one also gives it its own environment and driver call counts.
    const auto r = zel::test::runTestInChild(std::string("CudaD3DChild.DISABLED_") + c.child,
                                             zel::test::fakeCudaEnvironment(c.extra));
    // The child's output is added to the message, as its failed checks are otherwise not visible
    // here. A child that skips itself, as the Direct3D 12 one may, also exits with 0.
    EXPECT_EQ(r.exitCode, 0) << c.child << "\n" << r.output;
  }
}

}  // namespace
