// Packet: one unit of compressed media (what a demuxer reads, a decoder consumes, an encoder produces and
// a muxer writes), and the carrier of the in-band markers End, Drain and Flush that the reader and decoder
// engines push through their packet queues.
//
// Threads: a value; each thread works on its own copy. Copies share the payload buffer, so nobody may
// write into a packet's bytes once it has been queued.
// Ownership: the payload buffer is shared by every copy; side data is copied.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "zel/buffer.h"
#include "zel/export.h"
#include "zel/media_types.h"

namespace zel::abi {

class ZEL_API Packet {
public:
  // Marker values of position. A marker packet is a default packet with one of these as its position.
  enum Position : int64_t {
    // End of stream: decoders drain their delayed frames on it.
    End = std::numeric_limits<int64_t>::max(),
    // Seek marker: the decoder keeps its codec state and only drops its queued output.
    Drain = std::numeric_limits<int64_t>::max() - 1,
    // Seek marker: the decoder's codec is flushed.
    Flush = std::numeric_limits<int64_t>::min(),
  };

  Packet() = default;
  // Copies share the buffer and copy the side data.
  Packet(const Packet& other);
  Packet& operator=(const Packet& other);
  // Takes over the buffer and side data; the source keeps its scalar fields.
  Packet(Packet&& other) noexcept;
  Packet& operator=(Packet&& other) noexcept;
  ~Packet();

  static Packet make(Position position);

  bool isEnd() const { return position == End; }
  bool isDrain() const { return position == Drain; }
  bool isFlush() const { return position == Flush; }
  // A buffer with at least one byte is attached.
  bool isValid() const { return buffer && buffer->size() != 0; }
  explicit operator bool() const;  // isValid()

  MediaType type = MediaType::Unknown;
  bool hasKeyFrame = false;
  std::shared_ptr<Buffer> buffer;
  // Seconds; NaN when not known.
  double pts = std::numeric_limits<double>::quiet_NaN();
  // Seconds; negative when not known.
  double duration = -1.0;
  // Seconds; NaN when not known.
  double dts = std::numeric_limits<double>::quiet_NaN();
  // Byte position in the source (-1 when not known), or a Position marker.
  int64_t position = -1;
  // Index of the stream in the demuxer's MediaInfo.
  int32_t streamIndex = -1;
  // Side data by FFmpeg packet side-data type number: the raw payload of each.
  std::map<int32_t, std::vector<uint8_t>> sideData;
};

}  // namespace zel::abi
