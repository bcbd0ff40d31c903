// The libavcodec video decoder's hardware side on real FFmpeg: the hardware type table, the copy mode's
// sources, the fallbacks to software where no device exists, the VA-API road through the tests' VA driver
// (libva loads it in child processes that have an X display), and software decoding into a native pool.
#if __has_include(<libavformat/avformat.h>)
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ffmpeg/glue/avrt.h"
#include "ffmpeg/plugin/hw_type_table.h"
#include "ffmpeg/plugin/video_decoder_avcodec.h"
#include "support/child_process.h"
#include "support/host_test_pool.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "tests/ffmpeg/decode_all.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"
#include "tests/ffmpeg/media_fixture.h"
#include "tests/ffmpeg/reference_frames.h"
#include "zel/frame_reader.h"
#include "zel/native_video_buffer.h"
#include "zel/video_decoder.h"

// After the library's declarations, which FFmpeg's macros would rewrite.
extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/pixfmt.h>
}

namespace ffmpeg::test {
namespace {

using zel::abi::FrameReader;
using zel::abi::MediaEvent;
using zel::abi::MediaType;
using zel::abi::NativeVideoBuffer;
using zel::abi::State;
using zel::abi::VideoDecoder;
using zel::abi::VideoFrame;

// 30 pictures with B-frames, so that decode order and display order differ.
const char* const kH264Args =
    "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 30 -c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p";

std::string h264Clip() { return makeFixture("hw_h264.mp4", kH264Args); }

VideoDecoderAVCodec* avcodecOf(VideoDecoder* d) { return dynamic_cast<VideoDecoderAVCodec*>(d); }

std::vector<uint64_t> hashesOf(const std::vector<VideoFrame>& frames) {
  std::vector<uint64_t> out;
  for (const VideoFrame& f : frames) out.push_back(pictureHash(f));
  return out;
}

// The tool's pictures of the clip, in display order.
std::vector<uint64_t> referenceHashes(const std::string& path, const VideoFrame& layout) {
  return referenceFrames(path, "h264", "yuv420p", layout.width(), layout.height(), layout).hashes;
}

TEST(HwTypeTable, RowsFollowTheLoadedFFmpeg) {
  ZEL_REQUIRE_FFMPEG();
  struct Case {
    const char* format;
    int deviceType;  // FFmpeg 5.1's value
    const char* pool;
  };
  const Case cases[] = {
      {"cuda", AV_HWDEVICE_TYPE_CUDA, "CUDA"},
      {"vdpau", AV_HWDEVICE_TYPE_VDPAU, "VDPAU"},
      {"vaapi", AV_HWDEVICE_TYPE_VAAPI, "VAAPI"},
      {"dxva2_vld", AV_HWDEVICE_TYPE_DXVA2, "D3D9"},
      {"qsv", AV_HWDEVICE_TYPE_QSV, nullptr},
      {"videotoolbox_vld", AV_HWDEVICE_TYPE_VIDEOTOOLBOX, "CVPixelBuffer"},
      {"d3d11", AV_HWDEVICE_TYPE_D3D11VA, "D3D11"},
      {"mediacodec", AV_HWDEVICE_TYPE_MEDIACODEC, "AndroidSurface"},
      {"drm_prime", AV_HWDEVICE_TYPE_DRM, "DRM"},
      {"vulkan", AV_HWDEVICE_TYPE_VULKAN, nullptr},
  };
  for (const Case& c : cases) {
    const int format = avrt::av_get_pix_fmt(c.format);
    ASSERT_NE(format, -1) << c.format;
    const HwTypeRow* byFormat = hwRowOfPixelFormat(format);
    const HwTypeRow* byType = hwRowOfDeviceType(c.deviceType);
    ASSERT_TRUE(byFormat) << c.format;
    EXPECT_EQ(byFormat, byType) << c.format;
    EXPECT_EQ(byFormat->deviceType, c.deviceType) << c.format;
    EXPECT_STREQ(byFormat->poolName ? byFormat->poolName : "", c.pool ? c.pool : "") << c.format;
  }
  // No device type of its own: found by its format only.
  const HwTypeRow* mmal = hwRowOfPixelFormat(AV_PIX_FMT_MMAL);
  ASSERT_TRUE(mmal);
  EXPECT_EQ(mmal->deviceType, 0);
  EXPECT_STREQ(mmal->poolName, "MMAL");
  // 5.1 has neither the d3d12 format nor the ohcodec type: their rows match nothing, -1 and 0 included.
  int n = 0;
  const HwTypeRow* rows = hwTypeRows(&n);
  ASSERT_EQ(n, 13);
  for (int i = 0; i < n; ++i) {
    if (std::string(rows[i].formatName) != "d3d12" && std::string(rows[i].formatName) != "ohcodec") continue;
    EXPECT_EQ(rows[i].pixelFormat, -1) << rows[i].formatName;
    EXPECT_EQ(rows[i].deviceType, 0) << rows[i].formatName;
  }
  EXPECT_EQ(hwRowOfPixelFormat(-1), nullptr);
  EXPECT_EQ(hwRowOfDeviceType(0), nullptr);
  EXPECT_EQ(hwRowOfPixelFormat(AV_PIX_FMT_YUV420P), nullptr);
}

TEST(HevcFormatChoice, AlphaPropertyPicksTheSoftwareFormat) {
  ZEL_REQUIRE_FFMPEG();
  const int none = AV_PIX_FMT_NONE;
  const int withAlpha[] = {AV_PIX_FMT_CUDA, AV_PIX_FMT_YUVA420P, AV_PIX_FMT_YUV420P, none};
  const int alphaLast[] = {AV_PIX_FMT_VAAPI, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVA420P, none};
  const int noAlpha[] = {AV_PIX_FMT_VAAPI, AV_PIX_FMT_YUV420P10LE, none};
  const int onlyHardware[] = {AV_PIX_FMT_VAAPI, AV_PIX_FMT_CUDA, none};
  const struct {
    const int* fmts;
    int alpha;
    int expected;
  } cases[] = {
      {withAlpha, 1, AV_PIX_FMT_YUV420P},  {withAlpha, 0, AV_PIX_FMT_YUV420P},   {withAlpha, 2, AV_PIX_FMT_YUVA420P},
      {withAlpha, -1, AV_PIX_FMT_YUVA420P}, {alphaLast, 2, AV_PIX_FMT_YUVA420P}, {alphaLast, 1, AV_PIX_FMT_YUV420P},
      {noAlpha, 2, AV_PIX_FMT_GRAY8},       {noAlpha, 1, AV_PIX_FMT_YUV420P10LE}, {onlyHardware, 1, AV_PIX_FMT_GRAY8},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VideoDecoderAVCodec::hevcSoftwareFormat(c.fmts, c.alpha, AV_PIX_FMT_GRAY8), c.expected)
        << "alpha " << c.alpha << ", first " << c.fmts[0];
}

// "copy" is read at each open from the property, else from HWDEC_COPY; the property wins.
TEST(VideoDecoderCopyMode, PropertyBeforeEnvironment) {
  ZEL_REQUIRE_FFMPEG();
  struct Case {
    const char* env;  // null: unset
    const char* property;
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, "", "0"}, {"1", "", "1"}, {"1", "0", "0"}, {"0", "1", "1"}, {"-1", "", "-1"}, {"x", "", "0"},
  };
  for (const Case& c : cases) {
    std::vector<zel::test::EnvSetting> env = {{"ZEL_TEST_COPY_PROPERTY", c.property}};
    env.push_back(c.env ? zel::test::EnvSetting{"HWDEC_COPY", c.env} : zel::test::EnvSetting{"HWDEC_COPY", "", true});
    const zel::test::ChildResult r = zel::test::runTestInChild("VideoDecoderCopyModeChild.DISABLED_OneOpen", env);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(zel::test::childValue(r.output, "copy"), c.expected)
        << "HWDEC_COPY=" << (c.env ? c.env : "(unset)") << " copy=" << c.property;
  }
}

TEST(VideoDecoderCopyModeChild, DISABLED_OneOpen) {
  ZEL_REQUIRE_FFMPEG();
  const std::string path = h264Clip();
  ASSERT_FALSE(path.empty());
  const DemuxedStream s = demux(path, AVMEDIA_TYPE_VIDEO);
  auto d = VideoDecoder::create("FFmpeg", &s.video);
  ASSERT_TRUE(d);
  const char* property = std::getenv("ZEL_TEST_COPY_PROPERTY");
  if (property && *property) d->set("copy", property);
  ASSERT_TRUE(d->open());
  zel::test::printChildValue("copy", std::to_string(avcodecOf(d.get())->copyMode()));
}

// Hardware names without a device here: the open fails with FFmpeg's device line, the reader takes its
// next decoder, and every picture equals the tool's.
TEST(HardwareDecoderFallback, ReaderTakesTheSoftwareDecoder) {
  ZEL_REQUIRE_FFMPEG();
  const std::string path = h264Clip();
  if (path.empty()) GTEST_SKIP() << "the ffmpeg tool could not make the clip";
  const char* const kDeviceLine = "av_hwdevice_ctx_create(&hw_device_ctx_, dev_type_, dev_name, opts, 0)";
  const struct {
    const char* name;
    const char* line;
  } cases[] = {{"VAAPI", kDeviceLine}, {"NVDEC", kDeviceLine}, {"D3D11", kDeviceLine}};
  for (const auto& [name, line] : cases) {
    zel::test::LogCapture log;
    std::mutex mutex;
    std::vector<VideoFrame> frames;
    std::vector<std::string> decoderEvents;
    auto reader = FrameReader::create("default");
    ASSERT_TRUE(reader);
    reader->setMedia(path);
    reader->setDecoders(MediaType::Video, {name, "FFmpeg"});
    reader->setActiveTracks(MediaType::Video, {0});
    reader->onRead<VideoFrame>([&](const VideoFrame& f, int) {
      std::lock_guard lock(mutex);
      if (f.isValid()) frames.push_back(f);
      return true;
    });
    reader->onEvent([&](const MediaEvent& e) {
      std::lock_guard lock(mutex);
      if (e.category == "decoder.video") decoderEvents.push_back(e.detail);
      return false;
    });
    ASSERT_TRUE(reader->start(int64_t{0}, [](const zel::abi::MediaInfo*, int64_t, bool*) { return true; }));
    ASSERT_TRUE(reader->waitFor(State::Stopped, 60000)) << name;
    std::lock_guard lock(mutex);
    EXPECT_FALSE(log.containing(line).empty()) << name;
    ASSERT_EQ(frames.size(), 30u) << name;
    EXPECT_EQ(hashesOf(frames), referenceHashes(path, frames[0])) << name;
    EXPECT_NE(std::find(decoderEvents.begin(), decoderEvents.end(), "FFmpeg"), decoderEvents.end()) << name;
  }
}

// Runs a child test body without leak checking: Mesa keeps 128 bytes of each Vulkan device past its
// unload, which the leak checker reports against an unknown module (every other check stays on).
void runWithoutLeakCheck(const char* filter) {
  const zel::test::ChildResult r =
      zel::test::runTestInChild(filter, {{"ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1"}});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(r.output.find("[  PASSED  ] 1 test") != std::string::npos ||
              r.output.find("[  SKIPPED ] 1 test") != std::string::npos)
      << r.output;
}

// FFmpeg 5.1 has no Vulkan decoding of H.264: without "sw_fallback" the open fails at once (it would
// otherwise open and then fail every picture); with it, software pictures and the fallback line.
TEST(HardwareDecoderFallback, VulkanOnH264DecodesInSoftwareOnlyWhenAllowed) {
  ZEL_REQUIRE_FFMPEG();
  runWithoutLeakCheck("HardwareDecoderFallbackChild.DISABLED_VulkanOnH264");
}

TEST(HardwareDecoderFallbackChild, DISABLED_VulkanOnH264) {
  ZEL_REQUIRE_FFMPEG();
  const std::string path = h264Clip();
  if (path.empty()) GTEST_SKIP() << "the ffmpeg tool could not make the clip";
  const DemuxedStream s = demux(path, AVMEDIA_TYPE_VIDEO);
  {
    zel::test::LogCapture log;
    auto d = VideoDecoder::create("vulkan", &s.video);
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->open());
    EXPECT_FALSE(log.containing("hwdec not available, sw fallback is disabled").empty());
  }
  zel::test::LogCapture log;
  auto d = VideoDecoder::create("vulkan:sw_fallback=1", &s.video);
  ASSERT_TRUE(d);
  std::vector<std::string> ready;
  d->onDecoderChange([&](const char* n) { ready.push_back(n ? n : ""); });
  ASSERT_TRUE(d->open());
  int end = 0;
  const std::vector<VideoFrame> frames = decodeAll(*d, s, &end);
  EXPECT_EQ(end, INT_MAX);
  ASSERT_EQ(frames.size(), 30u);
  EXPECT_EQ(hashesOf(frames), referenceHashes(path, frames[0]));
  EXPECT_FALSE(log.containing(" fallback to avcodec software decoder...").empty());
  ASSERT_FALSE(ready.empty());
  EXPECT_EQ(ready.back(), "FFmpeg");
}

