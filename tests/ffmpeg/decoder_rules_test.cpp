// The decoders' registrations and the rules that need no media: lowres from "scale", frame skipping by drop
// option, the sample-rate choice, dav1d's pixel formats, thread split and library names, and the clean
// failure of the dav1d decoder without its library.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/platform/platform.h"
#include "ffmpeg/glue/av_codec_setup.h"
#include "ffmpeg/plugin/dav1d_runtime.h"
#include "ffmpeg/plugin/video_decoder_avcodec.h"
#include "ffmpeg/plugin/video_decoder_dav1d.h"
#include "ffmpeg/plugin/video_decoder_ffmpeg_base.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "zel/audio_decoder.h"
#include "zel/subtitle_decoder.h"
#include "zel/video_decoder.h"

namespace ffmpeg {
namespace {

using zel::abi::AudioDecoder;
using zel::abi::PixelFormat;
using zel::abi::SubtitleDecoder;
using zel::abi::VideoDecoder;

std::vector<std::string> after(const std::vector<std::string>& names, const std::string& first, size_t n) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == first) return std::vector<std::string>(names.begin() + i, names.begin() + std::min(names.size(), i + n));
  return {};
}

TEST(DecoderRegistration, NamesInThePluginOrder) {
  const std::vector<std::string> video = {"AVCodec", "FFmpeg", "VAAPI", "vaapi", "D3D11",  "d3d11va",
                                          "D3D12",   "d3d12va", "DXVA", "dxva2", "CUVID",  "cuvid",
                                          "NVDEC",   "nvdec",  "QSV",   "qsv",   "vulkan", "dav1d"};
  EXPECT_EQ(after(VideoDecoder::registered(), "AVCodec", video.size()), video);
  EXPECT_EQ(after(AudioDecoder::registered(), "FFmpeg", 2), (std::vector<std::string>{"FFmpeg", "AudioToolbox"}));
  EXPECT_EQ(after(SubtitleDecoder::registered(), "FFmpeg", 1), std::vector<std::string>{"FFmpeg"});
  // Both audio names report the decoder they are.
  EXPECT_STREQ(AudioDecoder::create("AudioToolbox")->name(), "FFmpeg");
  EXPECT_STREQ(AudioDecoder::create()->name(), "FFmpeg");
  EXPECT_STREQ(SubtitleDecoder::create("auto")->name(), "FFmpeg");
  auto cuvid = VideoDecoder::create("CUVID");
  ASSERT_TRUE(cuvid);
  EXPECT_EQ(cuvid->get("hwcontext"), "cuda");
  EXPECT_EQ(cuvid->get("hwaccel"), "cuvid");
  EXPECT_STREQ(VideoDecoder::create("dav1d")->name(), "dav1d");
}

TEST(VideoDecoderFFmpegRules, GenericNamesResolveToTheirHardwareRow) {
  const struct {
    const char* name;
    const char* hwcontext;
    const char* hwaccel;
    const char* resolved;
  } cases[] = {
      {"FFmpeg", "cuda", "", "NVDEC"},
      {"FFmpeg", "cuda", "cuvid", "CUVID"},
      {"AVCodec", "d3d11va", "", "D3D11"},
      {"FFmpeg", "", "", "FFmpeg"},
      {"FFmpeg", "videotoolbox", "videotoolbox", "FFmpeg:hwaccel=videotoolbox:hwcontext=videotoolbox"},
      {"d3d11va", "", "", "d3d11va"},
  };
  for (const auto& c : cases) {
    VideoDecoderAVCodec d(c.name);
    if (*c.hwcontext) d.set("hwcontext", c.hwcontext);
    if (*c.hwaccel) d.set("hwaccel", c.hwaccel);
    EXPECT_EQ(d.resolveName(), c.resolved) << c.name << " " << c.hwcontext << " " << c.hwaccel;
  }
}

TEST(VideoDecoderFFmpegRules, LowresFromScale) {
  const struct {
    const char* scale;
    int lowres;
  } cases[] = {{"1/4", 2}, {"1/2", 1}, {"1/8", 3}, {"1/3", 0}, {"2", 0}, {"1/0", 0}, {"", 0}, {"1/", 0}};
  for (const auto& c : cases) EXPECT_EQ(VideoDecoderFFmpegBase::lowresOf(c.scale), c.lowres) << c.scale;
}

