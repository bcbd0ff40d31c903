// AudioFrame <-> AVFrame and the sample-format and channel conversions against the real FFmpeg 5.1.
#if __has_include(<libavcodec/avcodec.h>)

#include <cfloat>
#include <cstring>

#include "ffmpeg/glue/av_audio_frame.h"
#include "tests/ffmpeg/real_ffmpeg.h"

namespace ffmpeg {
namespace {

using test::adopt;
using test::av;
using test::ff;
using test::FramePtr;

// One tick is one sample at 48 kHz, so a pts of 4800 stands for 0.1 seconds.
constexpr avrt::AVRational kRate48k{1, 48000};

// FFmpeg 5.1 drives frames through channel_layout / channels (the ch_layout twin is set alike).
FramePtr audioFrame(int format, int channels, uint64_t mask, int samples = 256) {
  // Format, sample count and channels have to be set before av_frame_get_buffer, which derives the
  // number and size of the planes from them. The result is null when the frame or its buffers
  // cannot be allocated.
  FramePtr f = test::newFrame();
  if (!f) return f;
  f->format = format;
  f->nb_samples = samples;
  f->sample_rate = 48000;
  f->channels = channels;
  f->channel_layout = mask;
  avrt::av_channel_layout_from_mask(reinterpret_cast<avrt::AVChannelLayout*>(&f->ch_layout), mask);
  // Alignment 0 lets FFmpeg choose, so linesize may exceed samples times bytes per sample. On
  // failure the half-built frame is released by f.
  if (avrt::av_frame_get_buffer(av(f.get()), 0) < 0) return nullptr;
  return f;
}

// The pairs that map one to one in both directions. Formats with a counterpart on one side only
// are left out and checked separately.
const struct {
  int av;
  AudioFormat::SampleFormat format;
} kSampleFormats[] = {
    {AV_SAMPLE_FMT_U8, AudioFormat::U8},     {AV_SAMPLE_FMT_S16, AudioFormat::S16},
    {AV_SAMPLE_FMT_S32, AudioFormat::S32},   {AV_SAMPLE_FMT_FLT, AudioFormat::F32},
    {AV_SAMPLE_FMT_DBL, AudioFormat::F64},   {AV_SAMPLE_FMT_U8P, AudioFormat::U8P},
    {AV_SAMPLE_FMT_S16P, AudioFormat::S16P}, {AV_SAMPLE_FMT_S32P, AudioFormat::S32P},
    {AV_SAMPLE_FMT_FLTP, AudioFormat::F32P}, {AV_SAMPLE_FMT_DBLP, AudioFormat::F64P},
};

TEST(AVAudioFrame, SampleFormatTableBothWays) {
  for (const auto& c : kSampleFormats) {
    EXPECT_EQ(toSampleFormat(c.av), c.format) << c.av;
    EXPECT_EQ(toAVSampleFormat(c.format), c.av) << c.av;
  }
  // FFmpeg's 64-bit integer samples have no AudioFormat counterpart, and S24 has none in FFmpeg,
  // so each direction answers with its own marker for no format.
  EXPECT_EQ(toSampleFormat(AV_SAMPLE_FMT_S64), AudioFormat::Unknown);
  EXPECT_EQ(toSampleFormat(AV_SAMPLE_FMT_S64P), AudioFormat::Unknown);
  EXPECT_EQ(toAVSampleFormat(AudioFormat::S24), AV_SAMPLE_FMT_NONE);
  AudioFormat mono;
  // With one channel, planar and packed data are laid out the same, so FLTP comes out as F32
  // instead of F32P.
  EXPECT_TRUE(toAudioFormat(mono, AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_MONO, 44100));
  EXPECT_EQ(mono.sampleFormat(), AudioFormat::F32);
  EXPECT_EQ(mono.sampleRate(), 44100);
}

TEST(AVAudioFrame, EverySampleFormatRoundTripsWithSharedPlanes) {
  ZEL_REQUIRE_FFMPEG();
  for (const auto& c : kSampleFormats) {
    FramePtr f = audioFrame(c.av, 2, AV_CH_LAYOUT_STEREO);
    ASSERT_TRUE(f);
    f->pts = 4800;
    AudioFrame frame;
    ASSERT_TRUE(toAudioFrame(frame, av(f.get()), kRate48k)) << c.av;
    EXPECT_EQ(frame.format().sampleFormat(), c.format);
    EXPECT_EQ(frame.format().channelMap().mask(), AV_CH_LAYOUT_STEREO);
    EXPECT_EQ(frame.format().sampleRate(), 48000);
    EXPECT_EQ(frame.samplesPerChannel(), 256);
    // 4800 ticks of 1/48000 second are 0.1 seconds; going back with the same time base restores
    // 4800.
    EXPECT_DOUBLE_EQ(frame.timestamp(), 0.1);
    const int planes = frame.format().planeCount();
    for (int i = 0; i < planes; ++i) {
      ASSERT_TRUE(frame.buffer(i)) << c.av;
      // Comparing addresses instead of bytes shows that the plane is shared with the AVFrame and
      // was not copied.
      EXPECT_EQ(frame.buffer(i)->constData(), f->extended_data[i]) << c.av << " plane " << i;
    }

    FramePtr back = adopt(fromAudioFrame(frame, kRate48k));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->format, c.av);
    EXPECT_EQ(back->nb_samples, 256);
    EXPECT_EQ(back->sample_rate, 48000);
    EXPECT_EQ(back->channels, 2);
    EXPECT_EQ(back->channel_layout, AV_CH_LAYOUT_STEREO);
    EXPECT_EQ(back->pts, 4800);
    for (int i = 0; i < planes; ++i) {
      EXPECT_EQ(back->extended_data[i], f->extended_data[i]) << c.av << " plane " << i;
      EXPECT_EQ(back->data[i], f->extended_data[i]);
      // A non-null buf means the new frame is reference counted, so the plane's memory stays alive
      // through the frame itself.
      EXPECT_NE(back->buf[i], nullptr);
      // FFmpeg needs just linesize[0] for audio, but the conversion fills one entry per plane with
      // that plane's buffer size.
      EXPECT_EQ(static_cast<size_t>(back->linesize[i]), frame.buffer(i)->size());
    }
  }
}

TEST(AVAudioFrame, MonoPlanarBecomesPacked) {
  ZEL_REQUIRE_FFMPEG();
  FramePtr f = audioFrame(AV_SAMPLE_FMT_FLTP, 1, AV_CH_LAYOUT_MONO);
  AudioFrame frame;
  ASSERT_TRUE(toAudioFrame(frame, av(f.get()), kRate48k));
  EXPECT_EQ(frame.format().sampleFormat(), AudioFormat::F32);
  EXPECT_EQ(frame.buffer(0)->constData(), f->data[0]);
}

// An AVFrame has eight entries in data and buf. Channels 0 to 7 fit there, and the buffers of
// channels 8 and 9 go to extended_buf, which gives the 2 expected below.
TEST(AVAudioFrame, TenPlanarChannelsUseTheExtendedBuffers) {
  ZEL_REQUIRE_FFMPEG();
  // The low ten bits, 0x3FF, one bit per channel; the number of set bits has to agree with the
  // channel count passed next.
  const uint64_t mask = (1u << 10) - 1;
  FramePtr f = audioFrame(AV_SAMPLE_FMT_S16P, 10, mask, 64);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->nb_extended_buf, 2);
  AudioFrame frame;
  ASSERT_TRUE(toAudioFrame(frame, av(f.get()), kRate48k));
  EXPECT_EQ(frame.format().channels(), 10);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(frame.buffer(i)) << i;
    EXPECT_EQ(frame.buffer(i)->constData(), f->extended_data[i]) << i;
  }
  FramePtr back = adopt(fromAudioFrame(frame, kRate48k));
  EXPECT_EQ(back->nb_extended_buf, 2);
  ASSERT_NE(back->extended_buf, nullptr);
  // Entry 1 of extended_buf is channel 8 + 1 = 9, the last plane.
  EXPECT_EQ(back->extended_buf[1]->data, f->extended_data[9]);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(back->extended_data[i], f->extended_data[i]) << i;
}

