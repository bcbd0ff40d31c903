// Buffers, packets and side data against the real FFmpeg 5.1.
#if __has_include(<libavcodec/avcodec.h>)

#include <cmath>
#include <cstring>

#include "ffmpeg/glue/av_buffer.h"
#include "ffmpeg/glue/av_glue.h"
#include "ffmpeg/glue/av_packet.h"
#include "ffmpeg/glue/av_side_data.h"
#include "support/log_capture.h"
#include "tests/ffmpeg/real_ffmpeg.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace ffmpeg {
namespace {

using test::av;
using test::ff;
using zel::abi::Packet;

// A NaN time in a Packet means unset. toAVPacket turns it into AV_NOPTS_VALUE for pts and dts and
// into 0 for the duration, and fromAVPacket gives NaN back when both timestamps are missing.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// av_buffer_unref takes the address of a pointer and nulls it, so a local copy is handed over.
// Only this one reference is dropped; the bytes live on while another reference exists.
struct RefDeleter {
  void operator()(::AVBufferRef* r) const {
    auto* p = av(r);
    avrt::av_buffer_unref(&p);
  }
};
using RefPtr = std::unique_ptr<::AVBufferRef, RefDeleter>;
// The result is null when the allocation fails. The bytes are not initialised, so tests on such a
// buffer compare addresses and not contents.
RefPtr newRef(size_t size) { return RefPtr(ff(avrt::av_buffer_alloc(size))); }

TEST(AVBuffers, RefBuffersShareAndCopyOnWrite) {
  ZEL_REQUIRE_FFMPEG();
  RefPtr ref = newRef(256);
  ASSERT_TRUE(ref);
  // Size 0 means everything after the offset, here 256 - 16 = 240 bytes, while a given size such
  // as the 100 below is taken as it is.
  EXPECT_EQ(makeBuffer(av(ref.get()), 16, 0)->size(), 240u);
  EXPECT_EQ(makeBuffer(av(ref.get()), 16, 100)->size(), 100u);
  EXPECT_FALSE(makeBuffer(nullptr, 0, 0));
  EXPECT_FALSE(makeBuffer2D(nullptr, 16, 0, 0));

  auto b = makeBuffer2D(av(ref.get()), 32, 64, 128);
  EXPECT_EQ(b->constData(), ref->data + 64);  // shared, not copied
  EXPECT_EQ(b->stride(), 32u);
  EXPECT_EQ(b->size(), 128u);
  // The caller's ref still shares the bytes: writing gives the buffer a private copy.
  uint8_t* writable = b->data();
  // Asking for data() is what triggers the copy: ref and b hold the same bytes, so neither may
  // write in place. From then on constData() must return the copy as well, or readers of b would
  // miss the writes.
  ASSERT_NE(writable, nullptr);
  EXPECT_NE(writable, ref->data + 64);
  EXPECT_EQ(b->constData(), writable);
  // Alone with its reference, the buffer is written in place.
  RefPtr solo = newRef(64);
  // The address is kept because solo is gone by the time of the comparison. makeBuffer takes a
  // reference of its own, so after the reset it is the single owner and data() has no need to
  // copy.
  const uint8_t* bytes = solo->data;
  auto only = makeBuffer(av(solo.get()), 0, 0);
  solo.reset();
  EXPECT_EQ(only->data(), bytes);
}

TEST(AVBuffers, LentBufferKeepsTheBufferUntilFFmpegLetsGo) {
  ZEL_REQUIRE_FFMPEG();
  auto buffer = std::make_shared<zel::MemBuffer>(100);
  // The weak pointer shows when the last owner lets go without being an owner itself.
  std::weak_ptr<zel::Buffer> watch = buffer;
  auto* ref = ff(lendBuffer(buffer));
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->data, buffer->constData());
  EXPECT_EQ(ref->size, 100u);
  // This is the single reference, which FFmpeg would normally call writable. The lent buffer is
  // marked read-only instead, so FFmpeg code that wants to write has to make its own copy first
  // and cannot change the lender's bytes.
  EXPECT_EQ(avrt::av_buffer_is_writable(av(ref)), 0);
  buffer.reset();
  EXPECT_FALSE(watch.expired());
  // Dropping the last reference must release the shared pointer held inside it. The unref clears p
  // only, so ref dangles afterwards and must not be used again.
  auto* p = av(ref);
  avrt::av_buffer_unref(&p);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(lendBuffer(nullptr), nullptr);
}

