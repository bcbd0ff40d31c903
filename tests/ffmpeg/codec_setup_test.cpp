// Codec look-up and the fitting of encoder records, on the loaded FFmpeg.
#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <memory>
#include <vector>

#include "core/mem_buffer.h"
#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/av_codec_setup.h"
#include "support/log_capture.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"
#include "zel/video_decoder.h"

namespace ffmpeg {
namespace {

using zel::abi::AudioFormat;
using zel::abi::ColorSpace;
using zel::abi::PixelFormat;

#define REQUIRE_FFMPEG() \
  if (!test::ffmpegInstalled()) GTEST_SKIP() << "no FFmpeg in this build's test environment"

const char* nameOf(const avrt::AVCodec* c) { return c ? static_cast<const char*>(AVGET(c, name)) : "(none)"; }

TEST(FindCodec, ForcedNamesDescriptorsAndSuffixes) {
  REQUIRE_FFMPEG();
  zel::test::LogCapture log;
  EXPECT_STREQ(nameOf(findCodec("aac_fixed", "mp3", "", kFindDecoder)), "aac_fixed");
  EXPECT_EQ(findCodec("no_such_decoder", "h264", "", kFindDecoder), nullptr);
  EXPECT_TRUE(log.containing("list:").empty());  // a forced name lists nothing
  EXPECT_STREQ(nameOf(findCodec(nullptr, "h264", nullptr, kFindDecoder)), "h264");
  EXPECT_STREQ(nameOf(findCodec(nullptr, "mp3", nullptr, kFindEncoder)), "libmp3lame");  // by descriptor
  EXPECT_EQ(findCodec(nullptr, "no_such_codec", "", kFindDecoder), nullptr);
  // A suffix no decoder of the codec carries keeps the default, after listing the candidates.
  EXPECT_STREQ(nameOf(findCodec(nullptr, "h264", "zelnone", kFindDecoder)), "h264");
  const auto listed = log.containing("Decoder list:");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_NE(listed[0].second.find("\nSelected: h264"), std::string::npos);
}

// Decoders come by the codec's identifier as FFmpeg picks them (MP3's floating-point decoder, not the
// fixed-point one of the codec's name); a decoder name only where one is forced or where the codec text is
// no codec's name; a decoder bound to hardware only with a device.
TEST(FindCodec, DecodersByIdentifierAndNeverHardwareOnlyWithoutADevice) {
  REQUIRE_FFMPEG();
  const auto* hardwareOnlyAv1 = avrt::avcodec_find_decoder_by_name("av1");
  const struct {
    const char* forced;
    const char* codec;
    bool device;
    const char* expected;
  } cases[] = {
      {nullptr, "mp3", false, "mp3float"},
      {"mp3", "mp3", false, "mp3"},
      {nullptr, "aac", false, "aac"},
      {nullptr, "h264", true, "h264"},
      {nullptr, "libdav1d", false, "libdav1d"},  // no codec of that name: a decoder name
      {nullptr, "av1", false, "libdav1d"},
      {"av1", "av1", false, "av1"},
  };
  zel::test::LogCapture log;
  for (const auto& c : cases) {
    if (!avrt::avcodec_find_decoder_by_name(c.expected)) continue;  // a build without that decoder
    EXPECT_STREQ(nameOf(findCodec(c.forced, c.codec, nullptr, kFindDecoder, c.device)), c.expected) << c.codec;
  }
  if (hardwareOnlyAv1) {
    EXPECT_TRUE(decodesOnlyWithHardware(hardwareOnlyAv1));
    const avrt::AVCodec* chosen = findCodec(nullptr, "av1", nullptr, kFindDecoder);
    EXPECT_FALSE(chosen && decodesOnlyWithHardware(chosen)) << nameOf(chosen);
  }
  for (const char* software : {"h264", "hevc", "mp3float", "libdav1d", "flac"}) {
    if (const auto* c = avrt::avcodec_find_decoder_by_name(software)) {
      EXPECT_FALSE(decodesOnlyWithHardware(c)) << software;
    }
  }
  for (const char* wrapper : {"h264_cuvid", "h264_qsv", "h264_v4l2m2m", "av1_cuvid"}) {
    if (const auto* c = avrt::avcodec_find_decoder_by_name(wrapper)) {
      EXPECT_TRUE(decodesOnlyWithHardware(c)) << wrapper;
    }
  }
  EXPECT_FALSE(decodesOnlyWithHardware(nullptr));
  for (const auto& [level, text] : log.messages()) EXPECT_NE(level, zel::abi::LogLevel::Error) << text;
}

// The capability bits are read where each release keeps them.
TEST(FindCodec, HardwareCapabilitiesOfEachRelease) {
  REQUIRE_FFMPEG();
  const struct {
    int capabilities;
    bool hardwareOnly;
  } cases[] = {{1 << 18, true}, {1 << 19, true}, {(1 << 18) | 0x22, true}, {0x22, false}, {0, false}};
  for (int release = 4; release <= 9; ++release) {
    test::ForcedRelease forced(release);
    for (const auto& c : cases) {
      test::FakeObject object;
      auto* codec = object.as<avrt::AVCodec>();
      AVGET(codec, capabilities) = c.capabilities;
      EXPECT_EQ(decodesOnlyWithHardware(codec), c.hardwareOnly) << release << " " << c.capabilities;
    }
  }
}

TEST(FitToEncoder, AudioFormatsRatesAndLayouts) {
  REQUIRE_FFMPEG();
  struct Case {
    const char* codec;
    AudioFormat::SampleFormat format;
    uint64_t mask;
    int channels;
    int rate;
    int expectedRate;
    uint64_t expectedMask;
  };
  const uint64_t stereo = AudioFormat::Stereo.mask();
  const Case cases[] = {
      {"libopus", AudioFormat::S16, stereo, 2, 44100, 48000, stereo},
      {"aac", AudioFormat::S16, stereo, 2, 44100, 44100, stereo},
      {"libmp3lame", AudioFormat::S16, 0, 0, 22050, 22050, stereo},
      {"libmp3lame", AudioFormat::S16, 0x3f, 6, 48000, 48000, 0},
  };
  for (const Case& c : cases) {
    zel::abi::AudioCodecParameters p;
    p.codec = c.codec;
    p.sampleFormat = c.format;
    p.channelMap = AudioFormat::ChannelMap(c.mask);
    p.channels = c.channels;
    p.sampleRate = c.rate;
    fitToEncoder(p, nullptr);
    EXPECT_EQ(p.sampleRate, c.expectedRate) << c.codec;
    if (c.expectedMask) {
      EXPECT_EQ(p.channelMap.mask(), c.expectedMask) << c.codec;
    } else {
      EXPECT_LE(p.channelMap.count(), 2) << c.codec;  // 5.1 is not an MP3 layout
      EXPECT_EQ(p.channels, p.channelMap.count()) << c.codec;
    }
  }
  zel::abi::AudioCodecParameters aac;
  aac.codec = "aac";
  aac.sampleFormat = AudioFormat::S16;
  aac.channelMap = AudioFormat::Stereo;
  aac.sampleRate = 48000;
  fitToEncoder(aac, nullptr);
  EXPECT_EQ(aac.sampleFormat, AudioFormat::F32P);  // aac encodes planar float only
}

TEST(FitToEncoder, VideoPixelFormatAndMjpegRange) {
  REQUIRE_FFMPEG();
  zel::abi::VideoCodecParameters mjpeg;
  mjpeg.codec = "mjpeg";
  mjpeg.format = PixelFormat::yuv420p;
  fitToEncoder(mjpeg, nullptr);
  EXPECT_EQ(mjpeg.colorSpace.range, ColorSpace::Range::Full);
  zel::test::LogCapture log;
  zel::abi::VideoCodecParameters x264;
  x264.codec = "h264";
  x264.format = PixelFormat::rgb24;
  fitToEncoder(x264, nullptr);
  EXPECT_NE(x264.format, PixelFormat::rgb24);
  EXPECT_TRUE(zel::abi::VideoFormat(x264.format).isValid());
  EXPECT_EQ(log.containing("requested pixel format 'rgb24' is not supported by codec 'h264'").size(), 1u);
  zel::abi::VideoCodecParameters fine;
  fine.codec = "h264";
  fine.format = PixelFormat::yuv420p;
  fitToEncoder(fine, nullptr);
  EXPECT_EQ(fine.format, PixelFormat::yuv420p);
}

}  // namespace
}  // namespace ffmpeg

