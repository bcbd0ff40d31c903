/*
 * Two parsers that read metadata out of packets and hand back the packet's own buffer whatever
 * they find. Av1ObuParser steps from OBU to OBU, passes metadata units to metadata(), and reports
 * captions or Dolby Vision data as events stamped with the packet's pts. ProResRawParser checks a
 * big-endian frame header field by field and sends one raw metadata event only when all the checks
 * have passed.
 */
#include "codec/av1_obu_parser.h"

#include <cmath>
#include <cstring>
#include <iostream>

#include "codec/sei_parser.h"
#include "core/format_string.h"
#include "core/mem_buffer.h"
#include "zel/log.h"
#include "zel/video_decoder.h"

namespace zel {
namespace {

using abi::LogLevel;
using abi::VideoDecoder;

constexpr int kObuMetadata = 5;
constexpr uint64_t kMetadataItutT35 = 4;

void warn(const char* text) { std::clog << LogLevel::Warning << text << std::endl; }

enum class Leb128 { Ok, Truncated, TooLarge };

// leb128 of up to 8 bytes; the value must fit 32 bits.
Leb128 readLeb128(const uint8_t* data, size_t size, size_t* at, uint64_t* value) {
  uint64_t v = 0;
  // Each byte adds seven bits, lowest group first: E5 8E 26 gives 101 + (14 << 7) + (38 << 14) =
  // 624485. A clear top bit ends the number, and the eighth byte ends it whatever its top bit
  // says. *at moves past the bytes read even when the result is an error.
  for (int i = 0; i < 8; ++i) {
    if (*at >= size) return Leb128::Truncated;
    const uint8_t b = data[(*at)++];
    v |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) break;
  }
  *value = v;
  return v <= 0xFFFFFFFFu ? Leb128::Ok : Leb128::TooLarge;
}

uint32_t bigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

float bigEndianFloat(const uint8_t* p) {
  const uint32_t raw = bigEndian32(p);
  float f;
  std::memcpy(&f, &raw, sizeof f);
  return f;
}

}  // namespace

std::shared_ptr<abi::Buffer> Av1ObuParser::parsePacket(const abi::Packet& packet, uint16_t options, uint8_t) {
  std::shared_ptr<abi::Buffer> result = packet.buffer;
  if (!(options & (VideoDecoder::Captions | VideoDecoder::DolbyVision))) return result;
  if (result && result->constData()) walk(result->constData(), result->size(), packet.pts, options);
  return result;
}

int Av1ObuParser::walk(const uint8_t* data, size_t size, double time, uint16_t options) {
  size_t at = 0;
  int count = 0;
  while (at < size) {
    const uint8_t header = data[at];
    const bool extension = (header & 0x04) != 0;
    const bool hasSize = (header & 0x02) != 0;
    const int type = (header >> 3) & 0x0F;
    // Rejects a set forbidden or reserved bit, and an extension byte that is absent or has
    // reserved bits set. The bounds test comes before data[at + 1] is read. As an example, header
    // 0x2A passes with type 5, a size field and no extension.
    if ((header & 0x80) || (header & 0x01) || (extension && (at + 1 >= size || (data[at + 1] & 0x07)))) {
      warn("failed to parse obu header");
      // The extra one keeps a failure on the very first OBU (-1) apart from an empty input (0); a
      // failure after two good units gives -3.
      return -count - 1;
    }
    size_t headerBytes = extension ? 2 : 1;
    uint64_t obuSize = 0;
    if (hasSize) {
      size_t p = at + headerBytes;
      const Leb128 read = readLeb128(data, size, &p, &obuSize);
      if (read != Leb128::Ok) {
        warn(read == Leb128::Truncated ? "invalid obu, no enough data" : "invalid obu size");
        return -count - 1;
      }
      headerBytes = p - at;
    } else {
      // A unit without a size field takes the rest of the packet. The subtraction cannot wrap,
      // since the header check has shown that both header bytes are present when there is an
      // extension.
      obuSize = size - at - headerBytes;
    }
    // Compares with what is left instead of adding to at, so a huge declared size cannot overflow.
    // Past this point at grows by at least the header byte, which guarantees that the loop ends.
    if (obuSize > size - at - headerBytes) {
      warn("invalid obu size");
      return -count - 1;
    }
    if (type == kObuMetadata) metadata(data + at + headerBytes, static_cast<size_t>(obuSize), time, options);
    ++count;
    at += headerBytes + static_cast<size_t>(obuSize);
  }
  return count;
}