TEST(AVPackets, ToAVPacketTimesFlagsAndPayload) {
  ZEL_REQUIRE_FFMPEG();
  const struct {
    double pts, dts, duration;
    bool key;
    int64_t avPts, avDts, avDuration;
  } cases[] = {
      {1.5, kNaN, 0.04, true, 1500000, AV_NOPTS_VALUE, 40000},
      {kNaN, 2.0, kNaN, false, AV_NOPTS_VALUE, 2000000, 0},
      {0.25, 0.2, -1.0, false, 250000, 200000, 0},  // the unset duration is no duration
      // Times that do not fit in int64 microseconds are no times; the largest that fit stay.
      {1e17, -1e17, 1e17, true, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0},
      {kInf, -kInf, kInf, false, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0},
      {9.2e12, -9.2e12, 9.2e12, false, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0},
      {9.1e12, -9.1e12, 9.1e12, false, 9100000000000000000, -9100000000000000000, 9100000000000000000},
      {-1e-7, 1e-7, 1e-7, false, 0, 0, 0},
  };
  // Seconds become microseconds: 1.5 gives 1500000 and a duration of 0.04 gives 40000. In the last
  // row 1e-7 s is a tenth of a microsecond and becomes 0, which is still a time and not
  // AV_NOPTS_VALUE.
  for (const auto& c : cases) {
    Packet packet;
    packet.buffer = std::make_shared<zel::MemBuffer>(10);
    packet.pts = c.pts;
    packet.dts = c.dts;
    packet.duration = c.duration;
    packet.hasKeyFrame = c.key;
    packet.position = 77;
    packet.streamIndex = 3;
    packet.sideData[5] = {1, 2, 3};
    auto out = test::newPacket();
    toAVPacket(packet, av(out.get()));
    EXPECT_EQ(out->pts, c.avPts);
    EXPECT_EQ(out->dts, c.avDts);
    EXPECT_EQ(out->duration, c.avDuration);
    EXPECT_EQ(out->flags, c.key ? AV_PKT_FLAG_KEY : 0);
    EXPECT_EQ(out->pos, 77);
    EXPECT_EQ(out->stream_index, 3);
    EXPECT_EQ(out->data, packet.buffer->constData());
    EXPECT_EQ(out->size, 10);
    ASSERT_NE(out->buf, nullptr);
    EXPECT_EQ(packet.buffer.use_count(), 2);  // the AVPacket holds the payload
    // The entry put into packet.sideData above is not carried over to the AVPacket.
    EXPECT_EQ(out->side_data_elems, 0);
    // The unref comes before out goes out of scope so that the count can be checked: giving up the
    // AVPacket's reference must leave packet.buffer as the only owner.
    avrt::av_packet_unref(av(out.get()));
    EXPECT_EQ(packet.buffer.use_count(), 1);
  }
  // Without payload nothing but data and size is written.
  Packet empty;
  empty.pts = 1;
  auto out = test::newPacket();
  toAVPacket(empty, av(out.get()));
  EXPECT_EQ(out->data, nullptr);
  EXPECT_EQ(out->size, 0);
  // This is the default of a fresh packet, which shows that the pts of 1 was not written.
  EXPECT_EQ(out->pts, AV_NOPTS_VALUE);
}

TEST(AVPackets, FromAVPacketTimes) {
  ZEL_REQUIRE_FFMPEG();
  const struct {
    int64_t pts, dts, duration;
    double timeBase;
    double expectPts, expectDts, expectDuration;
  } cases[] = {
      {AV_NOPTS_VALUE, 90000, 3000, 1.0 / 90000, 1.0, 1.0, 3000.0 / 90000},
      {AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0, 1.0 / 90000, kNaN, kNaN, 0},
      {500, AV_NOPTS_VALUE, -5, 0.001, 0.5, 0.5, 0},
      {500, 400, 20, 0.001, 0.5, 0.4, 0.02},
  };
  // A missing timestamp is filled from the other one: in the first row dts 90000 / 90000 gives 1.0
  // for both, in the third pts 500 * 0.001 gives 0.5 for both. With neither given both are NaN,
  // and a negative duration becomes 0.
  for (const auto& c : cases) {
    auto in = test::newPacket();
    in->pts = c.pts;
    in->dts = c.dts;
    in->duration = c.duration;
    Packet packet;
    fromAVPacket(packet, av(in.get()), c.timeBase);
    // NaN does not equal itself, so two NaNs are matched explicitly. A NaN against a number still
    // fails, because the comparison with the tolerance is then false. The tolerance absorbs
    // rounding in products such as 400 * 0.001.
    const auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::fabs(a - b) < 1e-9; };
    EXPECT_TRUE(same(packet.pts, c.expectPts)) << packet.pts << " vs " << c.expectPts;
    EXPECT_TRUE(same(packet.dts, c.expectDts)) << packet.dts << " vs " << c.expectDts;
    EXPECT_TRUE(same(packet.duration, c.expectDuration)) << packet.duration;
  }
  // Time base 0 leaves the times alone.
  auto in = test::newPacket();
  in->pts = 1000;
  Packet packet;
  // The 7 is there to be kept: multiplying 1000 by the time base would have overwritten it with 0.
  packet.pts = 7;
  fromAVPacket(packet, av(in.get()), 0);
  EXPECT_EQ(packet.pts, 7);
}