namespace ffmpeg {
namespace {

using zel::abi::PixelFormat;

// Raw pictures without timestamps (0 counts as none): the first after open starts at 0, a later one follows
// the end of the previous frame (its time plus its duration), and the end marker drains with INT_MAX.
TEST(AVCoderBaseTimes, FramesWithoutTimestampFollowThePreviousFrame) {
  REQUIRE_FFMPEG();
  zel::abi::VideoCodecParameters p;
  p.codec = "rawvideo";
  p.format = PixelFormat::gray;
  p.width = 16;
  p.height = 8;
  auto d = zel::abi::VideoDecoder::create("FFmpeg:threads=1", &p);
  ASSERT_TRUE(d && d->open());
  std::vector<uint8_t> bytes(16 * 8, 0x40);
  auto packetAt = [&](double pts, double duration) {
    zel::abi::Packet packet;
    packet.buffer = std::make_shared<zel::MemBuffer>(static_cast<int64_t>(bytes.size()), bytes.data());
    packet.pts = pts;
    packet.duration = duration;
    return packet;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double pts, duration, expected;
  } steps[] = {{nan, 0.04, 0.0}, {1.0, 0.04, 1.0}, {0.0, 0.04, 1.04}, {0.0, 0.04, 1.08}};
  for (const auto& s : steps) {
    ASSERT_EQ(d->decode(packetAt(s.pts, s.duration)), 0);
    zel::abi::VideoFrame f;
    ASSERT_GT(d->take(&f), 0);
    EXPECT_NEAR(f.timestamp(), s.expected, 1e-6) << s.pts;
    EXPECT_EQ(f.width(), 16);
  }
  EXPECT_EQ(d->decode(zel::abi::Packet::make(zel::abi::Packet::End)), INT_MAX);
  EXPECT_TRUE(d->flushCodec());
  EXPECT_TRUE(d->close());
  EXPECT_FALSE(d->flushCodec());  // not open any more
}

}  // namespace
}  // namespace ffmpeg
