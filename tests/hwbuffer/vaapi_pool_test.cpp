// The VA-API loader and pool against real libva driving the tests' host-memory driver
// (fake_va_driver/fake_va_driver.h). Every case with the driver runs in a child: libva's driver choice and
// the pool's environment switches are fixed per process, and the shared display is process-wide.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_va_driver/fake_va_driver.h"
#include "core/platform/platform.h"
#include "hwbuffer/va_api.h"
#include "hwbuffer/va_d3d_interop.h"
#include "hwbuffer/va_fourcc.h"
#include "hwbuffer/vaapi_buffer_pool.h"
#include "vaapi_fixture.h"
#include "support/fake_va.h"
#include "support/host_test_pool.h"
#include "support/va_surfaces.h"
#include "support/log_capture.h"
#include "zel/global_option.h"
#include "zel/gpu_resources.h"
#include "zel/native_video_buffer.h"
#include "zel/video_frame.h"

namespace zel::test {
namespace {

using namespace abi;
using va::VAAPIBufferPool;

HostMapResult* mapHost(NativeVideoBuffer& b, MapParameter* p, int w = kWidth, int h = kHeight) {
  p->width[0] = w;
  p->height[0] = h;
  return static_cast<HostMapResult*>(b.map(NativeVideoBuffer::HostMemory, p));
}

// Component c of the first pixel, read through the library's layout table, scaled to 8 bits.
int componentAt(const VideoFormat& f, const HostMapResult& host, int c) {
  const uint32_t word = f.layout()->components[c];
  const int plane = word & 7, offset = int((word >> 9) & 31) - 1, shift = (word >> 14) & 31, depth = (word >> 19) & 63;
  const uint8_t* at = host.planes[plane] + offset;
  uint32_t raw = at[0];
  if (depth + shift > 8) raw |= uint32_t(at[1]) << 8;
  const uint32_t sample = (raw >> shift) & ((1u << depth) - 1);
  return int(sample >> (depth > 8 ? depth - 8 : 0));
}

// The first pixel holds the fake's values for surface luma in every component of the format.
void expectFakeValues(PixelFormat format, const HostMapResult& host, uint8_t luma) {
  const VideoFormat f(format);
  ASSERT_TRUE(f.layout());
  const int rgb[4] = {kFakeVaR, kFakeVaG, kFakeVaB, kFakeVaA};
  const int yuv[4] = {luma, kFakeVaU, kFakeVaV, kFakeVaA};
  for (uint32_t c = 0; c < 4; ++c) {
    if (((f.layout()->components[c] >> 19) & 63) == 0) continue;  // no such component (the X of rgb0)
    EXPECT_EQ(componentAt(f, host, int(c)), f.isRGB() ? rgb[c] : yuv[c]) << f.name() << " component " << c;
  }
}

uint8_t lumaOf(uint32_t surface) { return uint8_t(kFakeVaLumaBase + surface); }

uint32_t fourccOf(const char* text) {
  return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
         uint32_t(uint8_t(text[3])) << 24;
}

TEST(VaapiLoader, ModulesByPlatformText) {
  LogCapture log;
  void* core = va::loadVaLibrary(nullptr);
  if (!core) {
    // Without libva no back-end module is even tried, and every call says so.
    EXPECT_EQ(va::loadVaLibrary("win32"), nullptr);
    EXPECT_EQ(va::loadVaLibrary("x11"), nullptr);
    EXPECT_EQ(log.containing("failed to load ").size(), 3u);
    EXPECT_TRUE(log.containing("va_win32").empty());
    EXPECT_TRUE(log.containing("libva-x11").empty());
    return;
  }
  // X11 is a back-end on Linux, Win32 on Windows (where the stand-in va.dll is there).
  const bool windows = std::string(fakeVaDisplayKind()) == "Win32";
  EXPECT_EQ(va::loadVaLibrary("x11") != nullptr, !windows);
  EXPECT_EQ(va::loadVaLibrary("x11"), va::loadVaLibrary("xanything"));  // only the first letter counts
  EXPECT_EQ(va::loadVaLibrary("win32") != nullptr, windows);
  EXPECT_EQ(va::loadVaLibrary("wayland") != nullptr, windows);  // 'w' names Win32; Linux has no Wayland module
  EXPECT_EQ(va::loadVaLibrary("quartz"), nullptr);
  EXPECT_EQ(va::loadVaLibrary(""), nullptr);
}

TEST(VaapiLoader, FailingCallsReportStatusesWithoutADisplay) {
  if (!va::loadVaLibrary(nullptr)) GTEST_SKIP() << "no libva here";
  va::VAImage img;
  EXPECT_NE(va::vaDeriveImage(nullptr, 0, &img), va::kVaSuccess);
  EXPECT_NE(va::vaSyncSurface(nullptr, 0), va::kVaSuccess);
  EXPECT_STRNE(va::vaErrorStr(6), "");
}

TEST(VaapiPool, NamesOpenNoDisplay) {
  LogCapture log;
  VAAPIBufferPool pool;
  auto** names = static_cast<const char**>(pool.nativeResource("names"));
  ASSERT_TRUE(names);
  std::vector<std::string> got;
  for (const char** n = names; *n; ++n) got.push_back(*n);
  ASSERT_EQ(got.size(), 18u);
  EXPECT_EQ(got.front(), "interop");
  EXPECT_EQ(got[10], "display");
  EXPECT_EQ(got.back(), "shared");
  EXPECT_TRUE(log.containing("libva").empty());
  EXPECT_TRUE(log.containing("VA-API").empty());
  EXPECT_EQ(pool.displayKind(), va::DisplayKind::Unknown);
}

TEST(VaapiPool, SettingsByKey) {
  VAAPIBufferPool pool;
  const struct {
    const char* key;
    const char* value;
    va::DisplayKind kind;
  } cases[] = {
      {"display", "drm", va::DisplayKind::DRM},        // names compare without case
      {"display", "nonsense", va::DisplayKind::DRM},   // an unknown name keeps the kind
      {"display", "X11", va::DisplayKind::X11},
      {"", "Win32", va::DisplayKind::X11},             // an empty key does nothing
      {"other", "Wayland", va::DisplayKind::X11},
      {"display", "WAYLAND", va::DisplayKind::Wayland},
  };
  for (const auto& c : cases) {
    pool.setNativeResource(c.key, c.value);
    EXPECT_EQ(pool.displayKind(), c.kind) << c.key << "=" << c.value;
  }
}

// A null key applies the global options: "vaapi.display", or "display" while that one is empty.
TEST(VaapiPool, SettingsFromGlobalOptions) {
  const struct {
    GlobalOptionValue vaapiDisplay, display;
    va::DisplayKind kind;
  } cases[] = {
      {std::string("drm"), std::string("x11"), va::DisplayKind::DRM},
      {std::string(""), std::string("x11"), va::DisplayKind::X11},
      {std::monostate(), std::string("wayland"), va::DisplayKind::Wayland},
      {int64_t(2), std::monostate(), va::DisplayKind::Unknown},  // an option of another type is skipped
  };
  for (const auto& c : cases) {
    const GlobalOptionValue savedVaapi = SetGlobalOption("vaapi.display", c.vaapiDisplay);
    const GlobalOptionValue savedDisplay = SetGlobalOption("display", c.display);
    VAAPIBufferPool pool;
    pool.setNativeResource(nullptr, nullptr);
    EXPECT_EQ(pool.displayKind(), c.kind) << c.vaapiDisplay.index() << " " << c.display.index();
    SetGlobalOption("vaapi.display", savedVaapi);
    SetGlobalOption("display", savedDisplay);
  }
}

TEST(VaapiPool, FourccTable) {
  const struct {
    const char* fourcc;
    PixelFormat format;
    bool swap;
  } rows[] = {
      {"NV12", PixelFormat::nv12, false},   {"YV12", PixelFormat::yuv420p, true},
      {"I010", PixelFormat::yuv420p10le, true}, {"BGRA", PixelFormat::bgra, false},
      {"BGRX", PixelFormat::bgr0, false},   {"ARGB", PixelFormat::argb, false},
      {"XRGB", PixelFormat::_0rgb, false},  {"YUY2", PixelFormat::yuyv422, false},
      {"RGBA", PixelFormat::rgba, false},   {"ZZZZ", PixelFormat::unknown, false},
  };
  for (const auto& r : rows) {
    const va::VaFourccFormat f = va::vaFourccFormat(fourccOf(r.fourcc));
    EXPECT_EQ(f.format, r.format) << r.fourcc;
    EXPECT_EQ(f.swapUV, r.swap) << r.fourcc;
  }
  EXPECT_EQ(va::vaFourccText(va::fourccCode("NV12")), "'NV12'");
  EXPECT_EQ(va::vaFourccText(0x00313233), "0X313233");
}

TEST(VaapiPool, FrameFromASurfaceWithoutADisplayFails) {
  LogCapture log;
  VAAPIResource res;
  res.surface = 3;
  int released = 0;
  res.release = [&released] { ++released; };
  std::shared_ptr<NativeVideoBufferPool> pool;
  EXPECT_FALSE(VideoFrame::from(&pool, res, 16, 16).isValid());
  EXPECT_TRUE(pool);  // the new pool is handed back
  EXPECT_FALSE(log.containing("vaDeriveImage(res.display, res.surface, &img)").empty());
  EXPECT_EQ(released, 0);  // nothing was wrapped
}

TEST(VaapiPool, OpensTheDriverAndListsItsFormats) { runWithFakeDriver("Open"); }
TEST(VaapiChild, DISABLED_Open) {
  LogCapture log;
  Opened o;
  ASSERT_TRUE(o.ok()) << o.why();
  EXPECT_STREQ(va::kDisplayKindNames[int(o.pool->displayKind())], fakeVaDisplayKind());
  const auto opened = log.containing("libva version: ");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_NE(opened[0].second.find(std::string("libva version: 1.17. Vendor: ") + kFakeVaVendor + ". display: " +
                                  fakeVaDisplayKind()),
            std::string::npos)
      << opened[0].second;
  // Drivers are never looked for in the current directory.
  std::string why;
  EXPECT_EQ(currentVaDriversPath(), fakeVaDriversPathAfterOpen(fakeVaDriverDirectory(&why)));
  const auto formats = log.containing("VAImageFormat.fcc: ");
  EXPECT_EQ(formats.size(), 18u);
  EXPECT_EQ(o.pool->formatCount(), formats.size());
  ASSERT_FALSE(formats.empty());
  EXPECT_EQ(formats[0].second, "VAImageFormat.fcc: 0x3231564e 'NV12', lsb: 1, bpp: 12, depth: 0, mask: 0,0,0,0\n");

  // Export flags are always read-only composed layers (the driver refuses any other).
  for (uint32_t flags : {0u, 1u, 4u, 9u}) {
    EXPECT_EQ(va::vaExportSurfaceHandle(o.display, o.surfaces[0], 0x40000000, flags, nullptr), 0x24)  // unsupported memory type
        << flags;
  }
}

TEST(VaapiPool, SharingPoolAdoptsTheDisplayAndOutlivesTheFirst) { runWithFakeDriver("Shared"); }
TEST(VaapiChild, DISABLED_Shared) {
  LogCapture log;
  auto first = std::make_unique<Opened>();
  ASSERT_TRUE(first->ok());
  log.clear();
  auto second = std::make_shared<VAAPIBufferPool>();
  EXPECT_EQ(second->nativeResource(nullptr), first->display);
  EXPECT_EQ(second->formatCount(), 0u);
  EXPECT_TRUE(log.containing("VAImageFormat.fcc").empty());
  EXPECT_TRUE(log.containing("libva version").empty());
  const uint32_t surface = first->surfaces[1];
  first.reset();  // the first pool goes; the display stays for the second

  auto buffer = second->getBuffer(reinterpret_cast<void*>(uintptr_t(surface)), nullptr);
  MapParameter p;
  HostMapResult* host = mapHost(*buffer, &p);
  ASSERT_TRUE(host);
  EXPECT_EQ(p.format, PixelFormat::nv12);
  expectFakeValues(PixelFormat::nv12, *host, lumaOf(surface));
  buffer->unmap(NativeVideoBuffer::HostMemory);
  buffer.reset();
  EXPECT_TRUE(log.containing("terminated").empty());
  second.reset();

  // The last user terminated it (the driver says so through libva's information callback).
  EXPECT_EQ(log.containing(std::string(" VA-API INFO: ") + kFakeVaVendor + ": terminated").size(), 1u);
}

TEST(VaapiPool, EveryFourccMapsToItsBytes) {
  for (const char* fourcc : {"NV12", "NV21", "I420", "IYUV", "YV12", "422H", "YV16", "444P", "Y800", "UYVY", "YUY2",
                             "P010", "RGBA", "RGBX", "BGRA", "BGRX", "ARGB", "XRGB"}) {
    SCOPED_TRACE(fourcc);
    runWithFakeDriver("Fourcc", {{"ZEL_FAKE_VA_SURFACE_FOURCC", fourcc}, {"ZEL_TEST_VA_FOURCC", fourcc}});
  }
}
TEST(VaapiChild, DISABLED_Fourcc) {
  const char* text = std::getenv("ZEL_TEST_VA_FOURCC");
  ASSERT_TRUE(text && std::strlen(text) == 4);
  const va::VaFourccFormat want = va::vaFourccFormat(fourccOf(text));
  Opened o(1);
  ASSERT_TRUE(o.ok()) << o.why();
  auto buffer = o.buffer(0);
  MapParameter p;
  HostMapResult* host = mapHost(*buffer, &p);
  ASSERT_TRUE(host);
  EXPECT_EQ(p.format, want.format);
  expectFakeValues(want.format, *host, lumaOf(o.surfaces[0]));
  const VideoFormat f(want.format);
  for (int i = 0; i < f.planeCount(); ++i) {
    EXPECT_TRUE(host->planes[i]) << i;
    EXPECT_GE(p.stride[i], f.bytesPerLine(kWidth, i)) << i;
  }
  EXPECT_EQ(host->planes[f.planeCount()], nullptr);
}

TEST(VaapiPool, HostImagesFollowTheSettings) {
  const struct {
    const char* name;
    std::vector<EnvSetting> env;
  } cases[] = {
      {"NoDeriveNeedsASize", {{"VAIMAGE_DERIVE", "0"}}},
      // A derived image of another format is given up for a created NV12 one.
      {"Fourcc", {{"VAIMAGE_FORMAT", "nv12"}, {"ZEL_FAKE_VA_SURFACE_FOURCC", "YV12"}, {"ZEL_TEST_VA_FOURCC", "NV12"}}},
      {"Fourcc", {{"VAIMAGE_FORMAT", "nv12"}, {"ZEL_FAKE_VA_NO_DERIVE", "1"}, {"ZEL_TEST_VA_FOURCC", "NV12"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runWithFakeDriver(c.name, c.env);
  }
}
TEST(VaapiChild, DISABLED_NoDeriveNeedsASize) {
  LogCapture log;
  Opened o(1);
  ASSERT_TRUE(o.ok()) << o.why();
  auto buffer = o.buffer(0);
  MapParameter p;
  EXPECT_EQ(mapHost(*buffer, &p, 0, kHeight), nullptr);
  EXPECT_EQ(log.containing("MUST set request frame width & height to create VAImage").size(), 1u);
  // With the size, an image of the driver's first format is made and filled from the surface.
  MapParameter sized;
  HostMapResult* host = mapHost(*buffer, &sized);
  ASSERT_TRUE(host);
  EXPECT_EQ(sized.format, PixelFormat::nv12);
  expectFakeValues(PixelFormat::nv12, *host, lumaOf(o.surfaces[0]));
}
TEST(VaapiPool, AnOlderHostMapEndsWithoutFreeingTheNewer) { runWithFakeDriver("TwoHostMaps", {{"VAIMAGE_DERIVE", "0"}}); }
TEST(VaapiChild, DISABLED_TwoHostMaps) {
  Opened o(2);
  ASSERT_TRUE(o.ok()) << o.why();
  auto a = o.buffer(0), b = o.buffer(1);
  MapParameter pa, pb;
  HostMapResult* hostA = mapHost(*a, &pa);
  ASSERT_TRUE(hostA);
  HostMapResult* hostB = mapHost(*b, &pb);
  ASSERT_TRUE(hostB);
  EXPECT_EQ(hostA->planes[0], nullptr);  // the pool's one image went to b
  a->unmap(NativeVideoBuffer::HostMemory);
  // b's image is untouched: every byte of its luma plane is still readable and right.
  for (unsigned y = 0; y < kHeight; ++y) {
    const uint8_t* row = hostB->planes[0] + y * unsigned(pb.stride[0]);
    ASSERT_EQ(std::count(row, row + kWidth, lumaOf(o.surfaces[1])), long(kWidth)) << y;
  }
  b->unmap(NativeVideoBuffer::HostMemory);
  EXPECT_EQ(hostB->planes[0], nullptr);
  // Mapping again after both unmaps works, and destroying a mapped buffer releases its image.
  ASSERT_TRUE(mapHost(*a, &pa));
  a.reset();
  ASSERT_TRUE(mapHost(*b, &pb));
}

// One pool maps pictures of several sizes in turn: each map lays out its own image's planes (a layout
// kept from the previous image would give the other size's heights).
TEST(VaapiPool, HostMapsOfAnotherSizeLayOutTheirOwnPlanes) { runWithFakeDriver("Sizes"); }
TEST(VaapiChild, DISABLED_Sizes) {
  Opened o(1);
  ASSERT_TRUE(o.ok()) << o.why();
  uint32_t large = 0;
  ASSERT_TRUE(createVaSurfaces(o.display, 2 * kWidth, 4 * kHeight, &large, 1));
  auto small = o.buffer(0);
  auto big = o.pool->getBuffer(reinterpret_cast<void*>(uintptr_t(large)), nullptr);
  const struct {
    const char* what;
    NativeVideoBuffer* buffer;
    int width, height;
  } steps[] = {{"small", small.get(), int(kWidth), int(kHeight)},
               {"large", big.get(), int(2 * kWidth), int(4 * kHeight)},
               {"small again", small.get(), int(kWidth), int(kHeight)},
               {"small once more", small.get(), int(kWidth), int(kHeight)}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    MapParameter p;
    HostMapResult* host = mapHost(*s.buffer, &p, s.width, s.height);
    ASSERT_TRUE(host);
    EXPECT_EQ(p.format, PixelFormat::nv12);
    EXPECT_EQ(p.width[0], s.width);
    EXPECT_EQ(p.height[0], s.height);
    EXPECT_EQ(p.width[1], s.width / 2);
    EXPECT_EQ(p.height[1], s.height / 2);
    ASSERT_TRUE(host->planes[1]);
    EXPECT_EQ(host->planes[2], nullptr);
    s.buffer->unmap(NativeVideoBuffer::HostMemory);
  }
  big.reset();
  destroyVaSurface(o.display, large);
}

TEST(VaapiPool, TargetsServed) {
  runWithFakeDriver("Targets");
  runWithFakeDriver("Targets", {{"ROFA_HOST", "1"}});
}
TEST(VaapiChild, DISABLED_Targets) {
  Opened o(1);
  ASSERT_TRUE(o.ok()) << o.why();
  auto buffer = o.buffer(0);
  EXPECT_FALSE(buffer->refCounted());
  EXPECT_FALSE(buffer->present());
  EXPECT_EQ(buffer->type(), NativeVideoBuffer::Native);
  auto* surface = static_cast<uint32_t*>(buffer->map(NativeVideoBuffer::Native, nullptr));
  ASSERT_TRUE(surface);
  EXPECT_EQ(*surface, o.surfaces[0]);
  MapParameter p;
  EXPECT_EQ(buffer->map(NativeVideoBuffer::GL, &p), nullptr);
  // Without a device no Direct3D 11 map is possible anywhere; Direct3D 12 is served on Windows only
  // (vaapi_d3d_test_win.cpp), and nowhere under ROFA_HOST=1.
  EXPECT_EQ(buffer->map(NativeVideoBuffer::D3D11, &p), nullptr);
  const char* hostOnly = platform::getEnv("ROFA_HOST");
  if (!va::d3dInteropAvailable() || (hostOnly && std::string(hostOnly) == "1")) {
    EXPECT_EQ(buffer->map(NativeVideoBuffer::D3D12, &p), nullptr);
  }
  EXPECT_EQ(buffer->map(NativeVideoBuffer::Vulkan, &p), nullptr);
  EXPECT_TRUE(mapHost(*buffer, &p));
}

TEST(VaapiPool, FrameFromSurfaceZero) { runWithFakeDriver("FrameFromSurfaceZero"); }
TEST(VaapiChild, DISABLED_FrameFromSurfaceZero) {
  Opened o(1);
  ASSERT_TRUE(o.ok()) << o.why();
  ASSERT_EQ(o.surfaces[0], 0u);
  int released = 0;
  VAAPIResource res;
  res.surface = 0;
  res.display = o.display;
  res.release = [&released] { ++released; };
  {
    std::shared_ptr<NativeVideoBufferPool> pool;
    VideoFrame frame = VideoFrame::from(&pool, res, 0, 0);
    ASSERT_TRUE(frame.isValid());
    EXPECT_TRUE(pool);
    EXPECT_EQ(frame.width(), int(kWidth));
    EXPECT_EQ(frame.format(), PixelFormat::nv12);
    auto buffer = frame.nativeBuffer();
    ASSERT_TRUE(buffer);
    auto* surface = static_cast<uint32_t*>(buffer->map(NativeVideoBuffer::Native, nullptr));
    ASSERT_TRUE(surface);
    EXPECT_EQ(*surface, 0u);
    MapParameter p;
    HostMapResult* host = mapHost(*buffer, &p);
    ASSERT_TRUE(host);
    expectFakeValues(PixelFormat::nv12, *host, lumaOf(0));
    // A size given wins over the surface's.
    VideoFrame smaller = VideoFrame::from(&pool, res, 16, 8);
    ASSERT_TRUE(smaller.isValid());
    EXPECT_EQ(smaller.width(), 16);
  }
  EXPECT_EQ(released, 2);
  // The display stays the application's: the pool over it terminated nothing.
  uint32_t more = 0;
  EXPECT_TRUE(createVaSurfaces(o.display, kWidth, kHeight, &more, 1));
}

TEST(VaapiPool, FrameFromASurfaceRefusesAPoolOfAnotherKind) { runWithFakeDriver("ForeignPool"); }
TEST(VaapiChild, DISABLED_ForeignPool) {
  Opened o(2);
  ASSERT_TRUE(o.ok()) << o.why();
  LogCapture log;
  int released = 0;
  VAAPIResource res;
  res.surface = o.surfaces[1];  // not 0: a null record is refused by every pool
  res.display = o.display;
  res.release = [&released] { ++released; };
  // Either would read the surface id as a record of its own kind.
  std::vector<std::shared_ptr<NativeVideoBufferPool>> others = {NativeVideoBufferPool::create("Compressed"),
                                                               std::make_shared<HostTestPool>()};
  for (std::shared_ptr<NativeVideoBufferPool>& other : others) {
    ASSERT_TRUE(other);
    const NativeVideoBufferPool* given = other.get();
    EXPECT_FALSE(VideoFrame::from(&other, res, 0, 0).isValid());
    EXPECT_EQ(other.get(), given);  // the caller's pool is left as it was
  }
  EXPECT_EQ(log.containing("is not a VA-API buffer pool").size(), others.size());
  EXPECT_EQ(released, 0);
  // A pool of the kind still takes the surface.
  std::shared_ptr<NativeVideoBufferPool> own = o.pool;
  EXPECT_TRUE(VideoFrame::from(&own, res, 0, 0).isValid());
  EXPECT_EQ(released, 1);
}

}  // namespace
}  // namespace zel::test