// FFV1 would decode with compute shaders under Vulkan: the device's 8/16-bit push constants are checked
// first (lavapipe has them); 5.1's FFV1 has no Vulkan decoding, so it decodes in software with the fallback.
TEST(HardwareDecoderFallback, VulkanFfv1ChecksPushConstants) {
  ZEL_REQUIRE_FFMPEG();
  runWithoutLeakCheck("HardwareDecoderFallbackChild.DISABLED_VulkanFfv1");
}

TEST(HardwareDecoderFallbackChild, DISABLED_VulkanFfv1) {
  ZEL_REQUIRE_FFMPEG();
  const std::string path =
      makeFixture("hw_ffv1.mkv", "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 5 -c:v ffv1 -pix_fmt yuv420p");
  if (path.empty()) GTEST_SKIP() << "the ffmpeg tool could not make the clip";
  const DemuxedStream s = demux(path, AVMEDIA_TYPE_VIDEO);
  zel::test::LogCapture log;
  auto d = VideoDecoder::create("vulkan:sw_fallback=1", &s.video);
  ASSERT_TRUE(d);
  if (!d->open() && !log.containing("av_hwdevice_ctx_create").empty()) GTEST_SKIP() << "no Vulkan device";
  ASSERT_TRUE(d->isOpen());
  EXPECT_FALSE(log.containing("Vulkan physical device supports 8/16 bits push constants").empty());
  int end = 0;
  const std::vector<VideoFrame> frames = decodeAll(*d, s, &end);
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(hashesOf(frames), referenceFrames(path, "ffv1", "yuv420p", 320, 240, frames[0]).hashes);
}