TEST(AVAudioFrame, ChannelDescriptionIsCompleted) {
  ZEL_REQUIRE_FFMPEG();
  FramePtr f = audioFrame(AV_SAMPLE_FMT_S16, 6, AV_CH_LAYOUT_5POINT1);
  // The count of six and the ch_layout twin remain. The result below is the default for six
  // channels and not the twin's layout, so on release 5 the older pair is what gets read.
  f->channel_layout = 0;
  AudioFrame frame;
  ASSERT_TRUE(toAudioFrame(frame, av(f.get()), kRate48k));
  // FFmpeg's default layout of six channels, completed in place.
  EXPECT_EQ(f->channel_layout, AV_CH_LAYOUT_5POINT1_BACK);
  EXPECT_EQ(frame.format().channelMap().mask(), AV_CH_LAYOUT_5POINT1_BACK);

  FramePtr g = audioFrame(AV_SAMPLE_FMT_S16, 2, AV_CH_LAYOUT_STEREO);
  // The reverse case: the stereo mask has two bits set, so the count becomes 2 and is written into
  // the frame.
  g->channels = 0;
  ASSERT_TRUE(toAudioFrame(frame, av(g.get()), kRate48k));
  EXPECT_EQ(g->channels, 2);

  // With neither a mask nor a count there is nothing to derive from, and both stay zero.
  uint64_t mask = 0;
  int count = 0;
  completeChannels(&mask, &count);
  EXPECT_EQ(mask, 0u);
  EXPECT_EQ(count, 0);
}

