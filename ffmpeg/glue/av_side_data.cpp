/*
 * Decodes metadata that FFmpeg attaches to streams and frames into the library's own records.
 * Three small converters each turn one payload (display matrix, mastering display, content light)
 * into a value or record. readStreamSideData walks a stream's list and hands each payload that is
 * long enough to the matching converter, while the frame code calls the same converters for its
 * own side data. readAttachedPicture works apart from them, taking a cover picture out of the
 * stream itself. Nothing is kept between calls.
 */
#include "ffmpeg/glue/av_side_data.h"

#include <cmath>
#include <cstring>

#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/av_packet.h"

namespace ffmpeg {
namespace {

constexpr int kAttachedPicture = 0x400;  // AV_DISPOSITION_ATTACHED_PIC

// An unset rational (0/0) is 0, not NaN.
float ratio(const avrt::AVRational& r) {
  // The quotient is formed in double and narrowed once, so large numerators keep their precision:
  // 34000/50000 gives 0.68.
  return r.den == 0 ? 0.0f : static_cast<float>(static_cast<double>(r.num) / r.den);
}

}  // namespace

// FFmpeg's angle lies in -180..180, and NaN marks a matrix that cannot be inverted, which counts
// as no rotation. Adding 360 before the modulo keeps the result non-negative: -90 gives 270, or 90
// when negated.
int rotationFromDisplayMatrix(const int32_t* matrix, bool negate) {
  double a = avrt::av_display_rotation_get(matrix);
  if (std::isnan(a)) return 0;
  if (negate) a = -a;
  return (static_cast<int>(a) + 360) % 360;
}

void toMasteringMetadata(MasteringMetadata* out, const avrt::AVMasteringDisplayMetadata* in) {
  if (in->has_primaries) {
    out->rx = ratio(in->display_primaries[0][0]);
    out->ry = ratio(in->display_primaries[0][1]);
    out->gx = ratio(in->display_primaries[1][0]);
    out->gy = ratio(in->display_primaries[1][1]);
    out->bx = ratio(in->display_primaries[2][0]);
    out->by = ratio(in->display_primaries[2][1]);
    out->wx = ratio(in->white_point[0]);
    out->wy = ratio(in->white_point[1]);
  }
  if (in->has_luminance) {
    out->maxLuminance = ratio(in->max_luminance);
    out->minLuminance = ratio(in->min_luminance);
  }
}

void toContentLight(ContentLightMetadata* out, const avrt::AVContentLightMetadata* in) {
  out->MaxCLL = in->MaxCLL;
  out->MaxFALL = in->MaxFALL;
}

void readStreamSideData(VideoStreamInfo* info, const avrt::AVPacketSideData* entries, int count) {
  const int release = avrt::version();
  // The release indexes kSizeof on the next line, so one outside the table (negative when no
  // avutil loads) has to stop here.
  if (!entries || count <= 0 || release < abi::kFirstRelease || release > abi::kLastRelease) return;
  const int stride = abi::layout::AVPacketSideData::kSizeof[release - abi::kFirstRelease];
  const int displayMatrix = abi::ev::AV_PKT_DATA_DISPLAYMATRIX.value();
  const int mastering = abi::ev::AV_PKT_DATA_MASTERING_DISPLAY_METADATA.value();
  const int contentLight = abi::ev::AV_PKT_DATA_CONTENT_LIGHT_LEVEL.value();
  const int doviConfig = abi::ev::AV_PKT_DATA_DOVI_CONF.value();
  for (int i = 0; i < count; ++i) {
    // AVPacketSideData is an incomplete type, so entries cannot be indexed; the walk steps in
    // bytes by the element size of the loaded release.
    const auto* entry = reinterpret_cast<const avrt::AVPacketSideData*>(reinterpret_cast<const char*>(entries) +
                                                                        static_cast<ptrdiff_t>(i) * stride);
    const uint8_t* data = AVGET(entry, data);
    const uint64_t size = abi::readSized(entry, abi::layout::AVPacketSideData::size);
    const int type = AVGET(entry, type);
    if (!data) continue;
    // Each payload must be at least as long as what is read from it, 36 bytes for the matrix; a
    // shorter one is skipped. When a type occurs twice, the later entry overwrites what the
    // earlier one set.
    if (type == displayMatrix && size >= 9 * sizeof(int32_t)) {
      info->rotation = rotationFromDisplayMatrix(reinterpret_cast<const int32_t*>(data), true);
    } else if (type == mastering && size >= sizeof(avrt::AVMasteringDisplayMetadata)) {
      toMasteringMetadata(&info->hdr.mastering, reinterpret_cast<const avrt::AVMasteringDisplayMetadata*>(data));
    } else if (type == contentLight && size >= sizeof(avrt::AVContentLightMetadata)) {
      toContentLight(&info->hdr.contentLight, reinterpret_cast<const avrt::AVContentLightMetadata*>(data));
    } else if (type == doviConfig && size >= sizeof(info->dolbyVision)) {
      std::memcpy(&info->dolbyVision, data, sizeof(info->dolbyVision));
    }
  }
}

void readAttachedPicture(VideoStreamInfo* info, const avrt::AVStream* st) {
  if ((AVGET(st, disposition) & kAttachedPicture) == 0) return;
  const void* picture = abi::sizedAddress(st, abi::layout::AVStream::attached_pic);
  if (!picture) return;
  info->attachedPicture = true;
  Packet packet;
  fromAVPacket(packet, static_cast<const avrt::AVPacket*>(picture), 0);
  // The local packet ends with this function; the picture lives on through the buffer handed over
  // here.
  info->picture = packet.buffer;
  if (info->frames <= 0) info->frames = 1;
}

}  // namespace ffmpeg