// A pool registered under a name of its own for the "pool" mode.
const char* hostTestPoolName() {
  static const bool registered = zel::abi::NativeVideoBufferPool::registerOnce(
      "HwDecoderHostTest", [] { return std::make_shared<zel::test::HostTestPool>(); });
  (void)registered;
  return "HwDecoderHostTest";
}

// Software decoding into the pool's buffers where the codec renders directly; libdav1d does not, so its
// pictures keep libavcodec's buffers.
TEST(SoftwareDecodingIntoAPool, DirectRenderingCodecsWriteIntoPoolBuffers) {
  ZEL_REQUIRE_FFMPEG();
  const std::string path = h264Clip();
  if (path.empty()) GTEST_SKIP() << "the ffmpeg tool could not make the clip";
  const DemuxedStream s = demux(path, AVMEDIA_TYPE_VIDEO);
  for (const char* threads : {"1", "4"}) {
    auto d = VideoDecoder::create("FFmpeg", &s.video);
    ASSERT_TRUE(d);
    d->set("pool", hostTestPoolName());
    d->set("threads", threads);
    ASSERT_TRUE(d->open());
    ASSERT_TRUE(avcodecOf(d.get())->pool());
    int end = 0;
    const std::vector<VideoFrame> frames = decodeAll(*d, s, &end);
    ASSERT_EQ(frames.size(), 30u) << threads;
    for (const VideoFrame& f : frames)
      EXPECT_TRUE(dynamic_cast<zel::test::HostTestBuffer*>(f.nativeBuffer().get())) << threads;
    EXPECT_EQ(hashesOf(frames), referenceHashes(path, frames[0])) << threads;
  }

  const std::string av1 =
      makeFixture("hw_av1.mkv", "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 10 -c:v libaom-av1 -cpu-used 8 "
                                "-row-mt 1 -b:v 200k");
  if (av1.empty()) GTEST_SKIP() << "the ffmpeg tool could not make the AV1 clip";
  const DemuxedStream a = demux(av1, AVMEDIA_TYPE_VIDEO);
  auto d = VideoDecoder::create("FFmpeg:codec=libdav1d", &a.video);
  ASSERT_TRUE(d);
  d->set("pool", hostTestPoolName());
  if (!d->open()) GTEST_SKIP() << "this FFmpeg has no libdav1d";
  int end = 0;
  const std::vector<VideoFrame> frames = decodeAll(*d, a, &end);
  ASSERT_EQ(frames.size(), 10u);
  for (const VideoFrame& f : frames) {
    EXPECT_FALSE(f.nativeBuffer());
    EXPECT_TRUE(f.buffer(0));
  }
}

