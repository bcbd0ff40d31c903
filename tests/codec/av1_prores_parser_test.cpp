// The AV1 OBU walk with its metadata units, and the ProRes RAW frame header, on hand-built packets.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/av1_obu_parser.h"
#include "support/log_capture.h"
#include "tests/codec/parser_test_support.h"
#include "zel/video_decoder.h"

namespace zel::test {
namespace {

using abi::VideoDecoder;
using Bytes = std::vector<uint8_t>;

// Builds AV1 and ProRes RAW packets byte by byte, feeds them to the two parsers and reads the
// outcome from RecordingEvents and LogCapture. For AV1 the builders nest: a T.35 payload is
// wrapped as metadata, then as a unit, and the units are joined into a packet. For ProRes RAW,
// proresRaw gives one header that the parser accepts, and the bad cases each overwrite a single
// field in a fresh copy. Both parsers are also given a good packet cut at every shorter length.
Bytes leb128(uint64_t v) {
  Bytes out;
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    // The top bit says that another byte follows, so the last byte lacks it: 300 becomes 0xAC
    // 0x02. The loop runs at least once, which gives zero its one byte.
    if (v) b |= 0x80;
    out.push_back(b);
  } while (v);
  return out;
}

Bytes obu(int type, const Bytes& payload, bool sizeField = true) {
  // The type sits above the low three bits, and the value 2 marks a size field: type 5 gives 0x2A
  // with it and 0x28 without. A unit without a size runs to the end of the packet, so it can only
  // come last.
  Bytes out = {static_cast<uint8_t>((type << 3) | (sizeField ? 2 : 0))};
  // The size counts the payload alone, not the header byte or the size field.
  if (sizeField) out = concat({out, leb128(payload.size())});
  return concat({out, payload});
}

// The leading 4 is the AV1 metadata type for ITU-T T.35 payloads.
Bytes t35Metadata(const Bytes& t35) { return concat({leb128(4), t35}); }

const Bytes kCaptionsT35 = {0xB5, 0x00, 0x31, 'G', 'A', '9', '4', 0x03, 0xC1, 0xFF, 0xFC, 0x94, 0x2C, 0xFF};

// A minimal valid profile-10 RPU: EMDF around a body that uses a stored mapping... none exists, so the
// body carries its own mapping (two pivots per component, one constant polynomial piece each).
Bytes profile10Rpu() {
  // The body is written on its own first because its byte count goes into the wrapper in 8 bits.
  // It must therefore stay below 256 bytes.
  BitWriter body;
  body.bits(2, 6).bits(0, 11).bits(0, 4).bits(0, 4).bit(1).bit(0).bits(0, 2).ue(14).bits(0, 2).bit(1);
  body.ue(2).ue(0).ue(4).bit(0).bits(0, 3).bit(0).bit(1);
  body.bit(0).bit(0).ue(0).ue(0).ue(0);
  // The pivots are the two ends of the 10-bit range, 0 and 1023. MetadataUnitsByOption reads the
  // 1023 back from the third curve, which shows that the parser kept its place through all three
  // components.
  for (int c = 0; c < 3; ++c) body.ue(0).bits(0, 10).bits(1023, 10);
  body.ue(0).ue(0);
  for (int c = 0; c < 3; ++c) body.ue(0).ue(0).bit(0).se(0).bits(0, 14).se(1).bits(0, 14);
  body.align().raw({1, 2, 3, 4, 0x80});
  BitWriter w;
  w.bits(0x01BE6841, 27).bits(body.bytes().size(), 8).bit(0).raw(body.bytes()).bits(0x400, 17).align();
  return concat({{0xB5, 0x00, 0x3B, 0x00, 0x00, 0x08, 0x00}, w.bytes()});
}

TEST(Av1ObuParser, MetadataUnitsByOption) {
  const Bytes plain = concat({obu(2, {}), obu(1, {0x0A, 0x0B, 0x0C}), obu(6, {1, 2, 3, 4})});
  const Bytes withRpu = concat({obu(2, {}), obu(5, t35Metadata(profile10Rpu())), obu(6, {1, 2})});
  const Bytes withCaptions = concat({obu(2, {}), obu(6, {1}), obu(5, t35Metadata(kCaptionsT35), false)});
  struct Case {
    const char* what;
    Bytes packet;
    uint16_t options;
    size_t hdr, captions;
  };
  // Each metadata unit is reported only under its own option: the same RPU packet gives one event
  // with DolbyVision and none with Captions or SEI.
  const Case cases[] = {
      {"no metadata", plain, VideoDecoder::Captions | VideoDecoder::DolbyVision, 0, 0},
      {"RPU with DolbyVision", withRpu, VideoDecoder::DolbyVision, 1, 0},
      {"RPU with only Captions", withRpu, VideoDecoder::Captions, 0, 0},
      {"captions in a size-less last unit", withCaptions, VideoDecoder::Captions, 0, 1},
      {"captions without the option", withCaptions, VideoDecoder::DolbyVision, 0, 0},
      {"neither option", withRpu, VideoDecoder::SEI, 0, 0},
  };
  for (const Case& c : cases) {
    RecordingEvents events;
    Av1ObuParser parser(events);
    const abi::Packet packet = packetOf(c.packet, 2.5);
    // The packet's own buffer comes back in every case, even with VideoDecoder::All as the last
    // argument.
    EXPECT_EQ(parser.parsePacket(packet, c.options, VideoDecoder::All), packet.buffer) << c.what;
    ASSERT_EQ(events.hdr.size(), c.hdr) << c.what;
    ASSERT_EQ(events.captionList.size(), c.captions) << c.what;
    if (c.hdr) {
      EXPECT_EQ(events.hdr[0].first, 2.5);
      EXPECT_EQ(events.hdr[0].second->type, 1);
      EXPECT_EQ(events.hdr[0].second->dovi.mapping.curves[2].pivots[1], 1023);
    }
    if (c.captions) {
      // Only the three caption bytes arrive, without the T.35 header before them or the closing
      // 0xFF.
      EXPECT_EQ(events.captionList[0].second, (Bytes{0xFC, 0x94, 0x2C}));
    }
  }
  RecordingEvents events;
  Av1ObuParser parser(events);
  // A clean walk returns the number of units, here three.
  EXPECT_EQ(parser.walk(plain.data(), plain.size(), 0, VideoDecoder::Captions), 3);
}

TEST(Av1ObuParser, MalformedUnitsEndTheWalk) {
  struct Case {
    const char* what;
    Bytes packet;
    int result;
    const char* message;
  };
  // 0x2E is type 5 (0x28) plus 4 for the extension byte and 2 for the size field. The 0x07 then
  // sets the low three bits of the extension byte.
  Bytes extension = {0x2E, 0x07, 0x00};  // extension reserved bits set
  // A negative result gives the position of the failing unit: -2 when a good unit comes first, -1
  // when the first one is bad. A size of 2^40 is well-formed leb128 but is refused like one that
  // passes the packet's end. The lone 0x80 promises another size byte that never comes, and 0x36
  // an extension byte.
  const Case cases[] = {
      {"forbidden bit", concat({obu(2, {}), {0x80 | 0x12, 0x00}}), -2, "failed to parse obu header"},
      {"reserved bit", {0x13, 0x00}, -1, "failed to parse obu header"},
      {"extension reserved bits", extension, -1, "failed to parse obu header"},
      {"size beyond the packet", {0x32, 0x05, 1, 2}, -1, "invalid obu size"},
      {"size above 32 bits", concat({{0x32}, leb128(uint64_t{1} << 40)}), -1, "invalid obu size"},
      {"size field cut", {0x32, 0x80}, -1, "invalid obu, no enough data"},
      {"extension byte missing", {0x36}, -1, "failed to parse obu header"},
  };
  for (const Case& c : cases) {
    RecordingEvents events;
    Av1ObuParser parser(events);
    LogCapture log(abi::LogLevel::Warning);
    EXPECT_EQ(parser.walk(c.packet.data(), c.packet.size(), 0, VideoDecoder::Captions), c.result) << c.what;
    EXPECT_EQ(log.containing(c.message).size(), 1u) << c.what;
  }
  // Every truncation of a packet with metadata: no report from a cut unit, never a read past the end.
  const Bytes full = concat({obu(2, {}), obu(5, t35Metadata(kCaptionsT35)), obu(6, {1, 2, 3})});
  for (size_t n = 0; n < full.size(); ++n) {
    RecordingEvents events;
    Av1ObuParser parser(events);
    const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    parser.parsePacket(packetOf(cut), VideoDecoder::Captions, 0);
    // The captions unit is complete at byte 19: 2 for the unit before it, 2 for header and size, 1
    // for the metadata type and 14 for the T.35 bytes. Shorter cuts must report nothing.
    EXPECT_LE(events.captionList.size(), n >= 2 + 2 + kCaptionsT35.size() + 1 ? 1u : 0u) << n;
  }
}

// Writes the low n bytes of v, highest first: 96 in 4 bytes is 00 00 00 60. Nothing checks the
// range, so at + n must not pass the end of b.
void putBigEndian(Bytes& b, size_t at, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}

// Copies the bit pattern and does not convert the value, so 1.75f is stored as 3F E0 00 00.
void putFloat(Bytes& b, size_t at, float f) {
  uint32_t raw;
  std::memcpy(&raw, &f, 4);
  putBigEndian(b, at, raw, 4);
}

// The packet size is at offset 0 and the tag at 4. The header starts at 8 and is 80 bytes long, so
// it ends at 88 and leaves 8 spare bytes in the 96. Fields not set here stay zero.
Bytes proresRaw() {
  Bytes b(96, 0);
  putBigEndian(b, 0, 96, 4);
  putBigEndian(b, 4, 0x70727266, 4);
  putBigEndian(b, 8, 80, 2);
  b[11] = 1;
  putBigEndian(b, 16, 4096, 2);
  putBigEndian(b, 18, 2160, 2);
  putBigEndian(b, 26, 3840, 2);
  putFloat(b, 28, 1.75f);
  putFloat(b, 32, 2.25f);
  // Nine floats fill offsets 36 to 71. Entry i holds 0.1 * i, so a shifted or swapped entry shows;
  // the last, at 68, is 0.8.
  for (int i = 0; i < 9; ++i) putFloat(b, 36 + 4 * i, 0.1f * static_cast<float>(i));
  putFloat(b, 72, 0.5f);
  return b;
}

TEST(ProResRawParser, HeaderChecksInOrder) {
  RecordingEvents events;
  ProResRawParser parser(events);
  const abi::Packet good = packetOf(proresRaw(), 4.0);
  EXPECT_EQ(parser.parsePacket(good, VideoDecoder::Raw, 0), good.buffer);
  ASSERT_EQ(events.raw.size(), 1u);
  const abi::RawMetadata& m = events.raw[0].second;
  EXPECT_EQ(events.raw[0].first, 4.0);
  EXPECT_EQ(m.present, 1);
  // Both levels come out 256 higher than stored, over 65535: the black level's 0 gives 256 /
  // 65535, and the white level's 3840 gives 4096 / 65535.
  EXPECT_FLOAT_EQ(m.blackLevel, 0.0039063096f);
  EXPECT_FLOAT_EQ(m.whiteLevel, 4096.0f / 65535.0f);
  EXPECT_FLOAT_EQ(m.redGain, 1.75f);
  EXPECT_FLOAT_EQ(m.blueGain, 2.25f);
  EXPECT_FLOAT_EQ(m.colorMatrix[8], 0.8f);
  EXPECT_FLOAT_EQ(m.scale, 0.5f);
  parser.parsePacket(good, VideoDecoder::Captions, 0);
  EXPECT_EQ(events.raw.size(), 1u);  // only with Raw

  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    int n;
    const char* message;
  };
  // One field is wrong at a time, so the message shows which check stopped the parse. A header of
  // 61 fails the length check, while 65 passes it and fails later for lack of bytes. A header of
  // 89 would end at 97, one past the packet.
  const Case cases[] = {
      {"size one more", 0, 97, 4, "prores raw: pkt_size mismatch: 96"},
      {"tag", 4, 0x70727267, 4, "prores raw: frame tag mismatch"},
      {"header 61", 8, 61, 2, "prores raw: header length mismatch"},
      {"header past the packet", 8, 89, 2, "prores raw: header length mismatch"},
      {"version 2", 11, 2, 1, "prores raw: unsupported version 2"},
      {"header 65", 8, 65, 2, "prores raw: header bytes left is not enough"},
      {"odd width", 16, 4095, 2, "prores raw width and height must be even"},
      {"odd height", 18, 2161, 2, "prores raw width and height must be even"},
      {"red gain NaN", 28, 0x7FC00000, 4, "prores raw: header holds a value that is not a finite number"},
      {"blue gain infinite", 32, 0x7F800000, 4, "prores raw: header holds a value that is not a finite number"},
      {"first matrix entry -infinite", 36, 0xFF800000, 4, "prores raw: header holds a value that is not a finite number"},
      {"last matrix entry NaN", 68, 0xFFFFFFFF, 4, "prores raw: header holds a value that is not a finite number"},
      {"scale NaN", 72, 0x7F800001, 4, "prores raw: header holds a value that is not a finite number"},
  };
  for (const Case& c : cases) {
    Bytes b = proresRaw();
    putBigEndian(b, c.at, c.value, c.n);
    RecordingEvents bad;
    ProResRawParser badParser(bad);
    LogCapture log(abi::LogLevel::Warning);
    badParser.parsePacket(packetOf(b), VideoDecoder::Raw, 0);
    EXPECT_TRUE(bad.raw.empty()) << c.what;
    EXPECT_EQ(log.containing(c.message).size(), 1u) << c.what;
  }
  // The finite extremes of the same fields are kept as they are.
  for (const uint32_t bits : {0x7F7FFFFFu, 0xFF7FFFFFu, 0x00000001u, 0x80000000u}) {
    // These offsets are the two gains, the first and last matrix entries and the scale. The bit
    // patterns are the largest float of either sign, the smallest subnormal and negative zero.
    for (const size_t at : {size_t{28}, size_t{32}, size_t{36}, size_t{68}, size_t{72}}) {
      Bytes b = proresRaw();
      putBigEndian(b, at, bits, 4);
      RecordingEvents kept;
      ProResRawParser keptParser(kept);
      keptParser.parsePacket(packetOf(b), VideoDecoder::Raw, 0);
      ASSERT_EQ(kept.raw.size(), 1u) << at << " " << bits;
      float expected;
      std::memcpy(&expected, &bits, 4);
      const abi::RawMetadata& m = kept.raw[0].second;
      const float got = at == 28 ? m.redGain : at == 32 ? m.blueGain : at == 72 ? m.scale : m.colorMatrix[(at - 36) / 4];
      // Bytes are compared because -0.0f == 0.0f, so a lost sign would pass a plain comparison.
      EXPECT_EQ(std::memcmp(&got, &expected, 4), 0) << at << " " << bits;
    }
  }
  Bytes wrap = proresRaw();
  // 0xFF00 plus the 256 is 0x10000, which wraps to 0 in 16 bits, so the expected white level is 0
  // and the frame is still reported.
  putBigEndian(wrap, 26, 0xFF00, 2);
  RecordingEvents wrapped;
  ProResRawParser wrapParser(wrapped);
  wrapParser.parsePacket(packetOf(wrap), VideoDecoder::Raw, 0);
  ASSERT_EQ(wrapped.raw.size(), 1u);
  EXPECT_EQ(wrapped.raw[0].second.whiteLevel, 0.0f);
  for (size_t n = 0; n < 96; ++n) {
    Bytes cut = proresRaw();
    cut.resize(n);
    // The size field follows the cut, or the size check would reject each one and the later checks
    // would not be reached. Below 4 bytes there is no room for it.
    if (n >= 4) putBigEndian(cut, 0, static_cast<uint32_t>(n), 4);
    RecordingEvents e;
    ProResRawParser p(e);
    LogCapture log;
    p.parsePacket(packetOf(cut), VideoDecoder::Raw, 0);
    // From 88 bytes on the whole header is there, so the spare bytes may be missing.
    EXPECT_EQ(e.raw.size(), n >= 88 ? 1u : 0u) << n;
  }
}

}  // namespace
}  // namespace zel::test
