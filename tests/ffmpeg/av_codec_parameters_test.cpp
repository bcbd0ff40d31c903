// Codec records against real AVCodecParameters and AVCodecContext of FFmpeg 5.1.
#if __has_include(<libavcodec/avcodec.h>)

#include <cstring>

#include "core/mem_buffer.h"
#include "ffmpeg/glue/av_codec_parameters.h"
#include "tests/ffmpeg/real_ffmpeg.h"

namespace ffmpeg {
namespace {

using test::av;
using test::ff;
using zel::abi::AudioFormat;
using zel::abi::ColorSpace;
using zel::abi::PixelFormat;

// avcodec_parameters_free takes the address of a pointer and nulls it, so the deleter hands it a
// local copy. The codec context deleter below does the same.
struct ParametersDeleter {
  void operator()(::AVCodecParameters* p) const {
    auto* q = av(p);
    avrt::avcodec_parameters_free(&q);
  }
};
using ParametersPtr = std::unique_ptr<::AVCodecParameters, ParametersDeleter>;
ParametersPtr newParameters() { return ParametersPtr(ff(avrt::avcodec_parameters_alloc())); }

// Freeing the context also frees its extradata, so whatever toCodecContext stores there must come
// from FFmpeg's allocator.
struct ContextDeleter {
  void operator()(::AVCodecContext* c) const {
    auto* q = av(c);
    avrt::avcodec_free_context(&q);
  }
};
using ContextPtr = std::unique_ptr<::AVCodecContext, ContextDeleter>;
// Without a codec the context holds FFmpeg's general defaults, so a test sees only what the
// conversion adds to them.
ContextPtr newContext() { return ContextPtr(ff(avrt::avcodec_alloc_context3(nullptr))); }

// Fills 1, 2, 3 and so on, with no zero byte for the small sizes used here, so the payload can be
// told from the zero padding that follows it in extradata.
std::shared_ptr<zel::Buffer> bytes(int n) {
  auto b = std::make_shared<zel::MemBuffer>(n);
  for (int i = 0; i < n; ++i) b->data()[i] = static_cast<uint8_t>(i + 1);
  return b;
}

// The shared record of the video tests. Its fields are set away from their neutral values, such as
// a pixel ratio of 1.5 and full range, so a field that is not carried over shows up.
VideoCodecParameters videoRecord() {
  VideoCodecParameters v;
  v.codec = "h264";
  v.tag = 0x31637661;
  v.extra = bytes(10);
  v.bitRate = 4000000;
  v.profile = 100;
  v.level = 41;
  v.bitsPerCodedSample = 24;
  v.bitsPerRawSample = 8;
  v.format = PixelFormat::yuv420p;
  v.width = 1920;
  v.height = 1080;
  v.bFrames = 2;
  v.par = 1.5f;
  v.colorSpace = {ColorSpace::Primary::BT709, ColorSpace::Transfer::BT709, ColorSpace::Matrix::BT709,
                  ColorSpace::Range::Full};
  return v;
}

TEST(AVCodecParameters, VideoStreamBothWays) {
  ZEL_REQUIRE_FFMPEG();
  ParametersPtr par = newParameters();
  const VideoCodecParameters v = videoRecord();
  fromCodecParameters(av(par.get()), v);
  EXPECT_EQ(par->codec_type, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(par->codec_id, AV_CODEC_ID_H264);
  EXPECT_EQ(par->codec_tag, 0x31637661u);
  EXPECT_EQ(par->bit_rate, 4000000);
  EXPECT_EQ(par->profile, 100);
  EXPECT_EQ(par->level, 41);
  EXPECT_EQ(par->width, 1920);
  EXPECT_EQ(par->height, 1080);
  // An ASSERT, because the comparison and the padding loop below read from extradata and rely on
  // this length.
  ASSERT_EQ(par->extradata_size, 10);
  EXPECT_EQ(std::memcmp(par->extradata, v.extra->constData(), 10), 0);
  // FFmpeg's parsers may read past the end of extradata and need 64 zeroed bytes there: 10 bytes
  // of payload, then indexes 10 to 73.
  for (int i = 10; i < 74; ++i) EXPECT_EQ(par->extradata[i], 0);
  EXPECT_EQ(par->color_range, AVCOL_RANGE_JPEG);
  EXPECT_EQ(par->color_primaries, AVCOL_PRI_BT709);
  EXPECT_EQ(par->color_trc, AVCOL_TRC_BT709);
  // The pixel format, the matrix and the aspect ratio are the caller's to write.
  par->format = AV_PIX_FMT_YUVJ420P;
  par->color_space = AVCOL_SPC_BT709;
  par->sample_aspect_ratio = {3, 2};
  par->video_delay = 2;

  VideoCodecParameters back;
  toCodecParameters(back, av(par.get()));
  EXPECT_EQ(back.codec, "h264");
  EXPECT_EQ(back.tag, v.tag);
  EXPECT_EQ(back.bitRate, v.bitRate);
  EXPECT_EQ(back.profile, 100);
  EXPECT_EQ(back.level, 41);
  EXPECT_EQ(back.bitsPerCodedSample, 24);
  EXPECT_EQ(back.bitsPerRawSample, 8);
  EXPECT_EQ(back.width, 1920);
  EXPECT_EQ(back.height, 1080);
  // YUVJ420P is the full-range twin of YUV420P. It comes back as plain yuv420p, while the range
  // travels separately in colorSpace.
  EXPECT_EQ(back.format, PixelFormat::yuv420p);
  EXPECT_FLOAT_EQ(back.par, 1.5f);
  // The stream's video_delay is the source of bFrames; it was set by hand above along with the
  // aspect ratio.
  EXPECT_EQ(back.bFrames, 2);
  EXPECT_EQ(back.colorSpace, v.colorSpace);
  ASSERT_TRUE(back.extra);
  EXPECT_NE(back.extra->constData(), par->extradata);  // a copy
  EXPECT_EQ(back.extra->size(), 10u);

  // No pixel-format match gives -1; a missing aspect ratio keeps the record's.
  par->format = AV_PIX_FMT_VAAPI;
  // A numerator of 0 is FFmpeg's unknown aspect ratio. Dividing it out would give 0, so the 2.0
  // already in the record must stay.
  par->sample_aspect_ratio = {0, 1};
  VideoCodecParameters none;
  none.par = 2.0f;
  toCodecParameters(none, av(par.get()));
  EXPECT_EQ(none.format, PixelFormat::unknown);
  EXPECT_FLOAT_EQ(none.par, 2.0f);
}

TEST(AVCodecParameters, ProfilesOutsideTheDescriptorAndNegativesBecomeUnset) {
  ZEL_REQUIRE_FFMPEG();
  // Row two: 12345 is not among the h264 profiles and level -3 is negative, so both become -99,
  // FFmpeg's unknown value. pcm_s16le has no profile list to check against, so 7 is kept, and
  // level 0 is not negative. The last row shows that profile and level are judged separately.
  const struct {
    const char* codec;
    int profile, level, expectProfile, expectLevel;
  } cases[] = {{"h264", 100, 40, 100, 40}, {"h264", 12345, -3, -99, -99}, {"pcm_s16le", 7, 0, 7, 0},
               {"h264", -1, 1, -99, 1}};
  for (const auto& c : cases) {
    ContextPtr ctx = newContext();
    VideoCodecParameters v;
    v.codec = c.codec;
    v.profile = c.profile;
    v.level = c.level;
    toCodecContext(av(ctx.get()), v);
    EXPECT_EQ(ctx->profile, c.expectProfile) << c.codec << " " << c.profile;
    EXPECT_EQ(ctx->level, c.expectLevel) << c.codec << " " << c.level;
  }
}

TEST(AVCodecParameters, VideoCodecContext) {
  ZEL_REQUIRE_FFMPEG();
  ContextPtr ctx = newContext();
  VideoCodecParameters v = videoRecord();
  // The second size becomes the coded size: 1080 lines are stored as 1088, the next multiple of
  // 16, while width and height keep the visible picture.
  v.secondWidth = 1920;
  v.secondHeight = 1088;
  toCodecContext(av(ctx.get()), v);
  EXPECT_EQ(ctx->codec_type, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(ctx->codec_id, AV_CODEC_ID_H264);
  // The float 1.5 is turned back into the fraction 3/2.
  EXPECT_EQ(ctx->sample_aspect_ratio.num, 3);
  EXPECT_EQ(ctx->sample_aspect_ratio.den, 2);
  EXPECT_EQ(ctx->width, 1920);
  EXPECT_EQ(ctx->height, 1080);
  EXPECT_EQ(ctx->coded_width, 1920);
  EXPECT_EQ(ctx->coded_height, 1088);
  // The record says yuv420p, and its full range selects the J variant here, the mirror image of
  // the mapping in the stream test.
  EXPECT_EQ(ctx->pix_fmt, AV_PIX_FMT_YUVJ420P);  // full range
  EXPECT_EQ(ctx->colorspace, AVCOL_SPC_BT709);
  EXPECT_EQ(ctx->color_range, AVCOL_RANGE_JPEG);
  // Packet timestamps given to this context count microseconds.
  EXPECT_EQ(ctx->pkt_timebase.num, 1);
  EXPECT_EQ(ctx->pkt_timebase.den, 1000000);
  EXPECT_EQ(ctx->has_b_frames, 2);
  ASSERT_EQ(ctx->extradata_size, 10);
  for (int i = 10; i < 74; ++i) EXPECT_EQ(ctx->extradata[i], 0);

  // A square pixel leaves the context's aspect ratio alone.
  ContextPtr square = newContext();
  // A numerator of 0 means unknown. It must still be 0 after the call, which shows that a ratio of
  // 1.0 is not written as 1/1.
  square->sample_aspect_ratio = {0, 1};
  v.par = 1.0f;
  toCodecContext(av(square.get()), v);
  EXPECT_EQ(square->sample_aspect_ratio.num, 0);
}

TEST(AVCodecParameters, AudioBothWays) {
  ZEL_REQUIRE_FFMPEG();
  AudioCodecParameters a;
  a.codec = "aac";
  a.bitRate = 128000;
  a.profile = 1;  // AAC LC
  a.sampleRate = 44100;
  a.blockAlign = 4;
  a.frameSize = 1024;
  a.extra = bytes(2);
  ParametersPtr par = newParameters();
  fromCodecParameters(av(par.get()), a);
  EXPECT_EQ(par->codec_type, AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(par->codec_id, AV_CODEC_ID_AAC);
  EXPECT_EQ(par->sample_rate, 44100);
  EXPECT_EQ(par->block_align, 4);
  EXPECT_EQ(par->frame_size, 1024);
  EXPECT_EQ(par->profile, 1);
  EXPECT_EQ(par->extradata_size, 2);
  // Release 5 keeps the stream's channels in channel_layout / channels; the count is completed.
  par->format = AV_SAMPLE_FMT_FLTP;
  par->channel_layout = AV_CH_LAYOUT_STEREO;
  // The stereo mask has two bits, so the missing count becomes 2, both in the record and in the
  // stream's own parameters, which the conversion therefore modifies.
  par->channels = 0;
  AudioCodecParameters back;
  toCodecParameters(back, av(par.get()));
  EXPECT_EQ(back.codec, "aac");
  EXPECT_EQ(back.channels, 2);
  EXPECT_EQ(par->channels, 2);
  EXPECT_EQ(back.channelMap.mask(), AV_CH_LAYOUT_STEREO);
  EXPECT_EQ(back.sampleFormat, AudioFormat::F32P);
  EXPECT_EQ(back.sampleRate, 44100);
  EXPECT_EQ(back.blockAlign, 4);
  EXPECT_EQ(back.frameSize, 1024);
  EXPECT_EQ(back.bitRate, 128000);
  EXPECT_EQ(back.extra->size(), 2u);

  ContextPtr ctx = newContext();
  toCodecContext(av(ctx.get()), a);
  EXPECT_EQ(ctx->codec_type, AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(ctx->codec_id, AV_CODEC_ID_AAC);
  EXPECT_EQ(ctx->sample_rate, 44100);
  EXPECT_EQ(ctx->frame_size, 1024);
  EXPECT_EQ(ctx->block_align, 4);
}

TEST(AVCodecParameters, SubtitleStream) {
  ZEL_REQUIRE_FFMPEG();
  ParametersPtr par = newParameters();
  // The codec type is left as allocated; the subtitle conversion gets its codec name from the id
  // alone.
  par->codec_id = AV_CODEC_ID_ASS;
  par->width = 640;
  par->height = 360;
  SubtitleCodecParameters s;
  toCodecParameters(s, av(par.get()));
  EXPECT_EQ(s.codec, "ass");
  EXPECT_EQ(s.width, 640);
  EXPECT_EQ(s.height, 360);
  // Without extradata the record holds a null buffer, not an empty one, so users must test it
  // before reading.
  EXPECT_FALSE(s.extra);
}

// Plain text building that needs no loaded FFmpeg. The arguments are the rejected value, the codec
// and the replacement, in that order; since the last two or three are all strings, swapped ones
// would still compile.
TEST(AVCodecParameters, NotSupportedMessages) {
  EXPECT_EQ(sampleRateNotSupported(22050, "aac", 44100),
            "requested sample rate '22050' is not supported by codec 'aac', select '44100'");
  EXPECT_EQ(channelLayoutNotSupported("7.1", "mp2", "stereo"),
            "requested channel layout '7.1' is not supported by codec 'mp2', select 'stereo'");
  EXPECT_EQ(pixelFormatNotSupported("rgba", "mjpeg", "yuvj420p"),
            "requested pixel format 'rgba' is not supported by codec 'mjpeg', select 'yuvj420p'");
}

}  // namespace
}  // namespace ffmpeg

#endif
