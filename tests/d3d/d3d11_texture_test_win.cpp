// The renderer's Direct3D 11 plane textures on Wine's Direct3D 11: uploads and their views, 1D and 3D
// textures, read-back, adopting an input texture of the same device and copying one of another device
// through host memory (Wine shares no textures between devices).

#include <windows.h>
#include <d3d11_4.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "d3d/d3d11_device.h"
#include "d3d/d3d11_texture.h"
#include "d3d/dxgi_values.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "tests/d3d/wine_d3d.h"

namespace zel {
namespace {

using Microsoft::WRL::ComPtr;
using test::LogCapture;
using test::referencesOf;
using test::wineDevice;

// Byte i is seed + 7i + (i >> 6), cut to 8 bits. The last term grows by one every 64 bytes and
// keeps rows from repeating too soon: without it the sequence has a period of 256 bytes, so a row
// read from 256 bytes too far would compare equal. With seed 3, byte 64 is 3 + 448 + 1 = 452,
// stored as 196.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 6));
  return v;
}

// The geometry and format of a texture on device, before create.
void shape(D3D11::Texture& t, ID3D11Device* device, int w, int h, DXGI_FORMAT format, UINT pitch = 0) {
  t.set(device);
  t.width = w;
  t.height = h;
  t.format = format;
  // The pitch describes the bytes later handed to create. The callers that leave it 0 create their
  // texture without initial data.
  t.rowPitch = pitch;
}

// Reads the format from the view's own description, so a test sees what was really made rather
// than what was asked for. The view must not be null, which the callers check first.
DXGI_FORMAT viewFormat(ID3D11ShaderResourceView* view, D3D11_SRV_DIMENSION* dimension = nullptr) {
  D3D11_SHADER_RESOURCE_VIEW_DESC d{};
  view->GetDesc(&d);
  if (dimension) *dimension = d.ViewDimension;
  return d.Format;
}

// Creating with initial data gives a sampleable nv12 texture: an R8 view of the luma, an R8G8 view
// of the interleaved chroma and no render target.
TEST(D3D11Texture, Nv12UploadGetsTwoViewsAndReadsBackEqual) {
  ComPtr<ID3D11Device> device = wineDevice();
  ASSERT_TRUE(device);
  D3D11::Texture t;
  shape(t, device.Get(), 64, 32, DXGI_FORMAT_NV12, 64);
  // An nv12 picture of 64x32 at pitch 64 takes 32 luma rows and 16 chroma rows, hence 48 rows or
  // 3072 bytes.
  const std::vector<uint8_t> data = pattern(64 * 48, 3);
  UINT support = 0;
  device->CheckFormatSupport(DXGI_FORMAT_NV12, &support);
  if (!(support & D3D11_FORMAT_SUPPORT_TEXTURE2D) || !(support & D3D11_FORMAT_SUPPORT_SHADER_SAMPLE))
    GTEST_SKIP() << "the device makes no sampleable nv12 textures";  // Wine 8
  ASSERT_TRUE(t.create(data.data()));
  ASSERT_TRUE(t.view(0) && t.view(1));
  EXPECT_EQ(viewFormat(t.view(0)), DXGI_FORMAT_R8_UNORM);
  EXPECT_EQ(viewFormat(t.view(1)), DXGI_FORMAT_R8G8_UNORM);
  EXPECT_EQ(t.renderTarget(), nullptr);
  // There is room for the 32 luma rows and nothing more, so a read-back that went on into the
  // chroma would run past the end of this buffer.
  std::vector<uint8_t> back(64 * 32, 0);
  ASSERT_TRUE(t.copyToHost(back.data(), 64));
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));  // the luma rows
  // A narrower destination takes the first bytes of each row.
  std::vector<uint8_t> narrow(16 * 32, 0);
  ASSERT_TRUE(t.copyToHost(narrow.data(), 16));
  // The destination advances 16 bytes per row and the source 64, so row 2 compares bytes 32 to 47
  // with bytes 128 to 143.
  for (int row = 0; row < 32; ++row)
    ASSERT_TRUE(std::equal(narrow.begin() + row * 16, narrow.begin() + row * 16 + 16, data.begin() + row * 64)) << row;
}