TEST(AVAudioFrame, UnusableFramesAreRejectedAndLeaveTheFrame) {
  ZEL_REQUIRE_FFMPEG();
  // A valid frame with a rate that none of the cases uses, so the last check can tell an untouched
  // target from an overwritten one.
  AudioFrame frame(AudioFormat(AudioFormat::S16, 2, 8000), 10);
  const struct {
    int format, channels, rate;
    uint64_t mask;
  } cases[] = {{AV_SAMPLE_FMT_S64, 2, 48000, AV_CH_LAYOUT_STEREO},
               {AV_SAMPLE_FMT_S64P, 2, 48000, AV_CH_LAYOUT_STEREO},
               {AV_SAMPLE_FMT_S16, 2, 0, AV_CH_LAYOUT_STEREO},
               {AV_SAMPLE_FMT_S16, 0, 48000, 0}};
  for (const auto& c : cases) {
    FramePtr f = test::newFrame();
    f->format = c.format;
    f->nb_samples = 16;
    f->sample_rate = c.rate;
    f->channels = c.channels;
    f->channel_layout = c.mask;
    EXPECT_FALSE(toAudioFrame(frame, av(f.get()), kRate48k)) << c.format;
  }
  EXPECT_FALSE(toAudioFrame(frame, nullptr, kRate48k));
  EXPECT_EQ(frame.format().sampleRate(), 8000);
}

TEST(AVAudioFrame, NoTimeBothWays) {
  ZEL_REQUIRE_FFMPEG();
  FramePtr f = audioFrame(AV_SAMPLE_FMT_FLT, 2, AV_CH_LAYOUT_STEREO);
  // Both timestamps are cleared, since either one could supply a time.
  f->pts = AV_NOPTS_VALUE;
  f->best_effort_timestamp = AV_NOPTS_VALUE;
  AudioFrame frame;
  ASSERT_TRUE(toAudioFrame(frame, av(f.get()), kRate48k));
  EXPECT_EQ(frame.timestamp(), DBL_MAX);
  FramePtr back = adopt(fromAudioFrame(frame, kRate48k));
  // A frame without a time holds DBL_MAX and goes back as INT64_MAX, which is not AV_NOPTS_VALUE,
  // so the marker does not survive the round trip unchanged.
  EXPECT_EQ(back->pts, INT64_MAX);
  // An unknown sample format still gives a frame, with format -1.
  AudioFrame odd(AudioFormat(AudioFormat::S24, 2, 48000), 4);
  back = adopt(fromAudioFrame(odd, kRate48k));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->format, -1);
}

TEST(AVAudioFrame, PlanesStartAtTheirDataInsideTheBufferAndNeverOutnumberChannels) {
  ZEL_REQUIRE_FFMPEG();
  // Two planes inside one buffer, the first not at its start.
  FramePtr f = audioFrame(AV_SAMPLE_FMT_FLTP, 2, AV_CH_LAYOUT_STEREO, 32);
  auto* block = avrt::av_buffer_alloc(1024);
  ASSERT_NE(block, nullptr);
  // The frame's own buffers are released before buf[0] is overwritten, or the first would leak.
  // Unreferencing also nulls the pointers, so plane 1 is left without a buffer entry of its own.
  avrt::av_buffer_unref(reinterpret_cast<avrt::AVBufferRef**>(&f->buf[0]));
  avrt::av_buffer_unref(reinterpret_cast<avrt::AVBufferRef**>(&f->buf[1]));
  // The frame now owns the block and frees it; the test must not unreference it again.
  f->buf[0] = ff(block);
  f->data[0] = f->extended_data[0] = f->buf[0]->data + 128;
  f->data[1] = f->extended_data[1] = f->buf[0]->data + 512;
  // 32 samples of 4 bytes are 128 bytes per plane.
  f->linesize[0] = 128;
  AudioFrame frame;
  ASSERT_TRUE(toAudioFrame(frame, av(f.get()), kRate48k));
  EXPECT_EQ(frame.buffer(0)->constData(), f->data[0]);
  // Plane 0 starts 128 bytes into its buffer, so the size is what remains, 896, and not the full
  // 1024. Plane 1 has no entry in buf and gets linesize[0], 128.
  EXPECT_EQ(frame.buffer(0)->size(), 1024u - 128u);
  EXPECT_EQ(frame.buffer(1)->constData(), f->data[1]);
  EXPECT_EQ(frame.buffer(1)->size(), 128u);

  // A mask with more channels than the frame has: only the frame's planes are read.
  FramePtr g = audioFrame(AV_SAMPLE_FMT_S16P, 2, AV_CH_LAYOUT_STEREO, 32);
  g->channel_layout = AV_CH_LAYOUT_5POINT1;
  ASSERT_TRUE(toAudioFrame(frame, av(g.get()), kRate48k));
  EXPECT_TRUE(frame.buffer(1));
  EXPECT_FALSE(frame.buffer(2));
}