// ---- The VA-API road: FFmpeg's VA-API decoding through the tests' driver, in child processes.

std::string fakeVaModule() { return zel::test::testProgramDirectory() + "../fake-va/zelfake_drv_video.so"; }

// The driver's count of live surfaces in this process (-1 before libva loaded the driver).
int liveSurfaces() {
  void* module = dlopen(fakeVaModule().c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!module) return -1;
  auto* count = reinterpret_cast<int (*)()>(dlsym(module, "zel_fake_va_live_surfaces"));
  const int n = count ? count() : -1;
  dlclose(module);
  return n;
}

// The luma the driver wrote into a picture, read through the frame's own planes or its buffer's host map.
int lumaOf(const VideoFrame& f) {
  const std::shared_ptr<NativeVideoBuffer> b = f.nativeBuffer();
  if (!b) return f.buffer(0) && f.buffer(0)->constData() ? f.buffer(0)->constData()[0] : -1;
  zel::abi::MapParameter param;
  param.width[0] = f.width();
  param.height[0] = f.height();
  auto* planes = static_cast<zel::abi::HostMapResult*>(b->map(NativeVideoBuffer::HostMemory, &param));
  const int luma = planes && planes->planes[0] ? planes->planes[0][0] : -1;
  b->unmap(NativeVideoBuffer::HostMemory);
  return luma;
}