TEST(AVPackets, FromAVPacketSharesOrCopiesThePayloadAndCopiesSideData) {
  ZEL_REQUIRE_FFMPEG();
  auto in = test::newPacket();
  RefPtr ref = newRef(100);
  // The packet gets its own reference, so ref stays valid for the address checks whatever happens
  // to the packet.
  in->buf = ff(avrt::av_buffer_ref(av(ref.get())));
  // Payload start and length both differ from the buffer's, so the result has to begin 8 bytes in
  // and hold 50 bytes, not the remaining 92.
  in->data = ref->data + 8;
  in->size = 50;
  in->flags = AV_PKT_FLAG_KEY;
  in->stream_index = 2;
  in->pos = 1234;
  uint8_t extradata[3] = {'a', 'b', 'c'};
  ::AVPacketSideData entry{extradata, 3, AV_PKT_DATA_NEW_EXTRADATA};
  in->side_data = &entry;
  in->side_data_elems = 1;
  Packet shared;
  fromAVPacket(shared, av(in.get()), 0);
  // The entry and its bytes are on the stack, while FFmpeg frees side data together with its
  // packet. They must be detached before the packet is destroyed, and the checks below then read
  // the copy in shared.
  in->side_data = nullptr;
  in->side_data_elems = 0;
  EXPECT_EQ(shared.buffer->constData(), ref->data + 8);
  EXPECT_EQ(shared.buffer->size(), 50u);
  EXPECT_TRUE(shared.hasKeyFrame);
  EXPECT_EQ(shared.streamIndex, 2);
  EXPECT_EQ(shared.position, 1234);
  ASSERT_EQ(shared.sideData.count(AV_PKT_DATA_NEW_EXTRADATA), 1u);
  EXPECT_EQ(shared.sideData[AV_PKT_DATA_NEW_EXTRADATA], (std::vector<uint8_t>{'a', 'b', 'c'}));

  // Without a buffer reference the payload is copied with FFmpeg's zero tail.
  uint8_t payload[5] = {9, 8, 7, 6, 5};
  auto bare = test::newPacket();
  bare->data = payload;
  bare->size = 5;
  Packet copied;
  fromAVPacket(copied, av(bare.get()), 0);
  ASSERT_TRUE(copied.buffer);
  EXPECT_NE(copied.buffer->constData(), payload);
  EXPECT_EQ(std::memcmp(copied.buffer->constData(), payload, 5), 0);
  // This reads past the 5 bytes of payload on purpose: 64 zero bytes must follow it, because
  // FFmpeg's bitstream readers may read beyond the end of their input.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(copied.buffer->constData()[5 + i], 0);
  // A payload outside the packet's buffer is copied too, never read at a wrong offset.
  bare->buf = ff(avrt::av_buffer_ref(av(ref.get())));
  Packet outside;
  fromAVPacket(outside, av(bare.get()), 0);
  ASSERT_TRUE(outside.buffer);
  EXPECT_NE(outside.buffer->constData(), payload);
  EXPECT_EQ(std::memcmp(outside.buffer->constData(), payload, 5), 0);
  // The payload is stack memory that the packet does not own, so the pointer is cleared. The
  // reference in buf stays and is released with the packet.
  bare->data = nullptr;
  bare->size = 0;
}

