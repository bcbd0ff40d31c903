// The release-5 layout tables against Debian's FFmpeg 5.1 headers, and AVGET on real 5.1 objects. Only the
// tests include FFmpeg headers; where they are not installed (the Windows build) this file is empty.
#if __has_include(<libavcodec/avcodec.h>)

#include <gtest/gtest.h>

#include <cstddef>

#include "ffmpeg/glue/av_abi.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/bprint.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/dovi_meta.h>
#include <libavutil/hwcontext.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace ffmpeg {
namespace {

namespace layout = abi::layout;
// Per-release arrays such as offsets[], sizes[] and kSizeof[] start at kFirstRelease, so release 5
// sits at this index. The accessors offset(5) and in(5) used further down take the release number
// itself; mixing the two would read another release's entry.
constexpr int kRelease5 = 5 - abi::kFirstRelease;

// One row puts what the compiler says about a header member beside what the layout table claims
// for it. Everything is held as long, so the two sides compare without signedness mismatches, and
// name tells a failing row apart from the others in the loop.
struct MemberCheck {
  const char* name;
  long headerOffset, headerSize, tableOffset, tableSize;
};
// The leading :: selects FFmpeg's own global struct, while layout:: selects the table entry of the
// same name, so ZEL_MEMBER(AVFrame, pts) yields the name "AVFrame.pts" and both pairs of numbers.
// A member the 5.1 headers lack would not compile here, which is why absent members are checked
// outside the arrays.
#define ZEL_MEMBER(S, m) \
  MemberCheck { #S "." #m, long(offsetof(::S, m)), long(sizeof(::S::m)), layout::S::m.offsets[kRelease5], layout::S::m.sizes[kRelease5] }

TEST(AbiRelease5, TablesMatchTheInstalledHeaders) {
  // Release 5.1 has both channel descriptions, the older channel_layout and channels pair and the
  // newer ch_layout, so the structs that carry them list all three. A new table member needs a row
  // added by hand; nothing here enumerates the tables.
  const MemberCheck members[] = {
      ZEL_MEMBER(AVBPrint, str), ZEL_MEMBER(AVBPrint, len), ZEL_MEMBER(AVBPrint, size),
      ZEL_MEMBER(AVClass, class_name), ZEL_MEMBER(AVClass, item_name),
      ZEL_MEMBER(AVCodec, name), ZEL_MEMBER(AVCodec, type), ZEL_MEMBER(AVCodec, id), ZEL_MEMBER(AVCodec, pix_fmts),
      ZEL_MEMBER(AVCodec, priv_class), ZEL_MEMBER(AVCodec, sample_fmts), ZEL_MEMBER(AVCodec, supported_framerates),
      ZEL_MEMBER(AVCodec, supported_samplerates), ZEL_MEMBER(AVCodec, wrapper_name), ZEL_MEMBER(AVCodec, ch_layouts),
      ZEL_MEMBER(AVCodecContext, codec_type), ZEL_MEMBER(AVCodecContext, codec),
      ZEL_MEMBER(AVCodecContext, active_thread_type), ZEL_MEMBER(AVCodecContext, coded_height),
      ZEL_MEMBER(AVCodecContext, coded_width), ZEL_MEMBER(AVCodecContext, extradata),
      ZEL_MEMBER(AVCodecContext, extradata_size), ZEL_MEMBER(AVCodecContext, flags),
      ZEL_MEMBER(AVCodecContext, flags2), ZEL_MEMBER(AVCodecContext, frame_size),
      ZEL_MEMBER(AVCodecContext, get_buffer2), ZEL_MEMBER(AVCodecContext, get_format),
      ZEL_MEMBER(AVCodecContext, height), ZEL_MEMBER(AVCodecContext, hw_device_ctx),
      ZEL_MEMBER(AVCodecContext, hw_frames_ctx), ZEL_MEMBER(AVCodecContext, pix_fmt),
      ZEL_MEMBER(AVCodecContext, profile), ZEL_MEMBER(AVCodecContext, sample_fmt),
      ZEL_MEMBER(AVCodecContext, sample_rate), ZEL_MEMBER(AVCodecContext, subtitle_header),
      ZEL_MEMBER(AVCodecContext, subtitle_header_size), ZEL_MEMBER(AVCodecContext, sw_pix_fmt),
      ZEL_MEMBER(AVCodecContext, thread_count), ZEL_MEMBER(AVCodecContext, time_base),
      ZEL_MEMBER(AVCodecContext, width), ZEL_MEMBER(AVCodecContext, channel_layout),
      ZEL_MEMBER(AVCodecContext, channels), ZEL_MEMBER(AVCodecContext, ch_layout),
      ZEL_MEMBER(AVCodecParameters, codec_type), ZEL_MEMBER(AVCodecParameters, channel_layout),
      ZEL_MEMBER(AVCodecParameters, channels), ZEL_MEMBER(AVCodecParameters, ch_layout),
      ZEL_MEMBER(AVFormatContext, audio_codec_id), ZEL_MEMBER(AVFormatContext, data_codec_id),
      ZEL_MEMBER(AVFormatContext, event_flags), ZEL_MEMBER(AVFormatContext, flags),
      ZEL_MEMBER(AVFormatContext, interrupt_callback), ZEL_MEMBER(AVFormatContext, metadata),
      ZEL_MEMBER(AVFormatContext, subtitle_codec_id), ZEL_MEMBER(AVFormatContext, video_codec_id),
      ZEL_MEMBER(AVFrame, buf), ZEL_MEMBER(AVFrame, hw_frames_ctx), ZEL_MEMBER(AVFrame, opaque),
      ZEL_MEMBER(AVFrame, opaque_ref), ZEL_MEMBER(AVFrame, pts), ZEL_MEMBER(AVFrame, best_effort_timestamp),
      ZEL_MEMBER(AVFrame, channel_layout), ZEL_MEMBER(AVFrame, channels), ZEL_MEMBER(AVFrame, ch_layout),
      ZEL_MEMBER(AVHWDeviceContext, hwctx),
      ZEL_MEMBER(AVHWFramesContext, format), ZEL_MEMBER(AVHWFramesContext, height),
      ZEL_MEMBER(AVHWFramesContext, hwctx), ZEL_MEMBER(AVHWFramesContext, initial_pool_size),
      ZEL_MEMBER(AVHWFramesContext, sw_format), ZEL_MEMBER(AVHWFramesContext, width),
      ZEL_MEMBER(AVIOContext, bytes_read), ZEL_MEMBER(AVIOContext, error), ZEL_MEMBER(AVIOContext, seekable),
      ZEL_MEMBER(AVIOContext, write_flag),
      ZEL_MEMBER(AVPacketSideData, data), ZEL_MEMBER(AVPacketSideData, type), ZEL_MEMBER(AVPacketSideData, size),
      ZEL_MEMBER(AVStream, codecpar), ZEL_MEMBER(AVStream, disposition), ZEL_MEMBER(AVStream, metadata),
      ZEL_MEMBER(AVStream, time_base),
  };
  // EXPECT rather than ASSERT lets one run report each wrong row. The size is compared as well as
  // the offset, because a member found at the right place but with the wrong width would still be
  // read or written past its end, or cut short.
  for (const MemberCheck& m : members) {
    EXPECT_EQ(m.tableOffset, m.headerOffset) << m.name;
    EXPECT_EQ(m.tableSize, m.headerSize) << m.name;
  }
  // Members 5.1 does not have.
  EXPECT_EQ(layout::AVFrame::pkt_pts.offset(5), -1);
  // An offset of -1 is the table's mark for a member that does not exist in that release, so code
  // has to test for it before adding the offset to an object's address.
  EXPECT_EQ(layout::AVCodecParameters::coded_side_data.offset(5), -1);
  EXPECT_EQ(layout::AVCodecParameters::nb_coded_side_data.offset(5), -1);
  // Value types declared by the back-end itself.
  EXPECT_EQ(sizeof(avrt::AVChannelLayout), sizeof(::AVChannelLayout));
  // Size alone would not notice two members of equal width changing places. With 64-bit pointers
  // order and nb_channels take 4 bytes each, u.mask starts at 8 and opaque at 16, for 24 in total;
  // swapping the last two would keep the 24.
  EXPECT_EQ(offsetof(avrt::AVChannelLayout, u.mask), offsetof(::AVChannelLayout, u.mask));
  EXPECT_EQ(offsetof(avrt::AVChannelLayout, opaque), offsetof(::AVChannelLayout, opaque));
  EXPECT_EQ(sizeof(avrt::AVIOInterruptCB), sizeof(::AVIOInterruptCB));
  // The size of the whole struct needs its own check, since AVBPrint continues beyond str, len and
  // size with its built-in buffer and padding. Storage reserved from the member rows alone would
  // be too small.
  EXPECT_EQ(layout::AVBPrint::kSizeof[kRelease5], long(sizeof(::AVBPrint)));
}

// Works like the test above, for the members that carry frame, packet, pixel-format and
// codec-parameter contents. It has its own member list, so a failure here leaves the other test's
// result readable.
TEST(AbiRelease5, ConversionMembersMatchTheInstalledHeaders) {
  // Nested element types such as AVComponentDescriptor and AVFrameSideData have their own rows,
  // because the offset of comp or side_data only leads to the element, not to the fields inside
  // it.
  const MemberCheck members[] = {
      ZEL_MEMBER(AVFrame, data), ZEL_MEMBER(AVFrame, linesize), ZEL_MEMBER(AVFrame, extended_data),
      ZEL_MEMBER(AVFrame, width), ZEL_MEMBER(AVFrame, height), ZEL_MEMBER(AVFrame, nb_samples),
      ZEL_MEMBER(AVFrame, format), ZEL_MEMBER(AVFrame, sample_aspect_ratio), ZEL_MEMBER(AVFrame, interlaced_frame),
      ZEL_MEMBER(AVFrame, top_field_first), ZEL_MEMBER(AVFrame, sample_rate), ZEL_MEMBER(AVFrame, extended_buf),
      ZEL_MEMBER(AVFrame, nb_extended_buf), ZEL_MEMBER(AVFrame, side_data), ZEL_MEMBER(AVFrame, nb_side_data),
      ZEL_MEMBER(AVFrame, flags), ZEL_MEMBER(AVFrame, color_range), ZEL_MEMBER(AVFrame, color_primaries),
      ZEL_MEMBER(AVFrame, color_trc), ZEL_MEMBER(AVFrame, colorspace),
      ZEL_MEMBER(AVFrameSideData, type), ZEL_MEMBER(AVFrameSideData, data), ZEL_MEMBER(AVFrameSideData, size),
      ZEL_MEMBER(AVBufferRef, data), ZEL_MEMBER(AVBufferRef, size),
      ZEL_MEMBER(AVPacket, buf), ZEL_MEMBER(AVPacket, pts), ZEL_MEMBER(AVPacket, dts), ZEL_MEMBER(AVPacket, data),
      ZEL_MEMBER(AVPacket, size), ZEL_MEMBER(AVPacket, stream_index), ZEL_MEMBER(AVPacket, flags),
      ZEL_MEMBER(AVPacket, side_data), ZEL_MEMBER(AVPacket, side_data_elems), ZEL_MEMBER(AVPacket, duration),
      ZEL_MEMBER(AVPacket, pos),
      ZEL_MEMBER(AVPixFmtDescriptor, name), ZEL_MEMBER(AVPixFmtDescriptor, nb_components),
      ZEL_MEMBER(AVPixFmtDescriptor, log2_chroma_w), ZEL_MEMBER(AVPixFmtDescriptor, log2_chroma_h),
      ZEL_MEMBER(AVPixFmtDescriptor, flags), ZEL_MEMBER(AVPixFmtDescriptor, comp),
      ZEL_MEMBER(AVComponentDescriptor, plane), ZEL_MEMBER(AVComponentDescriptor, step),
      ZEL_MEMBER(AVComponentDescriptor, offset), ZEL_MEMBER(AVComponentDescriptor, shift),
      ZEL_MEMBER(AVComponentDescriptor, depth),
      ZEL_MEMBER(AVCodecParameters, codec_id), ZEL_MEMBER(AVCodecParameters, codec_tag),
      ZEL_MEMBER(AVCodecParameters, extradata), ZEL_MEMBER(AVCodecParameters, extradata_size),
      ZEL_MEMBER(AVCodecParameters, format), ZEL_MEMBER(AVCodecParameters, bit_rate),
      ZEL_MEMBER(AVCodecParameters, bits_per_coded_sample), ZEL_MEMBER(AVCodecParameters, bits_per_raw_sample),
      ZEL_MEMBER(AVCodecParameters, profile), ZEL_MEMBER(AVCodecParameters, level),
      ZEL_MEMBER(AVCodecParameters, width), ZEL_MEMBER(AVCodecParameters, height),
      ZEL_MEMBER(AVCodecParameters, sample_aspect_ratio), ZEL_MEMBER(AVCodecParameters, color_range),
      ZEL_MEMBER(AVCodecParameters, color_primaries), ZEL_MEMBER(AVCodecParameters, color_trc),
      ZEL_MEMBER(AVCodecParameters, color_space), ZEL_MEMBER(AVCodecParameters, video_delay),
      ZEL_MEMBER(AVCodecParameters, sample_rate), ZEL_MEMBER(AVCodecParameters, block_align),
      ZEL_MEMBER(AVCodecParameters, frame_size),
      ZEL_MEMBER(AVCodecContext, codec_id), ZEL_MEMBER(AVCodecContext, codec_tag), ZEL_MEMBER(AVCodecContext, bit_rate),
      ZEL_MEMBER(AVCodecContext, bits_per_coded_sample), ZEL_MEMBER(AVCodecContext, bits_per_raw_sample),
      ZEL_MEMBER(AVCodecContext, level), ZEL_MEMBER(AVCodecContext, sample_aspect_ratio),
      ZEL_MEMBER(AVCodecContext, color_range), ZEL_MEMBER(AVCodecContext, color_primaries),
      ZEL_MEMBER(AVCodecContext, color_trc), ZEL_MEMBER(AVCodecContext, colorspace),
      ZEL_MEMBER(AVCodecContext, pkt_timebase), ZEL_MEMBER(AVCodecContext, has_b_frames),
      ZEL_MEMBER(AVCodecContext, block_align),
      ZEL_MEMBER(AVCodecDescriptor, id), ZEL_MEMBER(AVCodecDescriptor, name), ZEL_MEMBER(AVCodecDescriptor, profiles),
      ZEL_MEMBER(AVProfile, profile), ZEL_MEMBER(AVStream, attached_pic),
      ZEL_MEMBER(AVDOVIMetadata, header_offset), ZEL_MEMBER(AVDOVIMetadata, mapping_offset),
      ZEL_MEMBER(AVDOVIMetadata, color_offset),
  };
  for (const MemberCheck& m : members) {
    EXPECT_EQ(m.tableOffset, m.headerOffset) << m.name;
    EXPECT_EQ(m.tableSize, m.headerSize) << m.name;
  }
  // These structs are elements of arrays: comp in a pixel-format descriptor, side_data in a
  // packet, profiles in a codec descriptor. Element i lies i times the struct size after the
  // first, so a wrong kSizeof would still read element 0 correctly and go astray from element 1
  // on.
  EXPECT_EQ(layout::AVComponentDescriptor::kSizeof[kRelease5], long(sizeof(::AVComponentDescriptor)));
  EXPECT_EQ(layout::AVPacketSideData::kSizeof[kRelease5], long(sizeof(::AVPacketSideData)));
  EXPECT_EQ(layout::AVProfile::kSizeof[kRelease5], long(sizeof(::AVProfile)));
  // The header is reached through header_offset, a byte distance stored inside AVDOVIMetadata, so
  // its size cannot be derived from the members checked above.
  EXPECT_EQ(layout::AVDOVIRpuDataHeader::kSizeof[kRelease5], long(sizeof(::AVDOVIRpuDataHeader)));
  // HDR payloads declared by the back-end itself.
  EXPECT_EQ(sizeof(avrt::AVMasteringDisplayMetadata), sizeof(::AVMasteringDisplayMetadata));
  // Three primaries of two 8-byte rationals come first, 3 * 2 * 8 = 48 bytes, so white_point
  // belongs at 48 and, after its own 16 bytes, min_luminance at 64.
  EXPECT_EQ(offsetof(avrt::AVMasteringDisplayMetadata, white_point), offsetof(::AVMasteringDisplayMetadata, white_point));
  EXPECT_EQ(offsetof(avrt::AVMasteringDisplayMetadata, min_luminance),
            offsetof(::AVMasteringDisplayMetadata, min_luminance));
  // This is the last member: 64 plus two 8-byte luminances plus the 4-byte has_primaries gives 84.
  // Its offset therefore catches a flag swapped with has_primaries, which the struct size would
  // hide.
  EXPECT_EQ(offsetof(avrt::AVMasteringDisplayMetadata, has_luminance),
            offsetof(::AVMasteringDisplayMetadata, has_luminance));
  EXPECT_EQ(sizeof(avrt::AVContentLightMetadata), sizeof(::AVContentLightMetadata));
  // Both light levels are unsigned ints, so exchanging them would leave the size as it is; the
  // offset of the second one fixes their order.
  EXPECT_EQ(offsetof(avrt::AVContentLightMetadata, MaxFALL), offsetof(::AVContentLightMetadata, MaxFALL));
}

// FFmpeg may insert enumerators in the middle of an enum, which shifts those that follow, so the
// tables keep a value for each release. The NB entries end their enums and so also catch a wrong
// count.
TEST(AbiRelease5, EnumTablesMatchTheInstalledHeaders) {
  namespace ev = abi::ev;
  // The left column is the back-end's table entry, reached through ev::, and the right column is
  // the enumerator of the same name from the installed headers. The reference keeps access to the
  // entry's name for the failure message.
  const struct {
    const abi::EnumValue& table;
    int header;
  } cases[] = {
      {ev::AV_PIX_FMT_YUV420P16LE, AV_PIX_FMT_YUV420P16LE}, {ev::AV_PIX_FMT_P010LE, AV_PIX_FMT_P010LE},
      {ev::AV_PIX_FMT_VAAPI, AV_PIX_FMT_VAAPI},               {ev::AV_PIX_FMT_D3D11, AV_PIX_FMT_D3D11},
      {ev::AV_PIX_FMT_NB, AV_PIX_FMT_NB},                     {ev::AV_PKT_DATA_DOVI_CONF, AV_PKT_DATA_DOVI_CONF},
      {ev::AV_PKT_DATA_NB, AV_PKT_DATA_NB},                   {ev::AV_FRAME_DATA_S12M_TIMECODE, AV_FRAME_DATA_S12M_TIMECODE},
      {ev::AV_FRAME_DATA_DOVI_METADATA, AV_FRAME_DATA_DOVI_METADATA},
      {ev::AV_CODEC_ID_AV1, AV_CODEC_ID_AV1},                 {ev::AV_CODEC_ID_Y41P, AV_CODEC_ID_Y41P},
      {ev::AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLTP},           {ev::AV_HWDEVICE_TYPE_VULKAN, AV_HWDEVICE_TYPE_VULKAN},
      {ev::AV_CHANNEL_ORDER_NATIVE, AV_CHANNEL_ORDER_NATIVE},
  };
  for (const auto& c : cases) EXPECT_EQ(c.table.in(5), c.header) << c.table.name;
}

TEST(AbiRelease5, AvgetReadsAndWritesRealObjects) {
  // The casts to FFmpeg's header types below hold only when the loaded library has the same layout
  // as the headers, so another release has to end the test here, before an object is touched.
  ASSERT_EQ(avrt::version(), 5);
  avrt::AVCodecContext* context = avrt::avcodec_alloc_context3(nullptr);
  ASSERT_NE(context, nullptr);
  // Two views of one object: AVGET goes through the table offsets, real through the compiler's
  // offsets. Whatever one side writes, the other must find.
  auto* real = reinterpret_cast<::AVCodecContext*>(context);
  // The values differ from what a new context holds, for example thread_count starts at 1 and
  // sw_pix_fmt at AV_PIX_FMT_NONE, so the checks cannot pass on defaults. Together they cover an
  // enum, an int and a small struct.
  AVGET(context, sw_pix_fmt) = static_cast<int>(AV_PIX_FMT_NV12);
  AVGET(context, thread_count) = 3;
  AVGET(context, time_base) = avrt::AVRational{1, 25};
  // The opposite direction: written through the header's struct, read back through AVGET below.
  real->width = 640;
  EXPECT_EQ(real->sw_pix_fmt, AV_PIX_FMT_NV12);
  EXPECT_EQ(real->thread_count, 3);
  EXPECT_EQ(real->time_base.den, 25);
  EXPECT_EQ(static_cast<int>(AVGET(context, width)), 640);
  // The helper returns the address of the context's own field, so writing through the result
  // changes the context. On release 5 that field is channels, not ch_layout.nb_channels.
  EXPECT_EQ(audio_channels(context), &real->channels);
  avrt::avcodec_free_context(&context);

  avrt::AVFrame* frame = avrt::av_frame_alloc();
  ASSERT_NE(frame, nullptr);
  auto* realFrame = reinterpret_cast<::AVFrame*>(frame);
  // A subscript inside AVGET must land on the element, two pointers beyond the start of buf, or 16
  // bytes with 64-bit pointers. The element types of the two views differ, hence the comparison as
  // void pointers.
  EXPECT_EQ(static_cast<void*>(&AVGET(frame, buf[2])), static_cast<void*>(&realFrame->buf[2]));
  AVGET(frame, pts) = 99;
  EXPECT_EQ(realFrame->pts, 99);
  // Again an address inside the frame and not a copied value; a new frame has AV_NOPTS_VALUE in
  // best_effort_timestamp, which makes pts the fallback.
  EXPECT_EQ(frame_timestamp(frame), &realFrame->pts);  // best_effort_timestamp is unset
  EXPECT_EQ(audio_channel_mask(frame), &realFrame->channel_layout);
  avrt::av_frame_free(&frame);
}

}  // namespace
}  // namespace ffmpeg

#endif