// The driver fills each picture it ends with its base luma plus the count of pictures ended, so in
// display order a picture shows the position of its packet in decode order.
void expectDisplayOrderOfDecodedPictures(const DemuxedStream& s, const std::vector<VideoFrame>& frames) {
  std::map<long long, size_t> decodeIndex;  // pts in µs -> packet index
  for (size_t i = 0; i < s.packets.size(); ++i) decodeIndex[std::llround(s.packets[i].pts * 1e6)] = i;
  ASSERT_EQ(frames.size(), s.packets.size());
  int base = -1;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (i > 0) {
      EXPECT_GT(frames[i].timestamp(), frames[i - 1].timestamp()) << i;
    }
    auto it = decodeIndex.find(std::llround(frames[i].timestamp() * 1e6));
    ASSERT_NE(it, decodeIndex.end()) << i;
    const int luma = lumaOf(frames[i]);
    if (it->second == 0) base = luma;
    if (i == 0) {
      ASSERT_EQ(it->second, 0u);  // the first picture shown is the first decoded
    }
    EXPECT_EQ(luma, (base + static_cast<int>(it->second)) & 0xFF) << "frame " << i;
  }
}

// Runs one case of the road in a child with the driver, giving its output; skips where the driver or a
// display is missing.
std::string runVaCase(const char* name, std::vector<zel::test::EnvSetting> extra = {}) {
  std::string why;
  const char* display = std::getenv("DISPLAY");
  const char* missing = !std::ifstream(fakeVaModule()).good() ? "the test VA driver is not built here"
                        : !display || !*display                 ? "no X display for libva"
                                                                : nullptr;
  if (missing) {
    [missing] { GTEST_SKIP() << missing; }();
    return {};
  }
  std::vector<zel::test::EnvSetting> env = {{"LIBVA_DRIVERS_PATH", zel::test::testProgramDirectory() + "../fake-va"},
                                            {"LIBVA_DRIVER_NAME", "zelfake"},
                                            {"ZEL_TEST_VA_CASE", name}};
  // The leak checker of this compiler faults at these children's exit ("Tracer caught signal 11" on a
  // "DTLS" entry of a dynamic thread-local block of a library unloaded before it): the check runs without
  // leak detection here (the VA-API pool's own tests in tests/hwbuffer keep it).
  if (const char* asan = std::getenv("ASAN_OPTIONS")) env.push_back({"ASAN_OPTIONS", std::string(asan) + ":detect_leaks=0"});
  env.insert(env.end(), extra.begin(), extra.end());
  const zel::test::ChildResult r = zel::test::runTestInChild("VaapiRoadChild.DISABLED_Case", env);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
  return r.output;
}