TEST(AVPackets, SideDataOfOneTypeTwiceKeepsTheLaterAndHdr10PlusIsLogged) {
  ZEL_REQUIRE_FFMPEG();
  uint8_t first[2] = {1, 1}, second[3] = {2, 2, 2}, hdr[1] = {4};
  ::AVPacketSideData entries[3] = {{first, 2, AV_PKT_DATA_STRINGS_METADATA},
                                   {second, 3, AV_PKT_DATA_STRINGS_METADATA},
                                   {hdr, 1, AV_PKT_DATA_DYNAMIC_HDR10_PLUS}};
  auto in = test::newPacket();
  in->side_data = entries;
  in->side_data_elems = 3;
  zel::test::LogCapture log;
  Packet packet;
  copyPacketSideData(packet, av(in.get()));
  // The entries are stack arrays and must not be freed along with the packet.
  in->side_data = nullptr;
  in->side_data_elems = 0;
  // Three entries of two types leave two records. The HDR10+ entry is therefore stored like the
  // others, besides being logged.
  EXPECT_EQ(packet.sideData.size(), 2u);
  EXPECT_EQ(packet.sideData[AV_PKT_DATA_STRINGS_METADATA], (std::vector<uint8_t>{2, 2, 2}));
  EXPECT_EQ(log.containing("AV_PKT_DATA_DYNAMIC_HDR10_PLUS").size(), 1u);
}

TEST(AVSideData, StreamSideDataFillsRotationHdrAndDolbyVision) {
  ZEL_REQUIRE_FFMPEG();
  int32_t matrix[9];
  avrt::av_display_rotation_set(matrix, -90);  // the setter turns clockwise: 90 counter-clockwise
  ::AVMasteringDisplayMetadata mastering{};
  mastering.display_primaries[0][0] = {34000, 50000};
  mastering.display_primaries[2][1] = {3000, 50000};
  mastering.white_point[0] = {15635, 50000};
  mastering.max_luminance = {10000000, 10000};
  mastering.min_luminance = {50, 10000};
  mastering.has_primaries = 1;
  mastering.has_luminance = 1;
  ::AVContentLightMetadata light{1000, 400};
  uint8_t dovi[24] = {1, 0, 8, 6, 1, 0, 1, 4};
  ::AVPacketSideData entries[] = {
      {reinterpret_cast<uint8_t*>(matrix), sizeof matrix, AV_PKT_DATA_DISPLAYMATRIX},
      {reinterpret_cast<uint8_t*>(&mastering), sizeof mastering, AV_PKT_DATA_MASTERING_DISPLAY_METADATA},
      {reinterpret_cast<uint8_t*>(&light), sizeof light, AV_PKT_DATA_CONTENT_LIGHT_LEVEL},
      {dovi, sizeof dovi, AV_PKT_DATA_DOVI_CONF},
  };
  zel::abi::VideoStreamInfo info;
  // The casts convert nothing; they rely on the avrt structs having the same layout as FFmpeg's
  // own.
  readStreamSideData(&info, reinterpret_cast<const avrt::AVPacketSideData*>(entries), 4);
  // The stream's rotation counts clockwise, so 90 degrees counter-clockwise is 360 - 90 = 270.
  EXPECT_EQ(info.rotation, 270);
  // Rationals are divided out: 34000 / 50000 is 0.68, and the minimum luminance 50 / 10000 is
  // 0.005.
  EXPECT_FLOAT_EQ(info.hdr.mastering.rx, 0.68f);
  EXPECT_FLOAT_EQ(info.hdr.mastering.by, 0.06f);
  EXPECT_FLOAT_EQ(info.hdr.mastering.wx, 0.3127f);
  EXPECT_FLOAT_EQ(info.hdr.mastering.maxLuminance, 1000.0f);
  EXPECT_FLOAT_EQ(info.hdr.mastering.minLuminance, 0.005f);
  EXPECT_EQ(info.hdr.contentLight.MaxCLL, 1000u);
  EXPECT_EQ(info.hdr.contentLight.MaxFALL, 400u);
  EXPECT_EQ(info.dolbyVision.profile, 8);
  EXPECT_EQ(info.dolbyVision.blCompatibilityId, 4);

  // Flags that are clear leave their fields alone; a matrix without rotation gives 0.
  mastering.has_primaries = 0;
  mastering.max_luminance = {400, 1};
  zel::abi::MasteringMetadata m;
  // The struct still holds 34000 / 50000 for this field, so the 0.5 survives only if has_primaries
  // is respected. has_luminance is still set, and the new maximum of 400 / 1 is taken.
  m.rx = 0.5f;
  toMasteringMetadata(&m, reinterpret_cast<const avrt::AVMasteringDisplayMetadata*>(&mastering));
  EXPECT_FLOAT_EQ(m.rx, 0.5f);
  EXPECT_FLOAT_EQ(m.maxLuminance, 400.0f);
  avrt::av_display_rotation_set(matrix, 0);
  EXPECT_EQ(rotationFromDisplayMatrix(matrix, true), 0);
}

