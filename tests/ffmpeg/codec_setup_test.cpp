// Codec look-up and the fitting of encoder records, on the loaded FFmpeg.
#include <gtest/gtest.h>

#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/av_codec_setup.h"
#include "support/log_capture.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"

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