// A row here holds 24 * 4 = 96 bytes, and the read-back has to honour a destination pitch equal
// to, smaller than and larger than that.
TEST(D3D11Texture, InitialDataReadsBackEqualAtEveryPitch) {
  ComPtr<ID3D11Device> device = wineDevice();
  ASSERT_TRUE(device);
  D3D11::Texture t;
  shape(t, device.Get(), 24, 6, DXGI_FORMAT_R8G8B8A8_UNORM, 24 * 4);
  const std::vector<uint8_t> data = pattern(24 * 4 * 6, 3);
  ASSERT_TRUE(t.create(data.data()));
  ASSERT_TRUE(t.view(0));
  EXPECT_EQ(viewFormat(t.view(0)), DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(t.view(1), nullptr);
  for (UINT pitch : {24u * 4, 16u, 24u * 4 + 32}) {
    std::vector<uint8_t> back(pitch * 6, 0);
    ASSERT_TRUE(t.copyToHost(back.data(), pitch)) << pitch;
    // The bytes both sides have: 96 for pitch 96, 16 for pitch 16 and again 96 for pitch 128,
    // where the 32 bytes of padding after the row are left unchecked.
    const UINT n = std::min(pitch, 24u * 4);
    for (int row = 0; row < 6; ++row)
      ASSERT_TRUE(std::equal(back.begin() + row * pitch, back.begin() + row * pitch + n, data.begin() + row * 96))
          << pitch << " row " << row;
  }
}

TEST(D3D11Texture, UploadsRewriteTheTexture) {
  ComPtr<ID3D11Device> device = wineDevice();
  ASSERT_TRUE(device);
  ComPtr<ID3D11DeviceContext> ctx;
  device->GetImmediateContext(ctx.GetAddressOf());
  D3D11::Texture t;
  shape(t, device.Get(), 32, 8, DXGI_FORMAT_R8G8B8A8_UNORM);
  // An explicit null makes an upload texture without contents. It is not the same as create() with
  // no argument, which makes the render target checked in RenderTargetFlavourHasOnlyTheTargetView.
  ASSERT_TRUE(t.create(nullptr));
  const std::vector<uint8_t> data = pattern(32 * 4 * 8, 9);
  // The upload goes through the immediate context and brings its own pitch, since shape left
  // rowPitch at 0 here.
  t.copyFromHost(ctx.Get(), data.data(), 32 * 4);
  std::vector<uint8_t> back(data.size());
  ASSERT_TRUE(t.copyToHost(back.data(), 32 * 4));
  EXPECT_EQ(back, data);
}

// The height picks the kind of texture: 0 or -1 gives a 1D texture even with a depth of 4, while
// height 8 with depth 4 gives a 3D one. These formats have one plane, so view(1) stays null.
TEST(D3D11Texture, OneAndThreeDimensionsGetOneView) {
  ComPtr<ID3D11Device> device = wineDevice();
  ASSERT_TRUE(device);
  struct Case {
    int height, depth;
    D3D11_SRV_DIMENSION dimension;
  };
  for (const Case c : {Case{0, 0, D3D11_SRV_DIMENSION_TEXTURE1D}, Case{-1, 4, D3D11_SRV_DIMENSION_TEXTURE1D},
                       Case{8, 4, D3D11_SRV_DIMENSION_TEXTURE3D}}) {
    D3D11::Texture t;
    t.set(device.Get());
    t.width = 16;
    t.height = c.height;
    t.depth = c.depth;
    t.format = DXGI_FORMAT_R8G8B8A8_UNORM;
    t.rowPitch = 64;
    // A slice is 8 rows of 64 bytes, 512 in all, and the data below covers 4 such slices. The 1D
    // cases need just the first 64 bytes of it.
    t.slicePitch = 64 * 8;
    const std::vector<uint8_t> data = pattern(64 * 8 * 4, 1);
    ASSERT_TRUE(t.create(data.data())) << c.height << "/" << c.depth;
    ASSERT_TRUE(t.view(0));
    EXPECT_EQ(t.view(1), nullptr);
    D3D11_SRV_DIMENSION dimension{};
    // The call is made for the dimension it stores; the returned format is not needed.
    viewFormat(t.view(0), &dimension);
    EXPECT_EQ(dimension, c.dimension) << c.height << "/" << c.depth;
    EXPECT_EQ(t.texture3D() != nullptr, c.dimension == D3D11_SRV_DIMENSION_TEXTURE3D);
  }
}

// create() without an argument gives a target view and no shader view. Copies of the object share
// the same Direct3D objects by reference count, so copying must add references and destruction
// must give them back.
TEST(D3D11Texture, RenderTargetFlavourHasOnlyTheTargetView) {
  ComPtr<ID3D11Device> device = wineDevice();
  ASSERT_TRUE(device);
  D3D11::Texture t;
  shape(t, device.Get(), 16, 16, DXGI_FORMAT_R8G8B8A8_UNORM);
  ASSERT_TRUE(t.create());
  EXPECT_NE(t.renderTarget(), nullptr);
  EXPECT_EQ(t.view(0), nullptr);
  const ULONG before = referencesOf(t.texture2D());
  {
    // The copy lives in its own block so that its destructor has run before the count is compared
    // with the earlier one below.
    D3D11::Texture copy = t;
    EXPECT_EQ(copy.renderTarget(), t.renderTarget());
    EXPECT_EQ(referencesOf(t.texture2D()), before + 2);  // the copy's tex2d_ and res_
  }
  EXPECT_EQ(referencesOf(t.texture2D()), before);
}

// Makes a one-mip 32x16 texture on the given device. A failed creation is recorded with EXPECT,
// because ASSERT cannot be used in a function that returns a value, and the caller then gets a
// null pointer.
ComPtr<ID3D11Texture2D> inputTexture(ID3D11Device* device, const std::vector<uint8_t>& data, UINT array = 1,
                                     UINT misc = 0) {
  const D3D11_TEXTURE2D_DESC d =
      test::textureDesc(32, 16, array, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, misc);
  // With initial data Direct3D wants one entry per subresource, here one per array slice. All
  // entries point at the same bytes, so the slices have equal contents and a test must tell them
  // apart by the view's description.
  std::vector<D3D11_SUBRESOURCE_DATA> init(array, D3D11_SUBRESOURCE_DATA{data.data(), 32 * 4, 0});
  ComPtr<ID3D11Texture2D> t;
  EXPECT_EQ(device->CreateTexture2D(&d, init.data(), t.GetAddressOf()), S_OK);
  return t;
}

// ensureOnDevice decides how the input is taken, and from then selects the slice. On the same
// device the input itself becomes the resource, so copies() is false and the pointers are equal.
TEST(D3D11Texture, AnInputOfTheSameDeviceIsAdopted) {
  ComPtr<ID3D11Device> device = wineDevice();
  ASSERT_TRUE(device);
  const std::vector<uint8_t> data = pattern(32 * 16 * 4, 5);
  ComPtr<ID3D11Texture2D> input = inputTexture(device.Get(), data, 3);
  D3D11::Texture t;
  t.set(device.Get());
  LogCapture log;
  ASSERT_TRUE(t.ensureOnDevice(input.Get()));
  EXPECT_EQ(log.containing("D3D11::Texture::ensureOnDevice from input. ").size(), 1u);
  EXPECT_EQ(log.containing("input D3D11_TEXTURE2D_DESC.Width: 32, Height: 16, MipLevels: 1, ArraySize: 3, "
                           "Format: DXGI_FORMAT_R8G8B8A8_UNORM(28)").size(), 1u);
  EXPECT_EQ(log.containing("same device, no copy, no share required, use input texture").size(), 1u);
  EXPECT_FALSE(t.copies());
  ASSERT_TRUE(t.from(input.Get(), 2));
  EXPECT_EQ(t.resource(), static_cast<ID3D11Resource*>(input.Get()));
  D3D11_SHADER_RESOURCE_VIEW_DESC v{};
  t.view(0)->GetDesc(&v);
  // An input with several slices gets an array view narrowed to a single slice: it starts at 2 and
  // its size is 1.
  EXPECT_EQ(v.ViewDimension, D3D11_SRV_DIMENSION_TEXTURE2DARRAY);
  EXPECT_EQ(v.Texture2DArray.FirstArraySlice, 2u);
  EXPECT_EQ(v.Texture2DArray.ArraySize, 1u);
}

TEST(D3D11Texture, AnInputOfAnotherDeviceIsCopiedThroughTheHost) {
  ComPtr<ID3D11Device> renderer = wineDevice();
  ComPtr<ID3D11Device> decoder = wineDevice();
  ASSERT_TRUE(renderer && decoder);
  const std::vector<uint8_t> data = pattern(32 * 16 * 4, 11);
  ComPtr<ID3D11Texture2D> input = inputTexture(decoder.Get(), data);
  // Taken before the Texture exists and compared after its block ends, so a reference to the input
  // that is kept too long shows up as a higher count.
  const ULONG inputRefs = referencesOf(input.Get());
  {
    D3D11::Texture t;
    t.set(renderer.Get());
    LogCapture log;
    ASSERT_TRUE(t.ensureOnDevice(input.Get()));
    EXPECT_TRUE(t.copies());
    EXPECT_EQ(log.containing("create a shared texture for input to copy input texture w/ kmt").size(), 1u);
    ASSERT_TRUE(t.from(input.Get(), 0));
    std::vector<uint8_t> back(data.size());
    ASSERT_TRUE(t.copyToHost(back.data(), 32 * 4));
    EXPECT_EQ(back, data);
  }
  EXPECT_EQ(referencesOf(input.Get()), inputRefs);
}

// Takes a shared input of another device in a child whose D3D11_SYNC_KMT and D3D11_COPY_IF_NO_FENCE the
// parent chose; prints the mode chosen, the copy texture's misc flags and whether a CPU wait ran.
TEST(D3D11TextureChild, DISABLED_SharedInputOfAnotherDevice) {
  ComPtr<ID3D11Device> renderer = wineDevice();
  ComPtr<ID3D11Device> decoder = wineDevice();
  ASSERT_TRUE(renderer && decoder);
  const std::vector<uint8_t> data = pattern(32 * 16 * 4, 21);
  ComPtr<ID3D11Texture2D> input = inputTexture(decoder.Get(), data, 1, D3D11_RESOURCE_MISC_SHARED);
  ASSERT_TRUE(input);
  D3D11::Texture t;
  t.set(renderer.Get());
  LogCapture log;
  ASSERT_TRUE(t.ensureOnDevice(input.Get()));
  test::printChildValue("copies", t.copies() ? "1" : "0");
  test::printChildValue("share", std::to_string(log.containing("no copy, share from input texture").size()));
  test::printChildValue("wkmt", std::to_string(log.containing("copy input texture w/ kmt").size()));
  test::printChildValue("wokmt", std::to_string(log.containing("copy input texture w/o kmt").size()));
  if (t.copies()) {
    D3D11_TEXTURE2D_DESC d{};
    t.texture2D()->GetDesc(&d);
    test::printChildValue("misc", std::to_string(d.MiscFlags));
  }
  // Drops the lines of ensureOnDevice, so the wait counted below can only come from the call to
  // from.
  log.clear();
  ASSERT_TRUE(t.from(input.Get(), 0));
  test::printChildValue("cpuWait", std::to_string(log.containing("d3d11 sync by map").size()));
  // The pixels are checked whatever mode was chosen, so a shared input has to read back as well as
  // a copied one.
  std::vector<uint8_t> back(data.size());
  ASSERT_TRUE(t.copyToHost(back.data(), 32 * 4));
  EXPECT_EQ(back, data);
}

// Wine's devices have no fences and share nothing: every mode ends in a copy through host memory.
TEST(D3D11Texture, SharedInputsFollowTheKeyedMutexAndFenceSwitches) {
  struct Case {
    const char* kmt;
    const char* copyIfNoFence;  // null: unset
    const char* copies;
    const char* wkmt;
    const char* wokmt;
    // Decimal text of the copy's MiscFlags, as the child prints it; 2 is
    // D3D11_RESOURCE_MISC_SHARED. Null leaves the flags unchecked.
    const char* misc;
    const char* cpuWait;
  };
  // Zero copy on Wine's adapter decides whether sharing without a fence is possible; the parent reads it.
  const Case cases[] = {{"1", nullptr, "1", "1", "0", nullptr, "0"}, {"0", nullptr, "1", "0", "1", "2", "0"},
                        {"1", "0", nullptr, "0", "0", nullptr, "1"}};
  for (const Case& c : cases) {
    std::vector<test::EnvSetting> env = {{"D3D11_SYNC_KMT", c.kmt}};
    // A null in the case becomes a setting whose third member is true, which stands for an unset
    // variable rather than an empty one.
    env.push_back(c.copyIfNoFence ? test::EnvSetting{"D3D11_COPY_IF_NO_FENCE", c.copyIfNoFence}
                                  : test::EnvSetting{"D3D11_COPY_IF_NO_FENCE", "", true});
    env.push_back({"D3D_SYNC", "", true});
    const test::ChildResult r = test::runTestInChild("D3D11TextureChild.DISABLED_SharedInputOfAnotherDevice", env);
    const std::string name = std::string("kmt ") + c.kmt + ", copy-if-no-fence " + (c.copyIfNoFence ? c.copyIfNoFence : "-");
    ASSERT_EQ(r.exitCode, 0) << name << r.output;
    // The outcome of this case depends on the adapter, so the child's own answer picks the
    // expectation: a shared input must log one share and one CPU wait, a copied one neither.
    if (!c.copies) {
      // Sharing needs zero copy on the adapter; without it the input is copied as in the first case.
      const bool shared = test::childValue(r.output, "copies") == "0";
      EXPECT_EQ(test::childValue(r.output, "share"), shared ? "1" : "0") << name;
      EXPECT_EQ(test::childValue(r.output, "cpuWait"), shared ? "1" : "0") << name;
      continue;
    }
    EXPECT_EQ(test::childValue(r.output, "copies"), c.copies) << name;
    EXPECT_EQ(test::childValue(r.output, "wkmt"), c.wkmt) << name;
    EXPECT_EQ(test::childValue(r.output, "wokmt"), c.wokmt) << name;
    if (c.misc) {
      EXPECT_EQ(test::childValue(r.output, "misc"), c.misc) << name;
    }
    EXPECT_EQ(test::childValue(r.output, "cpuWait"), c.cpuWait) << name;
  }
}

// Prints the CPU access of an upload texture in a child whose GPU_OPTIMAL_UPLOAD the parent chose.
TEST(D3D11TextureChild, DISABLED_UploadAccess) {
  ComPtr<ID3D11Device> device = wineDevice();
  ASSERT_TRUE(device);
  D3D11::Texture t;
  shape(t, device.Get(), 16, 16, DXGI_FORMAT_R8G8B8A8_UNORM);
  ASSERT_TRUE(t.create(nullptr));
  D3D11_TEXTURE2D_DESC d{};
  t.texture2D()->GetDesc(&d);
  test::printChildValue("write", (d.CPUAccessFlags & D3D11_CPU_ACCESS_WRITE) ? "1" : "0");
  test::printChildValue("uma", t.uma() ? "1" : "0");
  test::printChildValue("policy", std::to_string(D3D11::Texture::uploadPolicy()));
}

// The upload policy is checked in child processes, one per value, so that each starts with its own
// environment.
TEST(D3D11Texture, UploadPolicyChoosesTheCpuAccess) {
  struct Case {
    const char* value;
    const char* policy;
    // Whether CPU write access is expected on an adapter with unified memory and on one without.
    // Policy 2 expects it on both, 0 on neither and 1 on unified memory alone.
    bool writeOnUma, writeElsewhere;
  };
  const Case cases[] = {{"2", "2", true, true}, {"0", "0", false, false}, {"1", "1", true, false}};
  for (const Case& c : cases) {
    const test::ChildResult r = test::runTestInChild(
        "D3D11TextureChild.DISABLED_UploadAccess",
        {{"GPU_OPTIMAL_UPLOAD", c.value}, {"GPU_OPTIMAL_DOWNLOAD", "0"}, {"UMA_READ_WRITE", "", true}});
    ASSERT_EQ(r.exitCode, 0) << c.value << r.output;
    EXPECT_EQ(test::childValue(r.output, "policy"), c.policy);
    // The parent cannot know the adapter beforehand, so it takes the child's report and chooses
    // the column of the case by it.
    const bool uma = test::childValue(r.output, "uma") == "1";
    EXPECT_EQ(test::childValue(r.output, "write"), (uma ? c.writeOnUma : c.writeElsewhere) ? "1" : "0") << c.value;
  }
}

}  // namespace
}  // namespace zel