TEST(AVSideData, AttachedPictureSharesThePacketOfTheStream) {
  ZEL_REQUIRE_FFMPEG();
  auto* ctx = reinterpret_cast<::AVFormatContext*>(avrt::avformat_alloc_context());
  ASSERT_NE(ctx, nullptr);
  auto* st = reinterpret_cast<::AVStream*>(avrt::avformat_new_stream(reinterpret_cast<avrt::AVFormatContext*>(ctx), nullptr));
  ASSERT_NE(st, nullptr);
  zel::abi::VideoStreamInfo info;
  readAttachedPicture(&info, reinterpret_cast<const avrt::AVStream*>(st));
  // Without the disposition flag the stream counts as an ordinary one and info is not marked.
  EXPECT_FALSE(info.attachedPicture);

  st->disposition = AV_DISPOSITION_ATTACHED_PIC;
  st->attached_pic.buf = ff(avrt::av_buffer_alloc(40));
  st->attached_pic.data = st->attached_pic.buf->data;
  st->attached_pic.size = 40;
  readAttachedPicture(&info, reinterpret_cast<const avrt::AVStream*>(st));
  EXPECT_TRUE(info.attachedPicture);
  ASSERT_TRUE(info.picture);
  EXPECT_EQ(info.picture->constData(), st->attached_pic.data);
  EXPECT_EQ(info.picture->size(), 40u);
  // A stream that is an attached picture counts as a single frame.
  EXPECT_EQ(info.frames, 1);
  // This frees the stream and its attached_pic too, so st must not be used below. The picture
  // outlives them because it holds its own reference to the buffer.
  avrt::avformat_free_context(reinterpret_cast<avrt::AVFormatContext*>(ctx));
  EXPECT_EQ(info.picture->size(), 40u);  // still held
}

TEST(AVGlue, StartTimeRule) {
  const struct {
    int64_t start, duration;
    bool ok;
    int64_t after;
  } cases[] = {{0, 0, true, 0}, {-500, 1000, true, -500}, {-500, 400, false, 0}, {-1, 0, false, 0}};
  // A negative start is accepted when the duration reaches beyond zero: -500 + 1000 is 500 and the
  // start stays. -500 + 400 is -100, so the start is refused, set to 0 and logged. The capture is
  // made anew for each case so that it counts only that case's lines.
  for (const auto& c : cases) {
    zel::test::LogCapture log;
    int64_t start = c.start;
    EXPECT_EQ(checkStartTime(&start, c.duration), c.ok) << c.start;
    EXPECT_EQ(start, c.after);
    EXPECT_EQ(log.containing("incorrect start_time: ").size(), c.ok ? 0u : 1u);
  }
}

TEST(AVGlue, ExtradataIsPaddedAndEmptyInputKeepsTheOld) {
  ZEL_REQUIRE_FFMPEG();
  uint8_t* data = nullptr;
  int size = 0;
  const uint8_t src[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  setExtradata(&data, &size, src, 10);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 10);
  EXPECT_EQ(std::memcmp(data, src, 10), 0);
  // 64 zero bytes of padding follow the 10 bytes of data, hence the end at 74. They are not
  // counted in size.
  for (int i = 10; i < 74; ++i) EXPECT_EQ(data[i], 0);
  uint8_t* before = data;
  setExtradata(&data, &size, src, 0);
  EXPECT_EQ(data, before);
  EXPECT_EQ(size, 10);
  // The block belongs to the caller and comes from FFmpeg's allocator, so it is released with
  // av_freep, which also nulls data.
  avrt::av_freep(&data);
}

TEST(AVGlue, ColourFieldsAndEncoderNames) {
  zel::abi::ColorSpace cs;
  toColorSpace(&cs, 9, 16, 9, 2);
  int out = 0;
  // The primaries are returned and also written through the pointer, and both must agree. The four
  // numbers passed to toColorSpace come back unchanged from their getters.
  EXPECT_EQ(colorPrimaries(cs, &out), 9);
  EXPECT_EQ(out, 9);
  EXPECT_EQ(colorTransfer(cs), 16);
  EXPECT_EQ(colorMatrix(cs), 9);
  EXPECT_EQ(colorRange(cs), 2);
  ZEL_REQUIRE_FFMPEG();
  const auto audio = encoderCodecNames(AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(audio.count("aac"), 1u);
  // The names are filtered by media type, so a video codec must not turn up among the audio ones.
  EXPECT_EQ(audio.count("h264"), 0u);
  EXPECT_EQ(encoderCodecNames(AVMEDIA_TYPE_VIDEO).count("mpeg4"), 1u);
}

}  // namespace
}  // namespace ffmpeg

#endif
