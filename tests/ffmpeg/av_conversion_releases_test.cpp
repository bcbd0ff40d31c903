// The per-release routines of the conversions on structures laid out by hand from the tables of each
// release (the loaded 5.1 libraries still serve the function calls). Frames here carry no buffer
// references, so their planes are copied.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>

#include "core/mem_buffer.h"
#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/av_audio_frame.h"
#include "ffmpeg/glue/av_codec_parameters.h"
#include "ffmpeg/glue/av_dovi.h"
#include "ffmpeg/glue/av_packet.h"
#include "ffmpeg/glue/av_pixel_format.h"
#include "ffmpeg/glue/av_side_data.h"
#include "ffmpeg/glue/av_video_frame.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"

namespace ffmpeg {
namespace {

using test::FakeObject;
using test::ForcedRelease;
using zel::abi::PixelFormat;
namespace ev = abi::ev;

// The pixel-format map is built from the loaded libraries' descriptors, before any release is forced.
bool realFFmpeg() {
  // Without the installed library there are no descriptors to build the map from, so the answer is
  // false and the macro below skips the test.
  if (!test::ffmpegInstalled()) return false;
  // The converted format is thrown away. The call is made for its side effect on the map, which is
  // why the macro has to run ahead of the first ForcedRelease in a test.
  VideoFormat f;
  toVideoFormat(&f, 0);
  return true;
}
// GTEST_SKIP returns from the function it is written in, so this has to stand directly in a test
// body. Inside a helper it would leave the helper and let the test go on.
#define ZEL_REQUIRE_REAL_FFMPEG() \
  if (!realFFmpeg()) GTEST_SKIP() << "no FFmpeg in this build's test environment"

// Writes a member whose width depends on the release.
void writeSized(void* object, const abi::SizedField& field, uint64_t value) {
  // A null address means the release has no such member. ASSERT_NE then leaves this helper only;
  // the calling test is marked as failed but carries on.
  void* at = const_cast<void*>(abi::sizedAddress(object, field));
  ASSERT_NE(at, nullptr);
  // Eight bytes written to a four-byte member would spill into its neighbour. Narrowing into a
  // uint32_t first, instead of copying half of value, keeps the number right whatever the byte
  // order.
  if (abi::sizedWidth(field) == 4) {
    const uint32_t v = static_cast<uint32_t>(value);
    std::memcpy(at, &v, 4);
  } else {
    std::memcpy(at, &value, 8);
  }
}

// One entry per supported major release. The tests use the number both to force the layout and as
// the failure message, so a failing line names its release.
const int kReleases[] = {4, 5, 6, 7, 8, 9};

TEST(ConversionReleases, VideoFrameOfEachRelease) {
  ZEL_REQUIRE_REAL_FFMPEG();
  // A 4x2 yuv420p picture: 8 luma bytes, and chroma halved in both directions to 2x1, so 2 bytes
  // for each of u and v.
  uint8_t luma[4 * 2] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t u[2] = {20, 21}, v[2] = {30, 31};
  for (const int release : kReleases) {
    // AVGET finds members by the release in force, so this must exist before the first write to
    // the object and stay alive until the last read.
    ForcedRelease forced(release);
    FakeObject object, lightEntry;
    auto* f = object.as<avrt::AVFrame>();
    AVGET(f, format) = ev::AV_PIX_FMT_YUV420P.value();
    AVGET(f, width) = 4;
    AVGET(f, height) = 2;
    AVGET(f, data[0]) = luma;
    AVGET(f, data[1]) = u;
    AVGET(f, data[2]) = v;
    // For video, extended_data points back at the frame's own data array, as FFmpeg sets it up.
    AVGET(f, extended_data) = &AVGET(f, data[0]);
    AVGET(f, linesize[0]) = 4;
    AVGET(f, linesize[1]) = 2;
    AVGET(f, linesize[2]) = 2;
    AVGET(f, pts) = 300;
    // With no best-effort time the next choice is taken. In units of 1/300 s the pts of 300 is 1.0
    // s, while release 4 takes pkt_pts, 600, which is 2.0 s.
    AVGET(f, best_effort_timestamp) = avrt::AV_NOPTS_VALUE;
    if (release == 4) AVGET(f, pkt_pts) = 600;  // release 4 prefers the packet time
    // Up to release 6 the field order sits in members of its own, and top_field_first left at zero
    // means bottom field first. From 7 on it is held in bits of flags: 8 is set here and 16, top
    // field first, is not.
    if (release <= 6) {
      AVGET(f, interlaced_frame) = 1;
    } else {
      AVGET(f, flags) = 8;  // interlaced, bottom field first
    }
    AVGET(f, sample_aspect_ratio) = avrt::AVRational{16, 15};
    AVGET(f, color_primaries) = 9;
    // This transfer value is the one expected back as HLG below.
    AVGET(f, color_trc) = 18;
    AVGET(f, colorspace) = 9;
    AVGET(f, color_range) = 1;
    const avrt::AVContentLightMetadata light{800, 200};
    auto* sd = lightEntry.as<avrt::AVFrameSideData>();
    AVGET(sd, type) = ev::AV_FRAME_DATA_CONTENT_LIGHT_LEVEL.value();
    // The entry only points at light, so light has to outlive the conversion. The const_cast is
    // needed because the member is a pointer to writable bytes.
    AVGET(sd, data) = const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(&light));
    writeSized(sd, abi::layout::AVFrameSideData::size, sizeof light);
    // side_data is an array of pointers to entries, not an array of entries, so a single pointer
    // with a count of 1 is enough.
    avrt::AVFrameSideData* entries[1] = {sd};
    AVGET(f, side_data) = entries;
    AVGET(f, nb_side_data) = 1;

    VideoFrame frame;
    ASSERT_TRUE(toVideoFrame(frame, f, {1, 300})) << release;
    EXPECT_EQ(frame.format(), PixelFormat::yuv420p) << release;
    EXPECT_EQ(frame.width(), 4);
    EXPECT_EQ(frame.height(), 2);
    // ASSERT rather than EXPECT, because the next lines dereference the buffer.
    ASSERT_TRUE(frame.buffer(0)) << release;
    EXPECT_NE(frame.buffer(0)->constData(), luma);
    // The comparison runs over both rows at once, so it also requires the copy to keep the rows 4
    // bytes apart.
    EXPECT_EQ(std::memcmp(frame.buffer(0)->constData(), luma, sizeof luma), 0) << release;
    ASSERT_TRUE(frame.buffer(2)) << release;
    EXPECT_EQ(frame.buffer(2)->constData()[1], 31) << release;
    EXPECT_DOUBLE_EQ(frame.timestamp(), release == 4 ? 2.0 : 1.0) << release;
    EXPECT_EQ(frame.fieldStruct(), VideoFrame::BottomFieldFirst) << release;
    EXPECT_FLOAT_EQ(frame.pixelAspectRatio(), 16.0f / 15.0f) << release;
    zel::abi::ColorSpace cs;
    frame.colorSpace(&cs);
    EXPECT_EQ(cs.transfer, zel::abi::ColorSpace::Transfer::HLG) << release;
    zel::abi::ContentLightMetadata read;
    ASSERT_TRUE(frame.contentLightMetadata(&read)) << release;
    EXPECT_EQ(read.MaxCLL, 800u) << release;
  }
}

TEST(ConversionReleases, AudioFrameOfEachRelease) {
  ZEL_REQUIRE_REAL_FFMPEG();
  float left[4] = {0.1f, 0.2f, 0.3f, 0.4f}, right[4] = {-0.1f, -0.2f, -0.3f, -0.4f};
  // Only extended_data is set below and the frame's data array stays null, so the conversion has
  // to find its planes through this array.
  uint8_t* planes[2] = {reinterpret_cast<uint8_t*>(left), reinterpret_cast<uint8_t*>(right)};
  int customMap = 0;
  for (const int release : kReleases) {
    ForcedRelease forced(release);
    FakeObject object;
    auto* f = object.as<avrt::AVFrame>();
    AVGET(f, format) = ev::AV_SAMPLE_FMT_FLTP.value();
    AVGET(f, nb_samples) = 4;
    AVGET(f, sample_rate) = 48000;
    AVGET(f, extended_data) = planes;
    // Planar audio gives the size of one plane in linesize[0], and it holds for every plane: 4
    // floats, 16 bytes.
    AVGET(f, linesize[0]) = sizeof left;
    // 24000 ticks of 1/48000 s make the 0.5 s expected below; pts stays 0 and must not win.
    AVGET(f, best_effort_timestamp) = 24000;
    if (release <= 5) {
      AVGET(f, channels) = 2;  // the mask is completed from the count
    } else if (release == 7) {
      // A custom order holds a map, not a mask: it stays untouched and the default layout is taken.
      AVGET(f, ch_layout) = avrt::AVChannelLayout{2, 2, {0}, nullptr};
      // map shares its storage with mask in the union, so it is assigned separately, after the
      // initializer has filled the mask side.
      AVGET(f, ch_layout).get().u.map = &customMap;
    } else {
      // Order 1 is the native order, in which the mask is valid: 3 has two bits set, matching the
      // count of 2.
      AVGET(f, ch_layout) = avrt::AVChannelLayout{1, 2, {3}, nullptr};
    }
    AudioFrame frame;
    ASSERT_TRUE(toAudioFrame(frame, f, {1, 48000})) << release;
    EXPECT_EQ(frame.format().sampleFormat(), AudioFormat::F32P) << release;
    EXPECT_EQ(frame.format().channelMap().mask(), 3u) << release;
    EXPECT_EQ(frame.samplesPerChannel(), 4) << release;
    EXPECT_DOUBLE_EQ(frame.timestamp(), 0.5) << release;
    ASSERT_TRUE(frame.buffer(1)) << release;
    EXPECT_NE(frame.buffer(1)->constData(), planes[1]);
    EXPECT_EQ(std::memcmp(frame.buffer(1)->constData(), right, sizeof right), 0) << release;
    // The conversion writes the completed mask back into the source frame: a count of 2 with no
    // mask becomes mask 3.
    if (release <= 5) {
      EXPECT_EQ(static_cast<uint64_t>(AVGET(f, channel_layout)), 3u) << release;
    }
    // A mask written back here would have overwritten the pointer, since both share the union.
    if (release == 7) {
      EXPECT_EQ(AVGET(f, ch_layout).get().u.map, &customMap);
    }
  }
}

TEST(ConversionReleases, CodecAudioFormatOfEachRelease) {
  ZEL_REQUIRE_REAL_FFMPEG();
  int customMap = 0;
  avrt::AVChannelLayout six{};
  avrt::av_channel_layout_default(&six, 6);  // the loaded library's default layout of six channels
  // Taken from the library instead of being written as a constant, so the expectation follows
  // whatever default it has for six channels. This is read before any release is forced.
  const uint64_t d6 = six.u.mask;
  // Per release: the mask form up to 5 (a count alone takes its default layout), the layout form from 6
  // (a custom or unspecified order takes the default layout of its count).
  enum class Channels { Mask, CountOnly, NativeLayout, CustomLayout, UnspecifiedLayout, None };
  const struct {
    int release;
    Channels channels;
    // Zero also marks the rows that must fail: with neither mask nor count there is no layout to
    // derive, so the call returns false and the mask stays empty.
    uint64_t expected;
  } cases[] = {
      {4, Channels::Mask, 0x60F},      {4, Channels::CountOnly, d6},    {4, Channels::None, 0},
      {5, Channels::Mask, 0x60F},      {5, Channels::CountOnly, d6},    {6, Channels::NativeLayout, 0x60F},
      {6, Channels::CustomLayout, d6}, {7, Channels::NativeLayout, 0x60F}, {7, Channels::UnspecifiedLayout, d6},
      {8, Channels::NativeLayout, 0x60F}, {9, Channels::CustomLayout, d6}, {9, Channels::None, 0},
  };
  for (const auto& c : cases) {
    ForcedRelease forced(c.release);
    FakeObject object;
    auto* ctx = object.as<avrt::AVCodecContext>();
    AVGET(ctx, sample_fmt) = ev::AV_SAMPLE_FMT_S32P.value();
    AVGET(ctx, sample_rate) = 96000;
    switch (c.channels) {
      case Channels::Mask:
        // 0x60F has six bits set, so mask and count agree and the mask must come through
        // unchanged, not replaced by the default layout.
        AVGET(ctx, channel_layout) = 0x60Fu;
        AVGET(ctx, channels) = 6;
        break;
      case Channels::CountOnly: AVGET(ctx, channels) = 6; break;
      case Channels::NativeLayout: AVGET(ctx, ch_layout) = avrt::AVChannelLayout{1, 6, {0x60F}, nullptr}; break;
      case Channels::CustomLayout:
        AVGET(ctx, ch_layout) = avrt::AVChannelLayout{2, 6, {0}, nullptr};
        // Read as a mask, this pointer would give a meaningless layout, so d6 can only come from
        // looking at the order first.
        AVGET(ctx, ch_layout).get().u.map = &customMap;
        break;
      case Channels::UnspecifiedLayout: AVGET(ctx, ch_layout) = avrt::AVChannelLayout{0, 6, {0}, nullptr}; break;
      case Channels::None: break;
    }
    // A byte snapshot taken after the setup. Unlike toAudioFrame, which completes the mask in its
    // source frame, this conversion must leave the context exactly as it was.
    FakeObject before = object;
    AudioFormat out;
    EXPECT_EQ(codec_audio_format(&out, ctx), c.expected != 0) << c.release;
    EXPECT_EQ(out.channelMap().mask(), c.expected) << c.release;
    // The sample rate is filled in even when the call returns false; the sample format is checked
    // only for the rows that succeed.
    EXPECT_EQ(out.sampleRate(), 96000) << c.release;
    if (c.expected) {
      EXPECT_EQ(out.sampleFormat(), AudioFormat::S32P) << c.release;
    }
    EXPECT_EQ(std::memcmp(before.bytes, object.bytes, sizeof object.bytes), 0) << "context written, " << c.release;
  }
  // A null context is refused, and so is a null output.
  AudioFormat untouched;
  EXPECT_FALSE(codec_audio_format(&untouched, nullptr));
  EXPECT_FALSE(codec_audio_format(nullptr, nullptr));
}

TEST(ConversionReleases, VideoFrameIntoEachReleasesAVFrame) {
  ZEL_REQUIRE_REAL_FFMPEG();
  for (const int release : kReleases) {
    ForcedRelease forced(release);
    VideoFrame frame(4, 2, PixelFormat::yuv420p);
    // The planes must exist from here on, as buffer(0) to buffer(2) are dereferenced below. Their
    // contents don't matter, since only addresses and strides are compared.
    frame.setBuffers(nullptr);
    frame.setTimestamp(2.0);
    frame.setFieldStruct(VideoFrame::TopFieldFirst);
    frame.pixelAspectRatio(2.0f);
    FakeObject object;
    auto* f = object.as<avrt::AVFrame>();
    // 2.0 s in units of 1/1000 s gives the pts of 2000.
    fillAVFrame(f, frame, {1, 1000});
    EXPECT_EQ(static_cast<int>(AVGET(f, format)), ev::AV_PIX_FMT_YUV420P.value()) << release;
    EXPECT_EQ(static_cast<int>(AVGET(f, width)), 4) << release;
    EXPECT_EQ(static_cast<int>(AVGET(f, height)), 2) << release;
    EXPECT_EQ(static_cast<int64_t>(AVGET(f, pts)), 2000) << release;
    if (release == 4) {
      EXPECT_EQ(static_cast<int64_t>(AVGET(f, pkt_pts)), 2000);
    }
    // 24 is 8 for interlaced plus 16 for top field first. The bits are expected in every release,
    // and up to release 6 the separate members must say the same.
    EXPECT_EQ(AVGET(f, flags) & 24, 24) << release;
    if (release <= 6) {
      EXPECT_EQ(static_cast<int>(AVGET(f, interlaced_frame)), 1) << release;
      EXPECT_EQ(static_cast<int>(AVGET(f, top_field_first)), 1) << release;
    }
    EXPECT_EQ(AVGET(f, sample_aspect_ratio).get().num, 2) << release;
    for (int i = 0; i < 3; ++i) {
      // The same address means the planes are shared, not copied, so the frame needs a reference
      // in buf[i] for each one to keep the memory alive.
      EXPECT_EQ(AVGET(f, data[i]).get(), frame.buffer(i)->constData()) << release << " plane " << i;
      EXPECT_EQ(static_cast<int>(AVGET(f, linesize[i])), static_cast<int>(frame.buffer(i)->stride())) << release;
      EXPECT_NE(AVGET(f, buf[i]).get(), nullptr) << release;
      // FakeObject is plain memory that does not release what its members refer to, so each
      // reference is dropped by hand.
      avrt::av_buffer_unref(&AVGET(f, buf[i]));
    }
  }
}

TEST(ConversionReleases, AudioFrameIntoEachReleasesAVFrame) {
  ZEL_REQUIRE_REAL_FFMPEG();
  for (const int release : kReleases) {
    ForcedRelease forced(release);
    // Ten planes are more than the 8 slots of data and buf, which forces the use of extended_data
    // and extended_buf.
    AudioFrame frame(AudioFormat(AudioFormat::S16P, 10, 48000), 8);
    frame.setTimestamp(0.25);
    FakeObject object;
    auto* f = object.as<avrt::AVFrame>();
    ASSERT_TRUE(fillAVFrame(f, frame, {1, 48000})) << release;
    EXPECT_EQ(static_cast<int>(AVGET(f, format)), ev::AV_SAMPLE_FMT_S16P.value()) << release;
    EXPECT_EQ(static_cast<int>(AVGET(f, nb_samples)), 8) << release;
    EXPECT_EQ(static_cast<int>(AVGET(f, sample_rate)), 48000) << release;
    // 0.25 s at 48000 ticks a second is 12000.
    EXPECT_EQ(static_cast<int64_t>(AVGET(f, pts)), 12000) << release;
    if (release == 4) {
      EXPECT_EQ(static_cast<int64_t>(AVGET(f, pkt_pts)), 12000);
    }
    if (release <= 5) {
      EXPECT_EQ(static_cast<int>(AVGET(f, channels)), 10) << release;
      // Ten channels take the ten lowest bits: (1 << 10) - 1 is 0x3FF.
      EXPECT_EQ(static_cast<uint64_t>(AVGET(f, channel_layout)), 0x3FFu) << release;
    } else {
      const avrt::AVChannelLayout& layout = AVGET(f, ch_layout);
      EXPECT_EQ(layout.order, 1) << release;
      EXPECT_EQ(layout.nb_channels, 10) << release;
      EXPECT_EQ(layout.u.mask, 0x3FFu) << release;
    }
    uint8_t** extended = AVGET(f, extended_data);
    ASSERT_NE(extended, nullptr);
    // The first 8 references go into buf and the remaining 10 - 8 = 2 into extended_buf. The count
    // is asserted because the clean-up below indexes that array.
    ASSERT_EQ(static_cast<int>(AVGET(f, nb_extended_buf)), 2) << release;
    avrt::AVBufferRef** extendedBuf = AVGET(f, extended_buf);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(extended[i], frame.buffer(i)->constData()) << release << " plane " << i;
    // The first 8 planes are listed in both places; the last slot of data must match the same
    // entry of the longer array.
    EXPECT_EQ(AVGET(f, data[7]).get(), extended[7]) << release;
    // References go first and the arrays holding them after, since extendedBuf is still read while
    // its two entries are released. Both arrays are separate allocations of fillAVFrame.
    for (int i = 0; i < 8; ++i) avrt::av_buffer_unref(&AVGET(f, buf[i]));
    for (int i = 0; i < 2; ++i) avrt::av_buffer_unref(&extendedBuf[i]);
    avrt::av_free(extendedBuf);
    avrt::av_free(extended);
  }
}

TEST(ConversionReleases, CodecParametersOfEachRelease) {
  ZEL_REQUIRE_REAL_FFMPEG();
  for (const int release : kReleases) {
    ForcedRelease forced(release);
    FakeObject object;
    auto* par = object.as<avrt::AVCodecParameters>();
    AVGET(par, codec_id) = ev::AV_CODEC_ID_AAC.value();
    AVGET(par, format) = ev::AV_SAMPLE_FMT_S16.value();
    AVGET(par, sample_rate) = 32000;
    AVGET(par, frame_size) = 1024;
    // Codec parameters change over one release later than frames and contexts, so release 6 still
    // takes the mask here. Its channel count is left at zero, so the 6 expected below has to come
    // from the six bits of 0x3F.
    if (release <= 6)
      AVGET(par, channel_layout) = 0x3Fu;
    else
      AVGET(par, ch_layout) = avrt::AVChannelLayout{1, 6, {0x3F}, nullptr};
    AudioCodecParameters audio;
    toCodecParameters(audio, par);
    EXPECT_EQ(audio.codec, "aac") << release;
    EXPECT_EQ(audio.channels, 6) << release;
    EXPECT_EQ(audio.channelMap.mask(), 0x3Fu) << release;
    EXPECT_EQ(audio.sampleFormat, AudioFormat::S16) << release;
    EXPECT_EQ(audio.sampleRate, 32000) << release;
    EXPECT_EQ(audio.frameSize, 1024) << release;

    // The second half goes the other way, from the project's video parameters into a codec
    // context.
    FakeObject contextObject;
    auto* ctx = contextObject.as<avrt::AVCodecContext>();
    VideoCodecParameters video;
    video.codec = "h264";
    video.width = 640;
    video.height = 480;
    video.format = PixelFormat::nv12;
    // A ratio of 0.5 has to become the fraction 1/2, hence the denominator of 2 checked below.
    video.par = 0.5f;
    video.bFrames = 3;
    uint8_t extra[4] = {1, 2, 3, 4};
    video.extra = std::make_shared<zel::MemBuffer>(4, extra);
    toCodecContext(ctx, video);
    EXPECT_EQ(static_cast<int>(AVGET(ctx, codec_id)), ev::AV_CODEC_ID_H264.value()) << release;
    EXPECT_EQ(static_cast<int>(AVGET(ctx, width)), 640) << release;
    EXPECT_EQ(static_cast<int>(AVGET(ctx, pix_fmt)), ev::AV_PIX_FMT_NV12.value()) << release;
    EXPECT_EQ(static_cast<int>(AVGET(ctx, has_b_frames)), 3) << release;
    EXPECT_EQ(AVGET(ctx, sample_aspect_ratio).get().den, 2) << release;
    // Packet times are counted in microseconds.
    EXPECT_EQ(AVGET(ctx, pkt_timebase).get().den, 1000000) << release;
    // Asserted because the next line reads the fourth byte.
    ASSERT_EQ(static_cast<int>(AVGET(ctx, extradata_size)), 4) << release;
    EXPECT_EQ(AVGET(ctx, extradata).get()[3], 4) << release;
    // The context's extradata is an allocation of its own, which the fake context would not free.
    avrt::av_freep(&AVGET(ctx, extradata));
  }
}

TEST(ConversionReleases, SideDataEntriesOfEachRelease) {
  ZEL_REQUIRE_REAL_FFMPEG();
  for (const int release : {4, 5, 9}) {
    ForcedRelease forced(release);
    // The size tables start at the first known release, so the index is the distance from it.
    const int stride = abi::layout::AVPacketSideData::kSizeof[release - abi::kFirstRelease];
    // Room for three entries at 24 bytes each; where the release's stride is smaller, they are
    // packed closer and the end stays unused.
    alignas(16) uint8_t entries[3 * 24] = {};
    int32_t matrix[9];
    avrt::av_display_rotation_set(matrix, 90);  // 90 clockwise
    const avrt::AVContentLightMetadata light{500, 50};
    // A second entry of the light-level type, too short to be one, used to see what a repeated
    // type does.
    uint8_t tail[2] = {7, 7};
    const struct {
      const void* data;
      size_t size;
      int type;
    } rows[] = {{matrix, sizeof matrix, ev::AV_PKT_DATA_DISPLAYMATRIX.value()},
                {&light, sizeof light, ev::AV_PKT_DATA_CONTENT_LIGHT_LEVEL.value()},
                {tail, sizeof tail, ev::AV_PKT_DATA_CONTENT_LIGHT_LEVEL.value()}};
    for (int i = 0; i < 3; ++i) {
      // Entries are placed by byte offset because their stride is known only at run time; ordinary
      // pointer arithmetic would use one fixed size.
      auto* entry = reinterpret_cast<avrt::AVPacketSideData*>(entries + i * stride);
      AVGET(entry, data) = static_cast<uint8_t*>(const_cast<void*>(rows[i].data));
      AVGET(entry, type) = rows[i].type;
      writeSized(entry, abi::layout::AVPacketSideData::size, rows[i].size);
    }
    zel::abi::VideoStreamInfo info;
    // A count of 2 stops before the short duplicate, so the light level read is that of the full
    // entry, 500.
    readStreamSideData(&info, reinterpret_cast<avrt::AVPacketSideData*>(entries), 2);
    EXPECT_EQ(info.rotation, 90) << release;
    EXPECT_EQ(info.hdr.contentLight.MaxCLL, 500u) << release;

    FakeObject packetObject;
    auto* packet = packetObject.as<avrt::AVPacket>();
    AVGET(packet, side_data) = reinterpret_cast<avrt::AVPacketSideData*>(entries);
    AVGET(packet, side_data_elems) = 3;
    Packet out;
    copyPacketSideData(out, packet);
    // Three entries but two types: the map is keyed by type, and the later light-level entry
    // replaces the earlier one, leaving {7, 7}.
    ASSERT_EQ(out.sideData.size(), 2u) << release;
    EXPECT_EQ(out.sideData[ev::AV_PKT_DATA_CONTENT_LIGHT_LEVEL.value()], (std::vector<uint8_t>{7, 7})) << release;
    EXPECT_EQ(out.sideData[ev::AV_PKT_DATA_DISPLAYMATRIX.value()].size(), sizeof matrix) << release;
  }
}

TEST(ConversionReleases, DolbyVisionHeaderOfEachRelease) {
  // Release 5 keeps 18 bytes of RPU header and a 5136-byte mapping, release 7 20 bytes and 5144.
  for (const int release : {5, 7}) {
    ForcedRelease forced(release);
    const int r = release - abi::kFirstRelease;
    const size_t headerSize = abi::layout::AVDOVIRpuDataHeader::kSizeof[r];
    const size_t mappingSize = abi::layout::AVDOVIDataMapping::kSizeof[r];
    const size_t colorSize = abi::layout::AVDOVIColorMetadata::kSizeof[r];
    // The parts are spread apart so that only the stored offsets lead to them. In release 5 the
    // mapping is at 88 and the colour part at 88 + 5136 + 8 = 5232; in release 7 it is at 5240.
    const size_t headerAt = 64, mappingAt = headerAt + 24, colorAt = mappingAt + mappingSize + 8;
    // The block ends exactly with the colour part, so a reader that demanded one more byte would
    // fail.
    std::vector<uint8_t> block(colorAt + colorSize, 0);
    auto* meta = reinterpret_cast<avrt::AVDOVIMetadata*>(block.data());
    AVGET(meta, header_offset) = headerAt;
    AVGET(meta, mapping_offset) = mappingAt;
    AVGET(meta, color_offset) = colorAt;
    // Numbering 24 bytes puts non-zero values behind the 18 or 20 that belong to the header, so
    // copying too many would show in the record.
    for (size_t i = 0; i < 24; ++i) block[headerAt + i] = static_cast<uint8_t>(i + 1);  // past the header too
    std::memset(block.data() + mappingAt, 0x5A, mappingSize);
    auto* color = reinterpret_cast<avrt::AVDOVIColorMetadata*>(block.data() + colorAt);
    AVGET(color, dm_metadata_id) = 9;
    AVGET(color, ycc_to_rgb_matrix[8]) = avrt::AVRational{3, 4};
    DolbyVisionRecord record;
    ASSERT_TRUE(readDolbyVisionMetadata(&record, block.data(), block.size())) << release;
    // In release 5 bytes 0 to 17 must read 1 to 18 and the rest of the record's header must be
    // zero; in release 7 the copy runs on to byte 19.
    for (size_t i = 0; i < sizeof record.header; ++i)
      EXPECT_EQ(record.header[i], i < headerSize ? i + 1 : 0) << release << " byte " << i;
    // The last byte is filled only if the copy covered the whole of the record's mapping.
    EXPECT_EQ(record.mapping[sizeof record.mapping - 1], 0x5A) << release;
    EXPECT_EQ(record.dmMetadataId, 9) << release;
    EXPECT_DOUBLE_EQ(record.yccToRgbMatrix[8], 0.75) << release;
  }
  ForcedRelease release4(4);  // no Dolby Vision metadata before release 5
  DolbyVisionRecord record;
  uint8_t block[64] = {};
  EXPECT_FALSE(readDolbyVisionMetadata(&record, block, sizeof block));
}

}  // namespace
}  // namespace ffmpeg