TEST(VaapiRoad, ZeroCopyFramesInDisplayOrder) { runVaCase("zero-copy"); }
TEST(VaapiRoad, ZeroCopyWithFrameThreads) { runVaCase("zero-copy", {{"ZEL_TEST_VA_THREADS", "4"}}); }
TEST(VaapiRoad, CopyBackGivesHostNv12AndKeepsEarlierPixels) { runVaCase("copy"); }
TEST(VaapiRoad, FrameKeptPastTheDecoderFreesItsSurfaceWhenDropped) { runVaCase("outlive"); }
TEST(VaapiRoad, FailingHardwareSetUpFailsNegotiation) {
  runVaCase("failing", {{"ZEL_FAKE_VA_FAIL_CONTEXT", "1"}});
}

TEST(VaapiRoad, ReaderDeliversSurfacesFromTheFirstDecoder) { runVaCase("reader"); }
// A requested software format makes the decoder build the frames context; "extra_frames" grows its pool
// (16 holds every picture of the clip), a value below 1 adds nothing, as 1 does: libavcodec's own size.
TEST(VaapiRoad, OwnFramesContextGrowsByExtraFrames) {
  auto held = [](const char* extra) {
    return zel::test::childValue(runVaCase("frames-context", {{"ZEL_TEST_VA_EXTRA", extra}}), "frames");
  };
  const std::string one = held("1");
  if (IsSkipped()) return;
  EXPECT_EQ(held("16"), "30");
  EXPECT_EQ(held("0"), one);
  EXPECT_EQ(held("-5"), one);
  EXPECT_NE(one, "30");
}

// The reader with ["VAAPI", "FFmpeg"]: the first entry decodes, its pictures are VA surfaces in display
// order, and the decoder event names it.
void readThroughVaapi(const std::string& path, const DemuxedStream& s) {
  std::mutex mutex;
  std::vector<VideoFrame> frames;
  std::vector<std::string> decoderEvents;
  auto reader = FrameReader::create("default");
  ASSERT_TRUE(reader);
  reader->setMedia(path);
  reader->set("decoder", "extra_hw_frames=32");  // the test holds every picture
  reader->setDecoders(MediaType::Video, {"VAAPI", "FFmpeg"});
  reader->setActiveTracks(MediaType::Video, {0});
  reader->onRead<VideoFrame>([&](const VideoFrame& f, int) {
    std::lock_guard lock(mutex);
    if (f.isValid()) frames.push_back(f);
    return true;
  });
  reader->onEvent([&](const MediaEvent& e) {
    std::lock_guard lock(mutex);
    if (e.category == "decoder.video") decoderEvents.push_back(e.detail);
    return false;
  });
  ASSERT_TRUE(reader->start(int64_t{0}, [](const zel::abi::MediaInfo*, int64_t, bool*) { return true; }));
  ASSERT_TRUE(reader->waitFor(State::Stopped, 60000));
  std::lock_guard lock(mutex);
  ASSERT_EQ(frames.size(), 30u);
  for (const VideoFrame& f : frames) EXPECT_TRUE(f.nativeBuffer());
  expectDisplayOrderOfDecodedPictures(s, frames);
  EXPECT_NE(std::find(decoderEvents.begin(), decoderEvents.end(), "VAAPI"), decoderEvents.end());
  EXPECT_EQ(std::find(decoderEvents.begin(), decoderEvents.end(), "FFmpeg"), decoderEvents.end());
}