TEST(VideoDecoderFFmpegRules, DiscardByDropOptionAndTarget) {
  const struct {
    int drop;
    double t;
    double until;
    int discard;
  } cases[] = {{0, 9.9, 10.0, 8}, {0, 9.97, 10.0, 0}, {0, 1.0, 0.0, 0}, {1, 0, 10, 0}, {2, 0, 0, 8},
               {3, 0, 0, 16},     {4, 0, 0, 24},      {5, 0, 0, 32},    {6, 0, 0, 48}};
  for (const auto& c : cases)
    EXPECT_EQ(VideoDecoderFFmpegBase::discardFor(c.drop, c.t, c.until), c.discard) << c.drop << " " << c.t;
}

// Whatever frames are skipped, the loop filter is skipped at most on non-reference frames (which every
// skip level drops anyway); the fast flag only goes with decoders that stay bit-exact with it.
TEST(VideoDecoderFFmpegRules, LoopFilterSkipNeverReachesReferenceFrames) {
  const struct {
    int discard, loopFilter;
  } cases[] = {{0, 0}, {8, 8}, {16, 8}, {24, 8}, {32, 8}, {48, 8}};
  for (const auto& c : cases)
    EXPECT_EQ(VideoDecoderFFmpegBase::loopFilterDiscardFor(c.discard), c.loopFilter) << c.discard;
  EXPECT_TRUE(VideoDecoderFFmpegBase::fastFlagKeepsPicturesExact("h264"));
  EXPECT_TRUE(VideoDecoderFFmpegBase::fastFlagKeepsPicturesExact("hevc"));
  for (const char* other : {"mpeg2video", "mpeg4", "vp9", "h264_cuvid", "libdav1d", ""})
    EXPECT_FALSE(VideoDecoderFFmpegBase::fastFlagKeepsPicturesExact(other)) << other;
}

TEST(CodecSetup, NearestSampleRate) {
  const int highRates[] = {48000, 88200, 96000, 0};
  const int common[] = {44100, 48000, 0};
  const int only48[] = {48000, 0};
  const int empty[] = {0};
  EXPECT_EQ(nearestSampleRate(44100, highRates), 88200);
  EXPECT_EQ(nearestSampleRate(0, common), 48000);
  EXPECT_EQ(nearestSampleRate(22050, only48), 48000);
  EXPECT_EQ(nearestSampleRate(48000, common), 48000);
  EXPECT_EQ(nearestSampleRate(8000, empty), 0);
  EXPECT_EQ(nearestSampleRate(8000, nullptr), 0);
}

TEST(Dav1dRules, PixelFormatsByLayoutAndDepth) {
  const struct {
    int layout, hbd;
    bool rgb;
    PixelFormat format;
  } cases[] = {{0, 0, false, PixelFormat::gray},     {0, 2, false, PixelFormat::gray12le},
               {1, 0, false, PixelFormat::yuv420p},  {1, 1, false, PixelFormat::yuv420p10le},
               {2, 2, false, PixelFormat::yuv422p12le}, {3, 0, false, PixelFormat::yuv444p},
               {3, 0, true, PixelFormat::gbrp},      {3, 1, true, PixelFormat::gbrp10le},
               {1, 0, true, PixelFormat::yuv420p}};
  for (const auto& c : cases)
    EXPECT_EQ(VideoDecoderDav1d::pixelFormatOf(c.layout, c.hbd, c.rgb), static_cast<int>(c.format))
        << c.layout << "/" << c.hbd;
  EXPECT_EQ(VideoDecoderDav1d::pixelFormatOf(4, 0, false), -1);
  EXPECT_EQ(VideoDecoderDav1d::pixelFormatOf(1, 3, false), -1);
}

TEST(Dav1dRules, ThreadSplitOfReleasesBefore1) {
  const struct {
    unsigned hardware;
    int frames, tiles;
  } cases[] = {{16, 4, 4}, {12, 4, 3}, {10, 4, 3}, {1, 1, 1}, {0, 1, 1}};
  for (const auto& c : cases) {
    int frames = 0, tiles = 0;
    VideoDecoderDav1d::threadsBefore1(0, 0, 0, c.hardware, &frames, &tiles);
    EXPECT_EQ(frames, c.frames) << c.hardware;
    EXPECT_EQ(tiles, c.tiles) << c.hardware;
  }
  int frames = 0, tiles = 0;
  VideoDecoderDav1d::threadsBefore1(8, 2, 0, 64, &frames, &tiles);
  EXPECT_EQ(tiles, 2);
  EXPECT_EQ(frames, 4);
}

