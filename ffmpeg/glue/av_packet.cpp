/*
 * Converts packets between the library and FFmpeg, sharing payload memory where possible.
 * toAVPacket lends the library's buffer to FFmpeg and turns seconds into microseconds;
 * fromAVPacket goes the other way, using the caller's time base and falling back to copyPayload
 * when the data cannot be shared. Side data is always copied. toAVPacket leaves it out, so a
 * caller that needs it also calls addPacketSideData, whereas fromAVPacket brings it along.
 */
#include "ffmpeg/glue/av_packet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>

#include "core/log.h"
#include "core/time_units.h"
#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/av_buffer.h"

namespace ffmpeg {
namespace {

constexpr int kKeyFlag = 1;         // AV_PKT_FLAG_KEY
constexpr int kPaddingBytes = 64;   // FFmpeg's readers may touch this much past a payload

// Times that do not fit in int64 µs are no times for FFmpeg (a saturated one would be taken as real).
int64_t toMicroseconds(double seconds) {
  const int64_t us = zel::secondsToUs(seconds, avrt::AV_NOPTS_VALUE);
  return zel::saturated(us) ? avrt::AV_NOPTS_VALUE : us;
}

std::shared_ptr<Buffer> copyPayload(const uint8_t* data, int size) {
  if (size <= 0) return {};
  // The size is widened before the padding is added, since an int near its maximum would overflow.
  auto block = zel::AlignedBytes::create(static_cast<int64_t>(size) + kPaddingBytes, 0);
  if (!block) return {};
  if (data) std::memcpy(block.data(), data, static_cast<size_t>(size));
  // The buffer reports only the payload size, which keeps the padding out of sight of its users.
  return std::make_shared<zel::MemBuffer>(block, 0, static_cast<uint64_t>(size));
}

}  // namespace

void toAVPacket(const Packet& packet, avrt::AVPacket* out) {
  // FFmpeg decoders take null data with size 0 as the request to drain. Only these two members are
  // written, so the others keep what they held.
  if (!packet.buffer || packet.buffer->size() == 0) {
    AVGET(out, data) = nullptr;
    AVGET(out, size) = 0;
    return;
  }
  AVGET(out, stream_index) = packet.streamIndex;
  AVGET(out, data) = const_cast<uint8_t*>(packet.buffer->constData());
  AVGET(out, size) = static_cast<int>(packet.buffer->size());
  // This reference keeps the memory behind the data pointer alive for as long as FFmpeg holds the
  // packet.
  AVGET(out, buf) = lendBuffer(packet.buffer);
  AVGET(out, pts) = toMicroseconds(packet.pts);
  AVGET(out, dts) = toMicroseconds(packet.dts);
  // The packet default (-1 s, "not known") is no duration for FFmpeg: a negative one would be taken as real.
  AVGET(out, duration) =
      std::isnan(packet.duration) || packet.duration < 0 ? 0 : std::max<int64_t>(toMicroseconds(packet.duration), 0);
  AVGET(out, pos) = packet.position;
  AVGET(out, flags) = packet.hasKeyFrame ? kKeyFlag : 0;
}

// One failed entry does not stop the rest from being added.
bool addPacketSideData(const Packet& packet, avrt::AVPacket* out) {
  bool ok = true;
  for (const auto& [type, bytes] : packet.sideData) {
    uint8_t* data = avrt::av_packet_new_side_data(out, type, bytes.size());
    if (!data) {
      std::clog << zel::abi::LogLevel::Warning << "packet side data " << type << " (" << bytes.size()
                << " bytes) could not be added" << std::endl;
      ok = false;
      continue;
    }
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  }
  return ok;
}

// Entries are merged into packet.sideData: types that the FFmpeg packet lacks stay as they were,
// so a reused packet keeps its older ones.
void copyPacketSideData(Packet& packet, const avrt::AVPacket* in) {
  const auto* entries = reinterpret_cast<const char*>(static_cast<avrt::AVPacketSideData*>(AVGET(in, side_data)));
  const int count = AVGET(in, side_data_elems);
  if (!entries || count <= 0) return;
  const int release = avrt::version();
  if (release < abi::kFirstRelease || release > abi::kLastRelease) return;
  // The element size depends on the loaded release, so the array is stepped in bytes by the
  // table's stride rather than by pointer arithmetic on the type.
  const int stride = abi::layout::AVPacketSideData::kSizeof[release - abi::kFirstRelease];
  const int hdr10Plus = abi::ev::AV_PKT_DATA_DYNAMIC_HDR10_PLUS.value();
  for (int i = 0; i < count; ++i) {
    const auto* entry = reinterpret_cast<const avrt::AVPacketSideData*>(entries + static_cast<ptrdiff_t>(i) * stride);
    const uint8_t* data = AVGET(entry, data);
    const size_t size = static_cast<size_t>(abi::readSized(entry, abi::layout::AVPacketSideData::size));
    const int type = AVGET(entry, type);
    // Indexing creates the entry, so a type without bytes is still recorded, as an empty one.
    auto& bytes = packet.sideData[type];
    if (data && size > 0)
      bytes.assign(data, data + size);
    else
      bytes.clear();
    if (type == hdr10Plus) std::clog << zel::abi::LogLevel::Debug << "AV_PKT_DATA_DYNAMIC_HDR10_PLUS" << std::endl;
  }
}

void fromAVPacket(Packet& packet, const avrt::AVPacket* in, double timeBase) {
  avrt::AVBufferRef* buf = AVGET(in, buf);
  const uint8_t* data = AVGET(in, data);
  const int size = AVGET(in, size);
  // Shared when the payload lies inside the packet's buffer, else copied.
  packet.buffer = buf ? makeBufferAt(buf, data, size) : nullptr;
  if (!packet.buffer) packet.buffer = copyPayload(data, size);
  packet.streamIndex = AVGET(in, stream_index);
  packet.position = AVGET(in, pos);
  packet.hasKeyFrame = (AVGET(in, flags) & kKeyFlag) != 0;
  copyPacketSideData(packet, in);
  // Payload, flags and side data are already filled at this point; only the times are left alone.
  if (timeBase <= 0) return;
  const int64_t pts = AVGET(in, pts);
  const int64_t dts = AVGET(in, dts);
  // Whichever of pts and dts is missing is taken from the other. With timeBase 1/90000, a pts of
  // 90000 and no dts make both 1.0 s.
  if (pts != avrt::AV_NOPTS_VALUE) {
    packet.pts = static_cast<double>(pts) * timeBase;
    packet.dts = dts != avrt::AV_NOPTS_VALUE ? static_cast<double>(dts) * timeBase : packet.pts;
  } else if (dts != avrt::AV_NOPTS_VALUE) {
    packet.pts = packet.dts = static_cast<double>(dts) * timeBase;
  } else {
    // With neither time known, pts keeps the value the packet already had and dts follows it.
    packet.dts = packet.pts;
  }
  const int64_t duration = AVGET(in, duration);
  // An unset or negative duration becomes 0, replacing the packet's previous value.
  packet.duration = duration > 0 ? static_cast<double>(duration) * timeBase : 0;
}

}  // namespace ffmpeg