TEST(VaapiRoadChild, DISABLED_Case) {
  ZEL_REQUIRE_FFMPEG();
  const std::string path = h264Clip();
  ASSERT_FALSE(path.empty());
  const DemuxedStream s = demux(path, AVMEDIA_TYPE_VIDEO);
  const std::string which = std::getenv("ZEL_TEST_VA_CASE") ? std::getenv("ZEL_TEST_VA_CASE") : "";
  if (which == "reader") {
    readThroughVaapi(path, s);
    return;
  }
  if (which == "frames-context") {
    const std::string extra = std::getenv("ZEL_TEST_VA_EXTRA");
    zel::test::LogCapture log;
    auto d = VideoDecoder::create("VAAPI:format=nv12", &s.video);
    ASSERT_TRUE(d);
    d->set("extra_frames", extra);
    ASSERT_TRUE(d->open());
    int end = 0;
    const std::vector<VideoFrame> frames = decodeAll(*d, s, &end);
    EXPECT_FALSE(log.containing("preparing AVHWFramesContext...").empty());
    EXPECT_TRUE(log.containing("avrt::av_hwframe_ctx_init(hw_frames_ctx_)").empty());
    // Pictures held beyond the pool's size are lost; the decoder goes on.
    zel::test::printChildValue("frames", std::to_string(frames.size()));
    if (frames.size() == s.packets.size()) expectDisplayOrderOfDecodedPictures(s, frames);
    return;
  }
  const char* threads = std::getenv("ZEL_TEST_VA_THREADS");
  zel::test::LogCapture log;
  auto d = VideoDecoder::create("VAAPI", &s.video);
  ASSERT_TRUE(d);
  if (threads) d->set("threads", threads);
  if (which == "copy") d->set("copy", "1");
  // The test holds every picture, beyond the surfaces libavcodec sizes its pool for.
  d->set("extra_hw_frames", "32");
  std::vector<std::string> ready;
  std::mutex readyMutex;
  d->onDecoderChange([&](const char* n) {
    std::lock_guard lock(readyMutex);
    ready.push_back(n ? n : "");
  });
  ASSERT_TRUE(d->open()) << "the VA-API decoder did not open";
  VideoDecoderAVCodec* avc = avcodecOf(d.get());
  ASSERT_TRUE(avc);
  EXPECT_EQ(avc->hardwareFormat(), AV_PIX_FMT_VAAPI);
  // The device wraps the pool's display: FFmpeg made none of its own.
  ASSERT_TRUE(avc->pool());
  EXPECT_TRUE(avc->pool()->nativeResource(nullptr));
  EXPECT_TRUE(log.containing("av_hwdevice_ctx_create").empty());
  int end = 0;
  if (which == "failing") {
    for (const zel::abi::Packet& p : s.packets) d->decode(p);
    EXPECT_TRUE(avc->negotiationFailed());
    EXPECT_FALSE(log.containing("hwdec not available, sw fallback is disabled").empty());
    return;
  }
  std::vector<VideoFrame> frames = decodeAll(*d, s, &end);
  EXPECT_EQ(end, INT_MAX);
  {
    std::lock_guard lock(readyMutex);
    ASSERT_FALSE(ready.empty());
    EXPECT_EQ(ready.back(), "VAAPI");
  }
  ASSERT_EQ(frames.size(), 30u);
  if (which == "copy") {
    for (const VideoFrame& f : frames) {
      EXPECT_STREQ(f.format().name(), "nv12");
      EXPECT_FALSE(f.nativeBuffer());
    }
    EXPECT_FALSE(log.containing("hwdec copy back using hwcontext transfer api").empty());
    expectDisplayOrderOfDecodedPictures(s, frames);
    return;
  }
  // Each picture held is a surface of its own.
  std::set<uint32_t> surfaces;
  for (const VideoFrame& f : frames) {
    ASSERT_TRUE(f.nativeBuffer());
    EXPECT_STREQ(f.format().name(), "nv12");
    const auto* surface = static_cast<const uint32_t*>(f.nativeBuffer()->map(NativeVideoBuffer::Native, nullptr));
    ASSERT_TRUE(surface);
    surfaces.insert(*surface);
  }
  EXPECT_EQ(surfaces.size(), frames.size());
  expectDisplayOrderOfDecodedPictures(s, frames);
  if (which == "outlive") {
    VideoFrame kept = frames[5];
    frames.clear();
    d->close();
    d.reset();
    EXPECT_GT(liveSurfaces(), 0);
    kept = VideoFrame();
    EXPECT_EQ(liveSurfaces(), 0);
  }
}

}  // namespace
}  // namespace ffmpeg::test
#endif