TEST(Dav1dRules, LibraryNames) {
  EXPECT_EQ(dav1d::libraryCandidates(nullptr),
            (std::vector<std::string>{"libdav1d-7.dll", "libdav1d-6.dll", "libdav1d-5.dll", "libdav1d.dll"}));
  EXPECT_EQ(dav1d::libraryCandidates(""), dav1d::libraryCandidates(nullptr));
  EXPECT_EQ(dav1d::libraryCandidates("/x/my-dav1d.so"), std::vector<std::string>{"/x/my-dav1d.so"});
}

// "auto" sends AV1 to the own dav1d decoder while its library loads, every other codec (and AV1 without
// the library) to FFmpeg.
std::string autoDecoderFor(const char* codec) {
  zel::abi::VideoCodecParameters p;
  p.codec = codec;
  auto decoder = VideoDecoder::create("auto", &p);
  return decoder && decoder->name() ? decoder->name() : "";
}

TEST(AutoVideoDecoder, Av1GoesToDav1dWhileItsLibraryLoads) {
  const bool loads = dav1d::runtime().loaded;
  EXPECT_EQ(autoDecoderFor("av1"), loads ? "dav1d" : "FFmpeg");
  for (const char* codec : {"h264", "hevc", "vp9", "", "av2"}) EXPECT_EQ(autoDecoderFor(codec), "FFmpeg") << codec;
  const auto r = zel::test::runTestInChild("AutoVideoDecoderChild.DISABLED_Av1Choice",
                                           {{"DAV1D_LIB", "/nonexistent/zel-no-dav1d.so"}});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(zel::test::childValue(r.output, "av1"), "FFmpeg");
}

TEST(AutoVideoDecoderChild, DISABLED_Av1Choice) { zel::test::printChildValue("av1", autoDecoderFor("av1")); }

// DAV1D_LIB naming a missing file: nothing else is tried, the decoder fails to open with a log line and
// decoding without an open context is an error, not a crash.
TEST(Dav1dRuntime, MissingOverrideFailsCleanly) {
  const auto r = zel::test::runTestInChild("Dav1dRuntimeChild.DISABLED_MissingOverride",
                                           {{"DAV1D_LIB", "/nonexistent/zel-no-dav1d.so"}});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(zel::test::childValue(r.output, "open"), "0");
  EXPECT_EQ(zel::test::childValue(r.output, "failed"), "1");
  EXPECT_EQ(zel::test::childValue(r.output, "others"), "0");
  EXPECT_EQ(zel::test::childValue(r.output, "decode"), "negative");
}

// A library without dav1d's functions: it loads, but the decoder does not open (no call reaches a missing
// function).
TEST(Dav1dRuntime, LibraryWithoutTheFunctionsFailsCleanly) {
  const bool windows = std::string(zel::platform::buildTargetText()) != "Linux";
  const auto r = zel::test::runTestInChild("Dav1dRuntimeChild.DISABLED_MissingOverride",
                                           {{"DAV1D_LIB", windows ? "kernel32.dll" : "libz.so.1"}});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(zel::test::childValue(r.output, "open"), "0");
  EXPECT_EQ(zel::test::childValue(r.output, "lacks"), "1");
  EXPECT_EQ(zel::test::childValue(r.output, "decode"), "negative");
}

TEST(Dav1dRuntimeChild, DISABLED_MissingOverride) {
  zel::test::LogCapture log;
  auto decoder = VideoDecoder::create("dav1d");
  ASSERT_TRUE(decoder);
  zel::abi::VideoCodecParameters p;
  p.codec = "av1";
  decoder->set(p);
  zel::test::printChildValue("open", decoder->open() ? "1" : "0");
  zel::test::printChildValue("failed", std::to_string(log.containing("Failed to load dav1d runtime").size()));
  zel::test::printChildValue("others", std::to_string(log.containing("libdav1d").size()));
  zel::test::printChildValue("lacks", std::to_string(log.containing("lacks required functions").size()));
  zel::abi::Packet packet;
  zel::test::printChildValue("decode", decoder->decode(packet) < 0 ? "negative" : "other");
}

}  // namespace
}  // namespace ffmpeg