TEST(AVAudioFrame, ChannelLayoutsFromMasks) {
  ZEL_REQUIRE_FFMPEG();
  avrt::AVChannelLayout layout{};
  toAVChannelLayout(AudioFormat(AudioFormat::S16, AudioFormat::ChannelMap(AV_CH_LAYOUT_5POINT1), 48000), &layout);
  EXPECT_EQ(layout.order, AV_CHANNEL_ORDER_NATIVE);
  EXPECT_EQ(layout.nb_channels, 6);
  EXPECT_EQ(layout.u.mask, AV_CH_LAYOUT_5POINT1);
  AudioFormat out;
  toAudioFormat(out, AV_SAMPLE_FMT_S16P, &layout, 48000);
  EXPECT_EQ(out.channelMap().mask(), AV_CH_LAYOUT_5POINT1);
  EXPECT_EQ(out.sampleFormat(), AudioFormat::S16P);
  // An unspecified order gives a count without channel positions. The mask then stays 0 here; no
  // default layout is filled in for the two channels.
  const avrt::AVChannelLayout unspecified{AV_CHANNEL_ORDER_UNSPEC, 2, {0}, nullptr};
  toAudioFormat(out, AV_SAMPLE_FMT_S16P, &unspecified, 48000);
  EXPECT_EQ(out.channelMap().mask(), 0u);
}

// The loaded 5.1 keeps a context's channels in channel_layout / channels; a context that gives only the
// count takes the default layout of the count and is left as it was.
TEST(AVAudioFrame, CodecAudioFormatOfARealContext) {
  ZEL_REQUIRE_FFMPEG();
  avrt::AVChannelLayout six{};
  avrt::av_channel_layout_default(&six, 6);  // the loaded library's default layout of six channels
  // The two six-channel masks must pass through unchanged, a count alone takes the library's
  // default, and no channels at all makes the call return false.
  const struct {
    uint64_t mask;
    int channels;
    uint64_t expected;
  } cases[] = {
      {AV_CH_LAYOUT_5POINT1, 6, AV_CH_LAYOUT_5POINT1},
      {AV_CH_LAYOUT_5POINT1_BACK, 6, AV_CH_LAYOUT_5POINT1_BACK},
      {0, 6, six.u.mask},
      {0, 0, 0},
  };
  for (const auto& c : cases) {
    avrt::AVCodecContext* context = avrt::avcodec_alloc_context3(nullptr);
    ASSERT_NE(context, nullptr);
    ::AVCodecContext* real = ff(context);
    real->sample_fmt = AV_SAMPLE_FMT_FLTP;
    real->sample_rate = 44100;
    real->channel_layout = c.mask;
    real->channels = c.channels;
    AudioFormat out;
    EXPECT_EQ(codec_audio_format(&out, context), c.expected != 0) << c.mask;
    EXPECT_EQ(out.channelMap().mask(), c.expected) << c.mask;
    if (c.expected) {
      EXPECT_EQ(out.sampleFormat(), AudioFormat::F32P) << c.mask;
    }
    // The sample rate is set even in the last row, where the call returns false.
    EXPECT_EQ(out.sampleRate(), 44100) << c.mask;
    EXPECT_EQ(real->channel_layout, c.mask);
    EXPECT_EQ(real->channels, c.channels);
    avrt::avcodec_free_context(&context);
  }
}

}  // namespace
}  // namespace ffmpeg

#endif