void Av1ObuParser::metadata(const uint8_t* data, size_t size, double time, uint16_t options) {
  size_t at = 0;
  uint64_t type = 0;
  if (readLeb128(data, size, &at, &type) != Leb128::Ok) {
    warn("invalid obu metadata");
    return;
  }
  if (type != kMetadataItutT35) return;
  std::vector<uint8_t> buffer;
  buffer.reserve(64);
  const int result = parseT35(data + at, size - at, buffer);
  if (result == kT35Captions) {
    captionBytes_ = std::move(buffer);
    if ((options & VideoDecoder::Captions) && !captionBytes_.empty())
      events().captions(time, MemBuffer::create(static_cast<int64_t>(captionBytes_.size()), captionBytes_.data()));
    captionBytes_.clear();
  } else if (result == kT35DolbyVision && (options & VideoDecoder::DolbyVision) && !buffer.empty()) {
    auto hdr = std::make_shared<abi::HDRDynamicMetadata>();
    // rpu_ persists between packets, so units must be parsed in the order they arrive. When
    // parsing fails no event is sent.
    if (!parseDoviRpu(rpu_, buffer.data(), buffer.size(), 10, hdr->dovi)) return;
    hdr->type = 1;
    events().hdrMetadata(time, std::move(hdr));
  }
}

std::shared_ptr<abi::Buffer> ProResRawParser::parsePacket(const abi::Packet& packet, uint16_t options, uint8_t) {
  std::shared_ptr<abi::Buffer> result = packet.buffer;
  if (!(options & VideoDecoder::Raw) || !result || !result->constData()) return result;
  const uint8_t* p = result->constData();
  const size_t size = result->size();
  if (size <= 9) return result;
  // Logs and still returns the untouched packet: a bad header costs the metadata, not the picture
  // data.
  const auto fail = [&](const std::string& text) {
    std::clog << LogLevel::Warning << text << std::endl;
    return result;
  };
  if (bigEndian32(p) != size) return fail(formatString("prores raw: pkt_size mismatch: %llu", static_cast<unsigned long long>(size)));
  if (bigEndian32(p + 4) != 0x70727266) return fail("prores raw: frame tag mismatch");
  const size_t headerSize = (size_t{p[8]} << 8) | p[9];
  // The length counts from offset 8, and size - 8 cannot wrap because size is above 9 here.
  // Passing means a header of at least 62 bytes and so a packet of at least 70, which makes p[11]
  // readable below.
  if (headerSize <= 61 || headerSize > size - 8) return fail("prores raw: header length mismatch");
  if (size < 12 || p[11] > 1) return fail(formatString("prores raw: unsupported version %u", unsigned{p[11]}));
  // The fields read run to offset 76; the header must hold at least 62 bytes after offset 12.
  if (headerSize + 8 < 12 + 62 || size < 76) return fail("prores raw: header bytes left is not enough");
  const unsigned width = (unsigned{p[16]} << 8) | p[17];
  const unsigned height = (unsigned{p[18]} << 8) | p[19];
  if ((width & 1) || (height & 1)) return fail("prores raw width and height must be even");
  auto raw = std::make_shared<abi::RawMetadata>();
  raw->present = 1;
  raw->blackLevel = 256.0f / 65535.0f;
  const unsigned level = (unsigned{p[26]} << 8) | p[27];
  raw->whiteLevel = static_cast<float>((level + 256) % 65536) / 65535.0f;
  raw->redGain = bigEndianFloat(p + 28);
  raw->blueGain = bigEndianFloat(p + 32);
  // Nine consecutive floats fill offsets 36 to 71, and scale follows at 72 to 75, the last bytes
  // covered by the size test of 76.
  for (int i = 0; i < 9; ++i) raw->colorMatrix[i] = bigEndianFloat(p + 36 + 4 * i);
  raw->scale = bigEndianFloat(p + 72);
  // A value that is no number would reach the colour pipeline as one: the header is refused whole.
  bool finite = std::isfinite(raw->redGain) && std::isfinite(raw->blueGain) && std::isfinite(raw->scale);
  for (const float v : raw->colorMatrix) finite = finite && std::isfinite(v);
  if (!finite) return fail("prores raw: header holds a value that is not a finite number");
  events().rawMetadata(packet.pts, std::move(raw));
  return result;
}

}  // namespace zel
