// VideoFrame <-> AVFrame and the pixel-format map against the real FFmpeg 5.1.
#if __has_include(<libavcodec/avcodec.h>)

#include <cfloat>
#include <cstring>

#include "core/mem_buffer.h"
#include "ffmpeg/glue/av_buffer.h"
#include "ffmpeg/glue/av_pixel_format.h"
#include "ffmpeg/glue/av_video_frame.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "tests/ffmpeg/real_ffmpeg.h"
#include "zel/native_video_buffer.h"

namespace ffmpeg {
namespace {

using test::av;
using test::ff;
using test::adopt;
using test::FramePtr;
using zel::abi::ColorSpace;
using zel::abi::PixelFormat;
using zel::abi::VideoFormat;

// One tick is a microsecond. Both directions of the conversion take the time base of the AVFrame's
// timestamps.
constexpr avrt::AVRational kMicroseconds{1, 1000000};
// Field flags of later releases; 5.1 carries the bits but has no names for them.
constexpr int kInterlaced = 8, kTopFirst = 16;

// Format and size must be set before av_frame_get_buffer, which computes the planes from them.
// Alignment 0 lets FFmpeg choose, so a line may be longer than the width and tests have to step by
// linesize. The result is null if either allocation fails, and the pixels are not initialised.
FramePtr pictureFrame(int format, int width = 64, int height = 32) {
  FramePtr f = test::newFrame();
  if (!f) return f;
  f->format = format;
  f->width = width;
  f->height = height;
  if (avrt::av_frame_get_buffer(av(f.get()), 0) < 0) return nullptr;
  return f;
}

// Equal addresses prove that the planes are shared and not copied. A failing ASSERT leaves only
// this helper, so the calling test goes on.
void expectSharedPlanes(const VideoFrame& frame, const ::AVFrame* f, const char* what) {
  for (int i = 0; i < frame.format().planeCount(); ++i) {
    auto plane = frame.buffer(i);
    ASSERT_TRUE(plane) << what << " plane " << i;
    EXPECT_EQ(plane->constData(), f->data[i]) << what << " plane " << i;
    EXPECT_EQ(static_cast<int>(plane->stride()), f->linesize[i]) << what << " plane " << i;
  }
}

TEST(AVVideoFrame, EveryMappedPixelFormatRoundTripsWithSharedPlanes) {
  ZEL_REQUIRE_FFMPEG();
  int mapped = 0;
  // A null descriptor asks FFmpeg for the first format, and null comes back after the last one,
  // which ends the loop.
  for (const ::AVPixFmtDescriptor* desc = nullptr;
       (desc = reinterpret_cast<const ::AVPixFmtDescriptor*>(
            avrt::av_pix_fmt_desc_next(reinterpret_cast<const avrt::AVPixFmtDescriptor*>(desc))));) {
    const int id = avrt::av_pix_fmt_desc_get_id(reinterpret_cast<const avrt::AVPixFmtDescriptor*>(desc));
    VideoFormat fmt;
    // Both checks are needed: toVideoFormat also succeeds for known formats without a software
    // layout, such as VAAPI, and then leaves the format invalid.
    if (!toVideoFormat(&fmt, id) || !fmt.isValid()) continue;
    ++mapped;
    FramePtr f = pictureFrame(id);
    ASSERT_TRUE(f) << desc->name;
    VideoFrame frame;
    ASSERT_TRUE(toVideoFrame(frame, av(f.get()), kMicroseconds));
    EXPECT_EQ(frame.format(), fmt) << desc->name;
    EXPECT_EQ(frame.width(), 64);
    EXPECT_EQ(frame.height(), 32);
    // Uncropped planes are handed over as plain buffers; a native buffer is made only where the
    // planes cannot be, as in the cropped case below.
    EXPECT_FALSE(frame.nativeBuffer()) << desc->name;
    expectSharedPlanes(frame, f.get(), desc->name);

    FramePtr back = adopt(fromVideoFrame(frame, kMicroseconds));
    ASSERT_TRUE(back);
    VideoFormat again;
    // The formats are compared after mapping and not by FFmpeg id, because several ids can share
    // one VideoFormat: YUVJ420P arrives as yuv420p and goes back as YUV420P.
    ASSERT_TRUE(toVideoFormat(&again, back->format)) << desc->name;
    EXPECT_EQ(again, fmt) << desc->name;
    for (int i = 0; i < fmt.planeCount(); ++i) {
      EXPECT_EQ(back->data[i], f->data[i]) << desc->name << " plane " << i;
      EXPECT_EQ(back->linesize[i], f->linesize[i]) << desc->name << " plane " << i;
      // The way back puts a reference into the slot of each plane, even where the source frame
      // kept all its planes in one buffer.
      EXPECT_NE(back->buf[i], nullptr) << desc->name << " plane " << i;
    }
  }
  // Formats without a mapping are skipped above, so without this bound an empty map would pass.
  EXPECT_GT(mapped, 150);
}

TEST(AVVideoFrame, FullRangeVariantsAndMapBounds) {
  ZEL_REQUIRE_FFMPEG();
  FramePtr f = pictureFrame(AV_PIX_FMT_YUVJ420P);
  f->color_range = AVCOL_RANGE_JPEG;
  VideoFrame frame;
  ASSERT_TRUE(toVideoFrame(frame, av(f.get()), kMicroseconds));
  // The J formats have no counterpart of their own. The layout maps to plain yuv420p and the full
  // range travels in the colour space.
  EXPECT_EQ(frame.format(), PixelFormat::yuv420p);
  ColorSpace cs;
  frame.colorSpace(&cs);
  EXPECT_EQ(cs.range, ColorSpace::Range::Full);
  FramePtr back = adopt(fromVideoFrame(frame, kMicroseconds));
  EXPECT_EQ(back->format, AV_PIX_FMT_YUV420P);  // no colour space given: no substitution

  const struct {
    PixelFormat format;
    int limited, full;
  } ranges[] = {{PixelFormat::yuv420p, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P},
                {PixelFormat::yuv422p, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUVJ422P},
                {PixelFormat::yuv444p, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUVJ444P},
                {PixelFormat::yuv440p, AV_PIX_FMT_YUV440P, AV_PIX_FMT_YUVJ440P},
                {PixelFormat::yuv411p, AV_PIX_FMT_YUV411P, AV_PIX_FMT_YUVJ411P},
                {PixelFormat::nv12, AV_PIX_FMT_NV12, AV_PIX_FMT_NV12}};
  ColorSpace full;
  full.range = ColorSpace::Range::Full;
  ColorSpace limited;
  limited.range = ColorSpace::Range::Limited;
  // Only an explicit full range selects the J variant; no colour space or a limited one gives the
  // plain format. NV12 has no J variant, so its id stays the same for both ranges.
  for (const auto& r : ranges) {
    EXPECT_EQ(toAVPixelFormat(r.format), r.limited);
    EXPECT_EQ(toAVPixelFormat(r.format, &limited), r.limited);
    EXPECT_EQ(toAVPixelFormat(r.format, &full), r.full);
  }
  EXPECT_EQ(toAVPixelFormat(VideoFormat()), -1);

  // The output starts with a value so that the failed lookups below, one under and one above the
  // valid ids, can be seen to leave it alone.
  VideoFormat out = PixelFormat::rgba;
  EXPECT_FALSE(toVideoFormat(&out, -1));
  EXPECT_FALSE(toVideoFormat(&out, 100000));
  EXPECT_EQ(out, PixelFormat::rgba);
  ASSERT_TRUE(toVideoFormat(&out, AV_PIX_FMT_BAYER_RGGB16LE));
  EXPECT_EQ(out, PixelFormat::bayer_rggb16le);
  // The lookup succeeds although the format is invalid: VAAPI is a known id without planes in
  // memory. Callers therefore have to test isValid() besides the return value.
  ASSERT_TRUE(toVideoFormat(&out, AV_PIX_FMT_VAAPI));
  EXPECT_FALSE(out.isValid());
}

TEST(AVVideoFrame, NegativeLineSizesGiveAFlippedFrameSharingMemory) {
  ZEL_REQUIRE_FFMPEG();
  FramePtr f = pictureFrame(AV_PIX_FMT_YUV420P);
  uint8_t* lowest[3];
  for (int i = 0; i < 3; ++i) {
    // Chroma planes of 4:2:0 have half the lines, 16 for a height of 32.
    const int rows = i == 0 ? 32 : 16;
    lowest[i] = f->data[i];
    // The pointer moves to the last line, 31 lines on for luma and 15 for chroma. With the line
    // size negated, stepping to the next line then walks back towards the lowest address.
    f->data[i] += (rows - 1) * f->linesize[i];
    f->linesize[i] = -f->linesize[i];
  }
  VideoFrame frame;
  ASSERT_TRUE(toVideoFrame(frame, av(f.get()), kMicroseconds));
  EXPECT_TRUE(frame.flip());
  for (int i = 0; i < 3; ++i) {
    // The plane starts at the lowest address with a positive stride, and flip() alone tells that
    // the picture is upside down. No pixel is moved.
    EXPECT_EQ(frame.buffer(i)->constData(), lowest[i]);
    EXPECT_EQ(static_cast<int>(frame.buffer(i)->stride()), -f->linesize[i]);
  }
  FramePtr back = adopt(fromVideoFrame(frame, kMicroseconds));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(back->data[i], f->data[i]);  // the last line
    EXPECT_EQ(back->linesize[i], f->linesize[i]);
  }
}

TEST(AVVideoFrame, CopyFlipSwitchCopiesUpsideDownPlanes) {
  ZEL_REQUIRE_FFMPEG();
  // The switch is set in the environment of a child process, so the other tests here keep the
  // default behaviour of sharing flipped planes.
  const auto r = zel::test::runTestInChild("AVVideoFrameChild.DISABLED_CopyFlip", {{"ZEL_AVFRAME_COPY_FLIP", "1"}});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // A filter that matches no test also ends with exit code 0, so the output must show that one
  // test really ran.
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

// The DISABLED_ prefix keeps this test out of ordinary runs, where the switch is not set and the
// frame would come back flipped.
TEST(AVVideoFrameChild, DISABLED_CopyFlip) {
  FramePtr f = pictureFrame(AV_PIX_FMT_GRAY8, 8, 4);
  for (int y = 0; y < 4; ++y) std::memset(f->data[0] + y * f->linesize[0], 10 + y, 8);
  f->data[0] += 3 * f->linesize[0];  // presented bottom-up: the top line is the last in memory
  f->linesize[0] = -f->linesize[0];
  VideoFrame frame;
  ASSERT_TRUE(toVideoFrame(frame, av(f.get()), kMicroseconds));
  EXPECT_FALSE(frame.flip());
  auto plane = frame.buffer(0);
  ASSERT_TRUE(plane);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(plane->constData()[y * plane->stride()], 13 - y) << y;
}

TEST(AVVideoFrame, CroppedFramesBecomeANativeBufferHoldingTheBuffers) {
  ZEL_REQUIRE_FFMPEG();
  FramePtr f = pictureFrame(AV_PIX_FMT_YUV420P);
  // This crops 2 lines and 16 pixels from luma. Both chroma planes are halved in each direction
  // and so move by 1 line and 8 pixels; other offsets would shift colour against brightness.
  f->data[0] += 2 * f->linesize[0] + 16;
  f->data[1] += f->linesize[1] + 8;
  f->data[2] += f->linesize[2] + 8;
  f->width = 32;
  f->height = 16;
  // The expected pointers and strides are saved because f is released before they are compared.
  uint8_t* planes[3] = {f->data[0], f->data[1], f->data[2]};
  const int strides[3] = {f->linesize[0], f->linesize[1], f->linesize[2]};
  VideoFrame frame;
  ASSERT_TRUE(toVideoFrame(frame, av(f.get()), kMicroseconds));
  f.reset();  // the native buffer keeps FFmpeg's memory
  // A cropped frame offers no plain planes; its pixels are reached by mapping the native buffer to
  // host memory.
  EXPECT_FALSE(frame.buffer(0));
  auto native = frame.nativeBuffer();
  ASSERT_TRUE(native);
  zel::abi::MapParameter param;
  // The mapping returns the plane pointers and fills param with the format and strides. The
  // strides are still those of the uncropped lines.
  auto* host = static_cast<zel::abi::HostMapResult*>(native->map(zel::abi::NativeVideoBuffer::HostMemory, &param));
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(param.format, PixelFormat::yuv420p);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(host->planes[i], planes[i]);
    EXPECT_EQ(param.stride[i], strides[i]);
  }
  EXPECT_EQ(host->planes[3], nullptr);
  std::memset(host->planes[0], 1, 32);  // still ours to touch
  EXPECT_EQ(native->map(zel::abi::NativeVideoBuffer::GL, &param), nullptr);
  EXPECT_EQ(native->map(zel::abi::NativeVideoBuffer::D3D11, &param), nullptr);
  EXPECT_FALSE(native->present());
  EXPECT_TRUE(native->refCounted());
}

TEST(AVVideoFrame, NativeBufferReleasesReferencesPastAnEmptySlot) {
  ZEL_REQUIRE_FFMPEG();
  FramePtr f = pictureFrame(AV_PIX_FMT_YUV420P);
  // Shifting the luma pointer makes the frame take the native buffer path, as cropping does.
  f->data[0] += 16;
  auto extra = std::make_shared<zel::MemBuffer>(64);
  std::weak_ptr<zel::Buffer> watch = extra;
  // Slot 0 holds the picture and slot 1 is empty, so a release loop that stopped at the first null
  // would never reach this one. The buffer carries no pixels; it only reports its release through
  // watch.
  f->buf[2] = ff(lendBuffer(std::move(extra)));  // buf[1] stays empty
  VideoFrame frame;
  ASSERT_TRUE(toVideoFrame(frame, av(f.get()), kMicroseconds));
  ASSERT_TRUE(frame.nativeBuffer());
  f.reset();
  // The AVFrame is gone, so what keeps the buffer alive is the reference held by the native
  // buffer.
  EXPECT_FALSE(watch.expired());
  frame = VideoFrame();
  EXPECT_TRUE(watch.expired());
}

TEST(AVVideoFrame, PaletteTravelsAsMetadataAndBack) {
  ZEL_REQUIRE_FFMPEG();
  FramePtr f = pictureFrame(AV_PIX_FMT_PAL8, 16, 16);
  // A palette has 256 entries of 4 bytes, 1024 in all, and FFmpeg keeps it in data[1]. The cast
  // wraps at 256, so i = 37 gives 259 - 256 = 3.
  for (int i = 0; i < 1024; ++i) f->data[1][i] = static_cast<uint8_t>(i * 7);
  VideoFrame frame;
  ASSERT_TRUE(toVideoFrame(frame, av(f.get()), kMicroseconds));
  EXPECT_EQ(frame.format(), PixelFormat::pal8);
  const std::string& palette = frame.metadata("palette");
  // The string carries raw bytes, zeros among them, so its size and memcmp are used and never a C
  // string comparison.
  ASSERT_EQ(palette.size(), 1024u);
  EXPECT_EQ(std::memcmp(palette.data(), f->data[1], 1024), 0);
  FramePtr back = adopt(fromVideoFrame(frame, kMicroseconds));
  // The palette comes back in a buffer of its own, with data[1] pointing at its start. The index
  // plane in data[0] is still shared with the source.
  ASSERT_NE(back->buf[1], nullptr);
  EXPECT_EQ(back->data[1], back->buf[1]->data);
  EXPECT_EQ(std::memcmp(back->data[1], f->data[1], 1024), 0);
  EXPECT_EQ(back->data[0], f->data[0]);
}

// Dolby Vision side data reaches the frame as its dynamic HDR record; a block too short for its own
// offsets attaches nothing.
TEST(AVVideoFrame, DolbyVisionSideDataBecomesTheDynamicRecord) {
  ZEL_REQUIRE_FFMPEG();
  size_t size = 0;
  // FFmpeg reports the size of the whole block, with header, mapping and colour parts placed at
  // offsets inside it. The accessors below follow those offsets, and the copy into the side data
  // needs that size.
  auto* meta = reinterpret_cast<::AVDOVIMetadata*>(avrt::av_dovi_metadata_alloc(&size));
  ASSERT_NE(meta, nullptr);
  av_dovi_get_header(meta)->rpu_type = 2;
  av_dovi_get_header(meta)->bl_bit_depth = 10;
  av_dovi_get_mapping(meta)->curves[1].num_pivots = 5;
  av_dovi_get_mapping(meta)->curves[1].pivots[4] = 1023;
  av_dovi_get_color(meta)->dm_metadata_id = 3;

  for (const bool whole : {true, false}) {
    FramePtr f = pictureFrame(AV_PIX_FMT_YUV420P10LE);
    // The short block ends 10 bytes into the colour part: its offset still lies inside the block,
    // but the part itself does not fit.
    const size_t bytes = whole ? size : meta->color_offset + 10;
    auto* sd = ff(avrt::av_frame_new_side_data(av(f.get()), AV_FRAME_DATA_DOVI_METADATA, bytes));
    ASSERT_NE(sd, nullptr);
    std::memcpy(sd->data, meta, bytes);
    VideoFrame frame;
    ASSERT_TRUE(toVideoFrame(frame, av(f.get()), kMicroseconds));
    const zel::abi::HDRDynamicMetadata* dynamic = frame.hdrDynamicMetadata();
    if (!whole) {
      // Either no record at all or one of type 0 counts as nothing attached.
      EXPECT_TRUE(!dynamic || dynamic->type == 0);
      continue;
    }
    ASSERT_NE(dynamic, nullptr);
    EXPECT_EQ(dynamic->type, 1);
    EXPECT_EQ(dynamic->dovi.hdr.rpu_type, 2);
    EXPECT_EQ(dynamic->dovi.hdr.bl_bit_depth, 10);
    EXPECT_EQ(dynamic->dovi.reshaping, 1);
    EXPECT_EQ(dynamic->dovi.mapping.curves[1].num_pivots, 5);
    EXPECT_EQ(dynamic->dovi.mapping.curves[1].pivots[4], 1023);
    EXPECT_EQ(dynamic->dovi.color.dm_metadata_id, 3);
  }
  avrt::av_free(meta);
}

TEST(AVVideoFrame, RotationAndHdrSideData) {
  ZEL_REQUIRE_FFMPEG();
  FramePtr f = pictureFrame(AV_PIX_FMT_YUV420P10LE);
  // A display matrix is nine 32-bit integers, 36 bytes.
  auto* matrix = ff(avrt::av_frame_new_side_data(av(f.get()), AV_FRAME_DATA_DISPLAYMATRIX, 36));
  avrt::av_display_rotation_set(reinterpret_cast<int32_t*>(matrix->data), -90);  // 90 counter-clockwise
  auto* sd = ff(avrt::av_frame_new_side_data(av(f.get()), AV_FRAME_DATA_MASTERING_DISPLAY_METADATA,
                                            sizeof(::AVMasteringDisplayMetadata)));
  auto* mastering = reinterpret_cast<::AVMasteringDisplayMetadata*>(sd->data);
  *mastering = {};
  mastering->display_primaries[1][0] = {13250, 50000};
  mastering->white_point[1] = {16450, 50000};
  mastering->max_luminance = {1000, 1};
  mastering->min_luminance = {1, 10000};
  mastering->has_primaries = mastering->has_luminance = 1;
  sd = ff(avrt::av_frame_new_side_data(av(f.get()), AV_FRAME_DATA_CONTENT_LIGHT_LEVEL,
                                      sizeof(::AVContentLightMetadata)));
  *reinterpret_cast<::AVContentLightMetadata*>(sd->data) = {1100, 180};
  sd = ff(avrt::av_frame_new_side_data(av(f.get()), AV_FRAME_DATA_A53_CC, 3));
  std::memcpy(sd->data, "\x01\x02\x03", 3);
  f->color_primaries = AVCOL_PRI_BT2020;
  f->color_trc = AVCOL_TRC_SMPTE2084;
  f->colorspace = AVCOL_SPC_BT2020_NCL;
  f->color_range = AVCOL_RANGE_MPEG;

  VideoFrame frame;
  ASSERT_TRUE(toVideoFrame(frame, av(f.get()), kMicroseconds));
  bool flagged = false;
  // The frame counts counter-clockwise. The same matrix gives 270 in the stream info, which counts
  // the other way.
  EXPECT_EQ(frame.rotation(&flagged), 90);
  EXPECT_TRUE(flagged);
  zel::abi::MasteringMetadata m;
  ASSERT_TRUE(frame.masteringMetadata(&m));
  EXPECT_FLOAT_EQ(m.gx, 0.265f);
  EXPECT_FLOAT_EQ(m.wy, 0.329f);
  // This primary was left at 0/0 by the clearing above, and it must come out as 0 and not as the
  // NaN of a plain division. The green x that was set is 13250 / 50000 = 0.265.
  EXPECT_FLOAT_EQ(m.rx, 0.0f);
  EXPECT_FLOAT_EQ(m.maxLuminance, 1000.0f);
  EXPECT_FLOAT_EQ(m.minLuminance, 0.0001f);
  zel::abi::ContentLightMetadata light;
  ASSERT_TRUE(frame.contentLightMetadata(&light));
  EXPECT_EQ(light.MaxCLL, 1100u);
  EXPECT_EQ(light.MaxFALL, 180u);
  // The caption bytes are kept unchanged as a string under this key.
  EXPECT_EQ(frame.metadata(".a53cc"), std::string("\x01\x02\x03"));
  ColorSpace cs;
  EXPECT_TRUE(frame.colorSpace(&cs));
  EXPECT_EQ(cs.primaries, ColorSpace::Primary::BT2100);
  EXPECT_EQ(cs.transfer, ColorSpace::Transfer::PQ);
  EXPECT_EQ(cs.matrix, ColorSpace::Matrix::BT2020_NCL);
  EXPECT_EQ(cs.range, ColorSpace::Range::Limited);

  // Rotation 90 goes back as a display matrix of 270 degrees; HDR records are not written.
  FramePtr back = adopt(fromVideoFrame(frame, kMicroseconds));
  ASSERT_EQ(back->nb_side_data, 1);
  ASSERT_EQ(back->side_data[0]->type, AV_FRAME_DATA_DISPLAYMATRIX);
  int32_t expected[9];
  // A turn of 270 degrees is the same as the -90 set at the start. The expected matrix is built by
  // the same FFmpeg function, so the bytes can be compared exactly.
  avrt::av_display_rotation_set(expected, 270);
  EXPECT_EQ(std::memcmp(back->side_data[0]->data, expected, sizeof expected), 0);
}

TEST(AVVideoFrame, TimesFieldsAndAspectRatio) {
  ZEL_REQUIRE_FFMPEG();
  const struct {
    int64_t bestEffort, pts;
    int flags, interlaced, topFirst;
    double seconds;
    VideoFrame::FieldStruct fields;
  } cases[] = {
      {0, 90, 0, 0, 0, 1.0, VideoFrame::Progressive},
      {45, 90, kInterlaced | kTopFirst, 0, 0, 0.5, VideoFrame::TopFieldFirst},
      {AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0, 1, 0, DBL_MAX, VideoFrame::BottomFieldFirst},
      {0, 90, 0, 1, 1, 1.0, VideoFrame::TopFieldFirst},
  };
  // In a time base of 1/90, pts 90 is 1.0 s. A best effort timestamp of 45 wins over it and gives
  // 0.5 s, while one of 0 falls back to pts; with no timestamp the time is DBL_MAX. Interlacing is
  // recognised from the flag bits as well as from the separate interlaced_frame and
  // top_field_first fields.
  for (const auto& c : cases) {
    FramePtr f = pictureFrame(AV_PIX_FMT_NV12, 16, 16);
    f->best_effort_timestamp = c.bestEffort;
    f->pts = c.pts;
    f->flags = c.flags;
    f->interlaced_frame = c.interlaced;
    f->top_field_first = c.topFirst;
    f->sample_aspect_ratio = {4, 3};
    VideoFrame frame;
    ASSERT_TRUE(toVideoFrame(frame, av(f.get()), {1, 90}));
    EXPECT_DOUBLE_EQ(frame.timestamp(), c.seconds) << c.pts;
    EXPECT_EQ(frame.fieldStruct(), c.fields) << c.pts;
    EXPECT_FLOAT_EQ(frame.pixelAspectRatio(), 4.0f / 3.0f);
  }

  VideoFrame frame(16, 16, PixelFormat::nv12);
  frame.setTimestamp(DBL_MAX);
  frame.setFieldStruct(VideoFrame::TopFieldFirst);
  frame.pixelAspectRatio(1.5f);
  FramePtr back = adopt(fromVideoFrame(frame, {1, 1000}));
  // A time of DBL_MAX ends at the largest int64 and not at AV_NOPTS_VALUE.
  EXPECT_EQ(back->pts, INT64_MAX);
  // The field order is written twice, as flag bits and in the separate fields, so readers of
  // either form see it.
  EXPECT_EQ(back->flags & (kInterlaced | kTopFirst),
            kInterlaced | kTopFirst);
  EXPECT_EQ(back->interlaced_frame, 1);
  EXPECT_EQ(back->top_field_first, 1);
  // The ratio goes back as a fraction, 1.5 as 3/2.
  EXPECT_EQ(back->sample_aspect_ratio.num, 3);
  EXPECT_EQ(back->sample_aspect_ratio.den, 2);
  EXPECT_EQ(back->data[0], nullptr);  // a frame without planes gives none

  frame.setTimestamp(1.25);
  frame.setFieldStruct(VideoFrame::BottomFieldFirst);
  frame.pixelAspectRatio(1.0f);
  back = adopt(fromVideoFrame(frame, {1, 1000}));
  // 1.25 s in a time base of 1/1000 is 1250 ticks.
  EXPECT_EQ(back->pts, 1250);
  EXPECT_EQ(back->flags & (kInterlaced | kTopFirst), kInterlaced);
  EXPECT_EQ(back->top_field_first, 0);
  // Square pixels are written as numerator 0, which FFmpeg reads as an unspecified ratio.
  EXPECT_EQ(back->sample_aspect_ratio.num, 0);
}

TEST(AVVideoFrame, FramesWithoutBufferReferencesAreCopied) {
  ZEL_REQUIRE_FFMPEG();
  // Four lines of 16 bytes for a picture 10 pixels wide leave 6 bytes of padding in each line.
  uint8_t pixels[4 * 16];
  for (int i = 0; i < 64; ++i) pixels[i] = static_cast<uint8_t>(i);
  FramePtr f = test::newFrame();
  f->format = AV_PIX_FMT_GRAY8;
  f->width = 10;
  f->height = 4;
  f->data[0] = pixels;
  f->linesize[0] = 16;
  VideoFrame frame;
  ASSERT_TRUE(toVideoFrame(frame, av(f.get()), kMicroseconds));
  // The AVFrame gives up the borrowed pixels, and the plane must not depend on it any more.
  f->data[0] = nullptr;
  auto plane = frame.buffer(0);
  ASSERT_TRUE(plane);
  EXPECT_NE(plane->constData(), pixels);
  EXPECT_EQ(plane->stride(), 16u);
  // All 64 bytes are compared, so the padding is copied as well and the stride stays at 16.
  EXPECT_EQ(std::memcmp(plane->constData(), pixels, sizeof pixels), 0);

  // Bottom-up without buffers: copied as it lies, presented flipped.
  f->data[0] = pixels + 3 * 16;
  f->linesize[0] = -16;
  VideoFrame flipped;
  ASSERT_TRUE(toVideoFrame(flipped, av(f.get()), kMicroseconds));
  f->data[0] = nullptr;
  EXPECT_TRUE(flipped.flip());
  ASSERT_TRUE(flipped.buffer(0));
  EXPECT_NE(flipped.buffer(0)->constData(), pixels);
  EXPECT_EQ(std::memcmp(flipped.buffer(0)->constData(), pixels, sizeof pixels), 0);

  EXPECT_FALSE(toVideoFrame(frame, nullptr, kMicroseconds));
  // A null AVFrame is refused before anything is written, so the frame still has the plane from
  // its first conversion.
  EXPECT_EQ(frame.buffer(0), plane);  // unchanged
}

TEST(AVVideoFrame, MapBuildingLogsOnceWithoutBayerOrFullRangeNames) {
  ZEL_REQUIRE_FFMPEG();
  // A fresh process is needed because the map is built once, and an earlier test in this one may
  // already have built and logged it.
  const auto r = zel::test::runTestInChild("AVVideoFrameChild.DISABLED_MapLog", {});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

TEST(AVVideoFrameChild, DISABLED_MapLog) {
  zel::test::LogCapture log;
  VideoFormat f;
  // The first lookup builds the map. The lookup in the other direction must find it ready, so the
  // two calls together log one line.
  toVideoFormat(&f, 0);
  toAVPixelFormat(PixelFormat::rgba);
  const auto lines = log.containing(" ffmpeg sw pixel formats.");
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0].second;
  // Searching backwards from position 0 can only match at the start, so this tests the beginning
  // of the line.
  EXPECT_EQ(line.rfind("supports ", 0), 0u) << line;
  EXPECT_EQ(line.find("bayer"), std::string::npos) << line;
  EXPECT_EQ(line.find("yuvj"), std::string::npos) << line;
}

}  // namespace
}  // namespace ffmpeg

#endif
