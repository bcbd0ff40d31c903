// The NAL-unit parsers on hand-built bitstreams: unit framing, emulation prevention, configuration
// records, SPS sizes (also truncated at every byte and with oversize fields), the drop classification,
// the packet path's conversions and its reports.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/bitstream_parser.h"
#include "codec/nal_parser.h"
#include "support/log_capture.h"
#include "tests/codec/parser_test_support.h"
#include "zel/video_decoder.h"

namespace zel::test {
namespace {

using abi::VideoDecoder;
using Bytes = std::vector<uint8_t>;

// Baseline SPS fields up to the cropping offsets; crop holds left, right, top, bottom.
BitWriter h264SpsFields(uint64_t widthMbsMinus1, uint64_t heightUnitsMinus1, bool frameMbsOnly,
                        std::vector<uint64_t> crop = {}) {
  BitWriter w;
  // Profile 66 has no chroma or bit-depth block, so the picture order and reference fields follow
  // the SPS id at once, then both sizes. Sizes are stored minus one: 119 means 120 macroblocks, or
  // 1920 pixels.
  w.byte(66).byte(0).byte(40).ue(0).ue(0).ue(0).ue(0).ue(1).bit(0).ue(widthMbsMinus1).ue(heightUnitsMinus1);
  w.bit(frameMbsOnly);
  // The adaptive frame/field flag exists in the syntax only for streams that may hold field
  // pictures; writing it for frame-only ones would shift the fields after it by a bit.
  if (!frameMbsOnly) w.bit(0);
  // The direct 8x8 inference flag comes first, then the cropping flag, which must agree with
  // whether offsets follow.
  w.bit(1).bit(!crop.empty());
  for (uint64_t c : crop) w.ue(c);
  return w;
}

// Works on a copy, so one set of fields can serve several units. The header byte stays outside the
// escaping, which runs over the payload alone. With trailing false the payload ends right after
// the given fields, as the over-long Exp-Golomb case needs.
Bytes h264Unit(uint8_t header, const BitWriter& fields, bool trailing = true) {
  BitWriter w = fields;
  if (trailing) w.bit(0).trailing();  // vui_parameters_present_flag
  return concat({{header}, withEmulationPrevention(w.bytes())});
}

// 120 x 68 macroblocks give 1920x1088; a bottom crop of 4 units of 2 lines takes off 8, leaving
// 1080.
const Bytes kSps1080 = h264Unit(0x67, h264SpsFields(119, 67, true, {0, 0, 0, 4}));
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x10};
// A P slice (first_mb 0, slice_type 5 % 5 = 0) of a reference picture, and a B slice that is not one.
const Bytes kSliceP = {0x41, 0x9A, 0x00, 0x10};  // ue(0)=1, ue(5)=00110 -> 1 00110 1..
const Bytes kSliceBNonRef = {0x01, 0xA6, 0x00};   // ue(0)=1, ue(1)=010 -> 1 010 0110
// Type 6, then one message: payload type 5, size 1, the byte 0xAA, and the trailing bits.
const Bytes kSeiH264 = {0x06, 0x05, 0x01, 0xAA, 0x80};

// Writes the SPS payload from the VPS id up to the bit depths. The sizes are in pixels, unlike the
// H.264 helper's macroblocks, and the window holds left, right, top, bottom in chroma units, which
// are 2 pixels here because the chroma format is 1.
BitWriter hevcSpsFields(uint64_t width, uint64_t height, std::vector<uint64_t> window, int subLayersMinus1 = 0) {
  BitWriter w;
  w.bits(0, 4).bits(subLayersMinus1, 3).bit(1);
  // The general profile block has a fixed length of 96 bits: 8 for space, tier and profile, 32
  // compatibility flags, 48 constraint bits and the level. Level 120 stands for 4.0.
  w.bits(0, 2).bit(0).bits(1, 5).bits(0x60000000, 32).raw({0x90, 0, 0, 0, 0, 0}).byte(120);
  // Two flags for each lower sub-layer, saying that both its profile and its level are present
  // further down.
  for (int i = 0; i < subLayersMinus1; ++i) w.bit(1).bit(1);
  // The flag pairs are filled up to eight when there are sub-layers at all. With 3 lower layers
  // that is 3 + 5 pairs, 16 bits; with none the padding is absent.
  if (subLayersMinus1 > 0)
    for (int i = subLayersMinus1; i < 8; ++i) w.bits(0, 2);
  // A sub-layer takes 88 profile bits and 8 level bits. The non-zero patterns would give a wrong
  // picture size if the parser skipped the wrong number of bits.
  for (int i = 0; i < subLayersMinus1; ++i) w.bits(0x123456789ABull, 44).bits(0xABCDE, 44).byte(90);
  w.ue(0).ue(1).ue(width).ue(height).bit(!window.empty());
  for (uint64_t c : window) w.ue(c);
  w.ue(0).ue(0);
  return w;
}

// Packs the two header bytes: type in 6 bits, layer id split over both bytes, temporal id plus one
// in the low 3 bits. Type 33 on layer 1 gives 0x42 0x09. The payload must come unescaped, since
// escaping happens here.
Bytes hevcUnit(int type, const Bytes& rbsp, int layer = 0, int temporalIdPlus1 = 1) {
  const uint8_t h0 = static_cast<uint8_t>((type << 1) | (layer >> 5));
  const uint8_t h1 = static_cast<uint8_t>(((layer & 31) << 3) | temporalIdPlus1);
  return concat({{h0, h1}, withEmulationPrevention(rbsp)});
}

Bytes hevcSps1080() {
  // A bottom window of 4 units of 2 lines crops the coded 1088 lines to 1080.
  BitWriter w = hevcSpsFields(1920, 1088, {0, 0, 0, 4});
  return hevcUnit(33, w.trailing().bytes());
}

TEST(NalUnits, AnnexBSplitFindsUnitsAfterThreeAndFourByteStartCodes) {
  // The leading 0xAA belongs to no unit and has to be skipped. The three start codes are of four,
  // three and three bytes as seen from the units before them, except the first, which has only the
  // 0xAA before it.
  const Bytes data = {0xAA, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65};
  const std::vector<NalUnit> units = annexBUnits(data.data(), data.size());
  ASSERT_EQ(units.size(), 3u);
  // A unit followed by a four-byte start code keeps that code's leading zero.
  EXPECT_EQ(Bytes(units[0].data, units[0].data + units[0].size), (Bytes{0x67, 0x42, 0}));
  EXPECT_EQ(Bytes(units[1].data, units[1].data + units[1].size), (Bytes{0x68, 0xCE}));
  EXPECT_EQ(Bytes(units[2].data, units[2].data + units[2].size), (Bytes{0x65}));
  // The first three bytes, AA 00 00, hold no complete start code.
  EXPECT_TRUE(annexBUnits(data.data(), 3).empty());
  const Bytes noCode = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_TRUE(annexBUnits(noCode.data(), noCode.size()).empty());
}

TEST(NalUnits, LengthWalkStopsAtBadAndOverlongLengths) {
  struct Case {
    const char* what;
    Bytes data;
    int lengthSize;
    size_t units;
    bool logged;
  };
  // A bad length ends the walk but keeps the units found before it. A length of 9 with one byte
  // left ends it silently, while 0x80000001, negative as a signed 32-bit value, is also logged.
  const Case cases[] = {
      {"two units", lengthPrefixed({{1, 2}, {3}}), 4, 2, false},
      {"three-byte lengths", lengthPrefixed({{1, 2}, {3}}, 3), 3, 2, false},
      {"two-byte lengths are not walked", lengthPrefixed({{1, 2}}, 2), 2, 0, false},
      {"length beyond the end", concat({lengthPrefixed({{1}}), {0, 0, 0, 9, 1}}), 4, 1, false},
      {"top bit set", concat({lengthPrefixed({{1}}), {0x80, 0, 0, 1, 1}}), 4, 1, true},
      {"truncated length field", {0, 0, 0, 1, 7, 0, 0}, 4, 1, false},
  };
  for (const Case& c : cases) {
    // A new capture per case keeps one case's messages out of the next one's count.
    LogCapture log;
    EXPECT_EQ(lengthPrefixedUnits(c.data.data(), c.data.size(), c.lengthSize).size(), c.units) << c.what;
    EXPECT_EQ(log.containing("bad nal_len: ").size(), c.logged ? 1u : 0u) << c.what;
  }
}

TEST(NalUnits, EmulationPreventionAndAnnexBDetection) {
  // The 3 after two zeros goes and the zero count starts again: in 00 00 03 00 03 the second 3
  // follows a single zero and stays.
  const Bytes escaped = {0x67, 0, 0, 3, 1, 0, 0, 3, 0, 3, 5};
  EXPECT_EQ(removeEmulationPrevention(escaped.data(), escaped.size()), (Bytes{0x67, 0, 0, 1, 0, 0, 0, 3, 5}));
  const Bytes plain = {1, 2, 0, 3};
  EXPECT_EQ(removeEmulationPrevention(plain.data(), plain.size()), plain);
  // Detection looks at the very start: the record holds 00 00 01 from its second byte and gives 0.
  // Fewer than four bytes also give 0, even when they are a start code, while a bare four-byte
  // code is accepted.
  const Bytes three = {0, 0, 1, 0x67}, four = {0, 0, 0, 1}, record = {1, 0, 0, 1}, shortOne = {0, 0, 1};
  EXPECT_EQ(isAnnexB(three.data(), three.size()), 3);
  EXPECT_EQ(isAnnexB(four.data(), four.size()), 4);
  EXPECT_EQ(isAnnexB(record.data(), record.size()), 0);
  EXPECT_EQ(isAnnexB(shortOne.data(), shortOne.size()), 0);
}

Bytes avccOf(const Bytes& sps, const Bytes& pps) {
  // Profile, compatibility and level are copied from bytes 1 to 3 of the SPS, so it needs at least
  // four bytes. The low two bits of 0xFF are the length size minus one, hence 4, and the low five
  // of 0xE1 are the SPS count, 1.
  Bytes out = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
  appendBigEndian(out, sps.size(), 2);
  out.insert(out.end(), sps.begin(), sps.end());
  // The PPS count fills a whole byte, without the set upper bits the SPS count has.
  out.push_back(1);
  appendBigEndian(out, pps.size(), 2);
  out.insert(out.end(), pps.begin(), pps.end());
  return out;
}

TEST(NalUnits, ConfigurationRecordsToAnnexBAndBack) {
  const Bytes avcc = avccOf(kSps1080, kPps);
  int lengthSize = 0;
  const Bytes annexb = avccToAnnexB(avcc.data(), avcc.size(), &lengthSize);
  EXPECT_EQ(lengthSize, 4);
  Bytes expected = annexB({kSps1080, kPps});
  // Converted extra data ends in kNalPadding zero bytes that count in its size, so the expected
  // bytes need them too.
  expected.resize(expected.size() + kNalPadding, 0);
  EXPECT_EQ(annexb, expected);
  // The parser's rebuild of the record from the converted parameter sets gives the record back.
  RecordingEvents events;
  H264Parser parser(events);
  parser.parseExtraData(bufferOf(avcc), VideoDecoder::AnnexB | VideoDecoder::ParseParameterSets);
  ASSERT_EQ(events.sizes.size(), 1u);
  // The reported record is padded as well; the padding comes off before the comparison.
  EXPECT_EQ(Bytes(events.sizes[0].extra.begin(), events.sizes[0].extra.end() - kNalPadding), avcc);

  struct Bad {
    const char* what;
    Bytes record;
    const char* message;
  };
  Bytes overlong = avcc;
  // Bytes 6 and 7 hold the SPS size, so the low byte alone now claims at least 255 bytes, more
  // than the record has.
  overlong[7] = 0xFF;  // SPS size beyond the record
  const Bad bad[] = {
      {"6 bytes", {1, 0x42, 0, 0x1E, 0xFF, 0xE1}, "extra data is not in avcC format"},
      {"sps past the end", overlong, "extra data size is too small to hold sps data"},
      {"pps count missing", Bytes(avcc.begin(), avcc.begin() + 8 + kSps1080.size()),
       "extra data size is too small to hold pps data"},
  };
  // Any failure gives an empty result and one message naming the part that did not fit, not a
  // partly converted record.
  for (const Bad& b : bad) {
    LogCapture log;
    lengthSize = 0;
    EXPECT_TRUE(avccToAnnexB(b.record.data(), b.record.size(), &lengthSize).empty()) << b.what;
    EXPECT_EQ(log.containing(b.message).size(), 1u) << b.what;
  }

  // hvcC: 22 header bytes, the array count, then per array type, count and units.
  const Bytes sps = hevcSps1080();
  Bytes hvcc(22, 0);
  // The low two bits of byte 21 are the length size minus one, so 3 means four-byte lengths.
  hvcc[21] = 0x03;
  hvcc.push_back(1);
  // 0xA1 is the completeness bit 0x80 plus type 33 (SPS); the unit count that follows takes two
  // bytes.
  hvcc.insert(hvcc.end(), {0xA1, 0, 1});
  appendBigEndian(hvcc, sps.size(), 2);
  hvcc.insert(hvcc.end(), sps.begin(), sps.end());
  const Bytes hevcAnnexB = hvccToAnnexB(hvcc.data(), hvcc.size(), &lengthSize);
  EXPECT_EQ(lengthSize, 4);
  EXPECT_EQ(Bytes(hevcAnnexB.begin(), hevcAnnexB.end() - kNalPadding), annexB({sps}));
  // The cuts fall at different depths: before the array count, inside the two-byte unit count (25
  // = 22 + array count + type + one count byte), and one byte short of the unit's end. The
  // three-byte tail is too short to be a record at all.
  const Bad hevcBad[] = {
      {"22 bytes", Bytes(22, 0), "not hvcc format"},
      {"unit count cut", Bytes(hvcc.begin(), hvcc.begin() + 25), "extradata is not enough to parse nalu"},
      {"unit cut", Bytes(hvcc.end() - 3, hvcc.end()), "not hvcc format"},
      {"unit past the end", Bytes(hvcc.begin(), hvcc.end() - 1), "is not enough read NAL unit(size="},
  };
  for (const Bad& b : hevcBad) {
    LogCapture log;
    EXPECT_TRUE(hvccToAnnexB(b.record.data(), b.record.size(), &lengthSize).empty()) << b.what;
    EXPECT_EQ(log.containing(b.message).size(), 1u) << b.what;
  }
}

TEST(H264Sps, SizesAreMacroblocksAndTheCropIsKeptApart) {
  const std::optional<H264Sps> sps = parseH264Sps({kSps1080.data(), kSps1080.size()});
  ASSERT_TRUE(sps);
  // The macroblock counts describe the coded picture, 68 x 16 = 1088 lines, while width and height
  // have the crop applied. Both are checked because the two must not be mixed up.
  EXPECT_EQ(16 * sps->widthInMbs, 1920);
  EXPECT_EQ(16 * sps->heightInMbs, 1088);
  EXPECT_EQ(sps->width, 1920);
  EXPECT_EQ(sps->height, 1080);
  EXPECT_EQ(sps->profile, 66);
  EXPECT_EQ(sps->level, 40);
  // Field pictures: map units are field macroblock pairs; the crop unit doubles.
  const Bytes fields = h264Unit(0x67, h264SpsFields(44, 17, false, {0, 0, 0, 4}));
  const std::optional<H264Sps> interlaced = parseH264Sps({fields.data(), fields.size()});
  ASSERT_TRUE(interlaced);
  // 18 map units count double for fields: 36 macroblock rows, 576 lines. The crop unit is 4 lines,
  // so the offset of 4 removes 16 and leaves 560.
  EXPECT_EQ(16 * interlaced->heightInMbs, 576);
  EXPECT_EQ(interlaced->height, 560);
  // A high-profile SPS with scaling lists.
  BitWriter high;
  // Profile 100 adds chroma format, both bit depths, the bypass flag and the scaling matrix flag,
  // which is set here so that the lists follow.
  high.byte(100).byte(0).byte(41).ue(0).ue(1).ue(0).ue(0).bit(0).bit(1);
  // Eight list flags with only the second set. Its single delta takes the scale from 8 to 8 - 8 =
  // 0, so no more deltas are stored; a parser reading on for all 16 entries would take the fields
  // behind it for deltas and get the size wrong.
  for (int i = 0; i < 8; ++i) {
    high.bit(i == 1);
    if (i == 1) high.se(-8);  // the next scale is 0: the list ends
  }
  // Picture order type 2 carries no fields of its own, so the reference count comes next. 79 and
  // 44 mean 80 x 45 macroblocks, 1280x720.
  high.ue(0).ue(2).ue(1).bit(0).ue(79).ue(44).bit(1).bit(1).bit(0);
  const Bytes highUnit = h264Unit(0x67, high);
  const std::optional<H264Sps> h = parseH264Sps({highUnit.data(), highUnit.size()});
  ASSERT_TRUE(h);
  EXPECT_EQ(16 * h->widthInMbs, 1280);
  EXPECT_EQ(16 * h->heightInMbs, 720);
}

TEST(H264Sps, EveryTruncationAndOversizeFieldFailsCleanly) {
  const BitWriter fields = h264SpsFields(119, 67, true, {0, 0, 0, 4});
  const Bytes unit = h264Unit(0x67, fields);
  // The header byte plus the escaped bytes that hold the fields through cropping. From this length
  // on the parse must succeed, even when the VUI flag and trailing bits are cut off.
  const size_t needed = 1 + withEmulationPrevention(fields.bytes()).size();
  // Runs from the empty unit to the whole one, both ends included.
  for (size_t n = 0; n <= unit.size(); ++n) {
    LogCapture log;
    const std::optional<H264Sps> sps = parseH264Sps({unit.data(), n});
    if (n < needed) {
      EXPECT_FALSE(sps) << n;
      // A failed parse has to leave a log line as well, since the empty result does not say what
      // went wrong.
      EXPECT_FALSE(log.containing("h264 sps: ").empty()) << n;
    } else {
      ASSERT_TRUE(sps) << n;
      EXPECT_EQ(sps->height, 1080) << n;
    }
  }
  struct Case {
    const char* what;
    Bytes unit;
  };
  BitWriter longCode;
  // The SPS id is a code with 40 leading zeros, more than a 32-bit value can need. A reader that
  // shifted by the prefix length unchecked would leave its integer's range.
  longCode.byte(66).byte(0).byte(40).bits(0, 40).bit(1).bits(0, 8);
  BitWriter cycle;
  // Picture order type 1 announces 100000 cycle offsets, but none follow. The count must not be
  // trusted as a loop bound or an allocation size.
  cycle.byte(66).byte(0).byte(40).ue(0).ue(0).ue(1).bit(0).se(0).se(0).ue(100000);
  // The sizes are chosen to break 32-bit arithmetic as well as range checks: 0x7FFFFFFF + 1 map
  // units doubled for fields is 2^32, which wraps to 0.
  const Case cases[] = {
      {"width 2^20 macroblocks", h264Unit(0x67, h264SpsFields(1u << 20, 67, true))},
      {"width near 2^32 macroblocks", h264Unit(0x67, h264SpsFields(0xFFFFFFFEull, 67, true))},
      {"height overflowing with fields", h264Unit(0x67, h264SpsFields(10, 0x7FFFFFFFull, false))},
      {"Exp-Golomb code of 40 zeros", h264Unit(0x67, longCode, false)},
      {"poc cycle of 100000", h264Unit(0x67, cycle)},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_FALSE(parseH264Sps({c.unit.data(), c.unit.size()})) << c.what;
    EXPECT_FALSE(log.containing("h264 sps: ").empty()) << c.what;
  }
}

TEST(HevcSps, ConformanceWindowSubLayersTruncationAndOversizeFields) {
  const Bytes unit = hevcSps1080();
  const std::optional<HevcSps> sps = parseHevcSps({unit.data(), unit.size()});
  ASSERT_TRUE(sps);
  EXPECT_EQ(sps->width, 1920);
  EXPECT_EQ(sps->height, 1080);
  // The coded height keeps the lines the window cuts off.
  EXPECT_EQ(sps->codedHeight, 1088);
  EXPECT_EQ(sps->level, 120);
  EXPECT_EQ(sps->compatibility, 0x60000000u);

  // Three lower sub-layers put 16 flag bits and 3 x 96 bits of profile and level data before the
  // sizes, so a correct 1280x720 shows that all of it was skipped. The stored value is minus one,
  // hence 4 layers.
  const Bytes layered = hevcUnit(33, hevcSpsFields(1280, 720, {}, 3).trailing().bytes());
  const std::optional<HevcSps> sub = parseHevcSps({layered.data(), layered.size()});
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->maxSubLayers, 4);
  EXPECT_EQ(sub->width, 1280);
  EXPECT_EQ(sub->height, 720);

  const BitWriter fields = hevcSpsFields(1920, 1088, {0, 0, 0, 4});
  // HEVC unit headers take two bytes. The rest is the escaped payload up to the bit depths; the
  // trailing bits are not needed for a result.
  const size_t needed = 2 + withEmulationPrevention(fields.bytes()).size();
  for (size_t n = 0; n <= unit.size(); ++n) {
    const std::optional<HevcSps> cut = parseHevcSps({unit.data(), n});
    if (n < needed)
      EXPECT_FALSE(cut) << n;
    else
      EXPECT_TRUE(cut && cut->height == 1080) << n;
  }
  struct Case {
    const char* what;
    Bytes unit;
  };
  // In the window case 16 + 16 units of 2 pixels remove all 64 columns, so a width of 0 must fail
  // too. The last case doubles 0xFFFFFFFF, which does not fit 32 bits.
  const Case cases[] = {
      {"zero width", hevcUnit(33, hevcSpsFields(0, 1088, {}).trailing().bytes())},
      {"width 2^32", hevcUnit(33, hevcSpsFields(0xFFFFFFFFull, 1088, {}).trailing().bytes())},
      {"window wider than the picture", hevcUnit(33, hevcSpsFields(64, 64, {16, 16, 0, 0}).trailing().bytes())},
      {"window of 2^32", hevcUnit(33, hevcSpsFields(64, 64, {0, 0, 0xFFFFFFFFull, 0}).trailing().bytes())},
  };
  for (const Case& c : cases) EXPECT_FALSE(parseHevcSps({c.unit.data(), c.unit.size()})) << c.what;
}

TEST(NalClassify, FirstPictureUnitDecides) {
  struct Case {
    const char* what;
    Bytes unit;
    bool hevc;
    PictureKind want;
  };
  // HEVC slices start with the first-segment flag, then the PPS id and the slice type, where 0 is
  // B and 2 is I; in H.264 0 is P and 1 is B.
  BitWriter hevcB, hevcI, hevcNotFirst;
  hevcB.bit(1).ue(0).ue(0).trailing();
  hevcI.bit(1).ue(0).ue(2).trailing();
  // A cleared first flag means a later segment of the picture, whose header has further fields
  // before the slice type, so no type can be read at this place.
  hevcNotFirst.bit(0).trailing();
  // An empty kind means the unit holds no picture and the search can go on. A picture unit whose
  // details cannot be read is still found, but with no other mark: the one-byte HEVC unit is type
  // 1, and nothing more is claimed for it.
  const Case cases[] = {
      {"h264 IDR", kIdr, false, {true, true, true, false, false}},
      {"h264 P", kSliceP, false, {true, false, false, false, false}},
      {"h264 B non-reference", kSliceBNonRef, false, {true, false, false, true, true}},
      {"h264 SEI", kSeiH264, false, {}},
      {"hevc CRA", hevcUnit(21, {0x80}), true, {true, true, true, false, false}},
      {"hevc TRAIL_N B", hevcUnit(0, hevcB.bytes()), true, {true, false, false, true, true}},
      {"hevc TRAIL_R I", hevcUnit(1, hevcI.bytes()), true, {true, false, true, false, false}},
      {"hevc later segment", hevcUnit(0, hevcNotFirst.bytes()), true, {true, false, false, false, false}},
      {"hevc VPS", hevcUnit(32, {0x0C}), true, {}},
      {"hevc header only", {0x02}, true, {true, false, false, false, false}},
  };
  for (const Case& c : cases) {
    const PictureKind k = c.hevc ? classifyHevc({c.unit.data(), c.unit.size()}) : classifyH264({c.unit.data(), c.unit.size()});
    EXPECT_EQ(k.found, c.want.found) << c.what;
    EXPECT_EQ(k.key, c.want.key) << c.what;
    EXPECT_EQ(k.intra, c.want.intra) << c.what;
    EXPECT_EQ(k.bidir, c.want.bidir) << c.what;
    EXPECT_EQ(k.nonRef, c.want.nonRef) << c.what;
  }
}

// Gives null for a codec the table does not know. The parser delivers what it finds to the given
// recorder during later calls, so the recorder has to outlive it.
std::unique_ptr<BitstreamParser> makeParser(const char* codec, RecordingEvents& events) {
  const ParserKind* kind = findBitstreamParser(codec);
  return kind ? kind->make(events) : nullptr;
}

TEST(NalParser, TheTableHasTheBuiltInParsers) {
  RecordingEvents events;
  for (const char* codec : {"h264", "avc", "hevc", "h265", "vvc", "h266"}) {
    ASSERT_NE(findBitstreamParser(codec), nullptr) << codec;
    EXPECT_TRUE(findBitstreamParser(codec)->nalUnits) << codec;
    EXPECT_NE(makeParser(codec, events), nullptr) << codec;
  }
  // These two are in the table but are not marked as NAL parsers, so the casts to NalParser that
  // other tests make would not suit them.
  for (const char* codec : {"av1", "prores_raw"}) {
    ASSERT_NE(findBitstreamParser(codec), nullptr) << codec;
    EXPECT_FALSE(findBitstreamParser(codec)->nalUnits) << codec;
  }
  EXPECT_EQ(findBitstreamParser("vp9"), nullptr);
}

TEST(NalParser, ShortAvccLeavesPacketsSplitAsAnnexB) {
  RecordingEvents events;
  auto parser = makeParser("h264", events);
  LogCapture log;
  const auto extra = parser->parseExtraData(bufferOf({1, 0x42, 0, 0x1E, 0xFF, 0xE1}), VideoDecoder::AnnexB);
  ASSERT_TRUE(extra);
  // The failed conversion gives an empty buffer, not null; null from parsePacket means a dropped
  // packet.
  EXPECT_EQ(extra->size(), 0u);
  EXPECT_EQ(log.containing("extra data is not in avcC format").size(), 1u);
  // Length size 0 makes the parser look for start codes. The next two calls prove it: the P slice
  // is dropped and the IDR kept, which takes finding and classifying the units.
  EXPECT_EQ(static_cast<NalParser&>(*parser).nalLengthSize(), 0);
  EXPECT_EQ(parser->parsePacket(packetOf(annexB({kSliceP})), VideoDecoder::AnnexB, VideoDecoder::NonKey), nullptr);
  EXPECT_NE(parser->parsePacket(packetOf(annexB({kIdr})), VideoDecoder::AnnexB, VideoDecoder::NonKey), nullptr);
}

TEST(NalParser, AnnexBExtraDataPassesAndTurnsDolbyVisionModeOn) {
  RecordingEvents events;
  auto parser = makeParser("h264", events);
  // Switched off first, so that the later check sees the extra data turn it on.
  parser->setDoviMode(false);
  const auto extra = bufferOf(annexB({kSps1080, kPps}));
  // The same buffer comes back, not a converted copy, as the data is already in Annex B form.
  EXPECT_EQ(parser->parseExtraData(extra, VideoDecoder::AnnexB | VideoDecoder::ParseParameterSets), extra);
  EXPECT_TRUE(parser->doviMode());
  ASSERT_EQ(events.sizes.size(), 1u);
  EXPECT_EQ(events.sizes[0].width, 1920);
  // The H.264 report carries the macroblock height, not the cropped 1080.
  EXPECT_EQ(events.sizes[0].height, 1088);
  Bytes rebuilt = annexB({kSps1080, kPps});
  rebuilt.resize(rebuilt.size() + kNalPadding, 0);
  EXPECT_EQ(events.sizes[0].extra, rebuilt);
}

TEST(NalParser, LengthPrefixedPacketsBecomeAnnexBWithTheParameterSetsOnce) {
  RecordingEvents events;
  auto parser = makeParser("h264", events);
  const uint16_t options = VideoDecoder::AnnexB | VideoDecoder::ParameterSets;
  const auto extra = parser->parseExtraData(bufferOf(avccOf(kSps1080, kPps)), options);
  Bytes sets = annexB({kSps1080, kPps});
  sets.resize(sets.size() + kNalPadding, 0);
  EXPECT_EQ(bytesOf(extra), sets);
  LogCapture log;
  const Bytes packet = lengthPrefixed({kSeiH264, kIdr});
  // The first packet gets the converted sets in front, padding zeros included; zeros ahead of a
  // start code are allowed in Annex B.
  EXPECT_EQ(bytesOf(parser->parsePacket(packetOf(packet), options, VideoDecoder::Default)),
            concat({sets, annexB({kSeiH264, kIdr})}));
  EXPECT_EQ(log.containing("insert CSD").size(), 1u);
  // The second identical packet goes out without the sets, and the message count stays at one.
  EXPECT_EQ(bytesOf(parser->parsePacket(packetOf(packet), options, VideoDecoder::Default)), annexB({kSeiH264, kIdr}));
  EXPECT_EQ(log.containing("insert CSD").size(), 1u);
  // Without AnnexB the length fields stay and the length size comes from the record.
  auto plain = makeParser("h264", events);
  plain->parseExtraData(bufferOf(avccOf(kSps1080, kPps)), VideoDecoder::Captions);
  EXPECT_EQ(static_cast<NalParser&>(*plain).nalLengthSize(), 4);
  EXPECT_EQ(bytesOf(plain->parsePacket(packetOf(packet), VideoDecoder::Captions, VideoDecoder::Default)), packet);
}

TEST(NalParser, DropOptionsByFirstPictureUnit) {
  struct Case {
    const char* what;
    Bytes packet;
    uint8_t drop;
    bool dropped;
  };
  // The first unit that holds a picture decides, so an SEI before a P slice does not save the
  // packet, while a packet with no picture is kept under NonKey. The B slice is also a
  // non-reference one and therefore falls under both NonRef and Bidir.
  const Case cases[] = {
      {"NonKey drops type 1", annexB({kSliceP}), VideoDecoder::NonKey, true},
      {"NonKey keeps type 5", annexB({kIdr}), VideoDecoder::NonKey, false},
      {"NonKey keeps SEI only", annexB({kSeiH264}), VideoDecoder::NonKey, false},
      {"SEI before the slice", annexB({kSeiH264, kSliceP}), VideoDecoder::NonKey, true},
      {"NonRef drops non-reference B", annexB({kSliceBNonRef}), VideoDecoder::NonRef, true},
      {"NonRef keeps P", annexB({kSliceP}), VideoDecoder::NonRef, false},
      {"Bidir drops B", annexB({kSliceBNonRef}), VideoDecoder::Bidir, true},
      {"NonIntra drops P", annexB({kSliceP}), VideoDecoder::NonIntra, true},
      {"NonIntra keeps IDR", annexB({kIdr}), VideoDecoder::NonIntra, false},
      {"All drops IDR", annexB({kIdr}), VideoDecoder::All, true},
      {"None keeps", annexB({kSliceBNonRef}), VideoDecoder::None, false},
      {"Default keeps", annexB({kSliceBNonRef}), VideoDecoder::Default, false},
  };
  RecordingEvents events;
  // One parser serves all cases, which works because the drop option is passed with each call.
  auto parser = makeParser("h264", events);
  for (const Case& c : cases)
    EXPECT_EQ(parser->parsePacket(packetOf(c.packet), VideoDecoder::AnnexB, c.drop) == nullptr, c.dropped) << c.what;
  // VVC has no classification: only All drops.
  auto vvc = makeParser("vvc", events);
  EXPECT_NE(vvc->parsePacket(packetOf(annexB({kSliceP})), VideoDecoder::AnnexB, VideoDecoder::NonKey), nullptr);
  EXPECT_EQ(vvc->parsePacket(packetOf(annexB({kSliceP})), VideoDecoder::AnnexB, VideoDecoder::All), nullptr);
}

// Builds a caption message in the ATSC "GA94" layout. The announced count and the number of
// triplets written are separate arguments, so they can be made to differ. The size must fit one
// byte below 255: two triplets give 10 + 6 + 1 = 17.
Bytes captionSei(bool hevc, int ccCount, int triplets) {
  Bytes payload = {0xB5, 0x00, 0x31, 'G', 'A', '9', '4', 0x03, static_cast<uint8_t>(0xC0 | ccCount), 0xFF};
  for (int i = 0; i < triplets; ++i) payload.insert(payload.end(), {0xFC, static_cast<uint8_t>(0x80 + i), 0x80});
  payload.push_back(0xFF);  // marker
  Bytes rbsp = {4, static_cast<uint8_t>(payload.size())};
  rbsp.insert(rbsp.end(), payload.begin(), payload.end());
  rbsp.push_back(0x80);
  // Both branches escape the payload once: hevcUnit does it itself, the H.264 branch does it here.
  return hevc ? hevcUnit(39, rbsp) : concat({{0x06}, withEmulationPrevention(rbsp)});
}

TEST(NalParser, CaptionsSeiAndParameterSetsOfKeyPackets) {
  for (const bool hevc : {false, true}) {
    RecordingEvents events;
    auto parser = makeParser(hevc ? "hevc" : "h264", events);
    const Bytes slice = hevc ? hevcUnit(19, {0x80}) : kIdr;
    const Bytes sps = hevc ? hevcSps1080() : kSps1080;
    const Bytes pps = hevc ? hevcUnit(34, {0xC0}) : kPps;
    const uint16_t options = VideoDecoder::Captions | VideoDecoder::SEI | VideoDecoder::ParseParameterSets;
    // The last argument of packetOf marks a key packet, which the parameter sets need to be looked
    // at.
    parser->parsePacket(packetOf(annexB({sps, pps, captionSei(hevc, 2, 2), slice}), 1.5, true), options,
                        VideoDecoder::Default);
    ASSERT_EQ(events.captionList.size(), 1u) << hevc;
    EXPECT_EQ(events.captionList[0].first, 1.5);
    // Just the triplets arrive, without the header before them or the marker after them.
    EXPECT_EQ(events.captionList[0].second, (Bytes{0xFC, 0x80, 0x80, 0xFC, 0x81, 0x80}));
    ASSERT_EQ(events.seiList.size(), 1u);
    // The same message is also reported as a plain SEI, because both options are set.
    EXPECT_EQ(events.seiList[0].type, 4);
    ASSERT_EQ(events.sizes.size(), 1u);
    EXPECT_EQ(events.sizes[0].width, 1920);
    // HEVC reports the cropped height, H.264 the macroblock height, for the same picture.
    EXPECT_EQ(events.sizes[0].height, hevc ? 1080 : 1088);
    // A packet that is not a key packet has its parameter sets ignored.
    parser->parsePacket(packetOf(annexB({sps, pps, slice}), 2.0, false), options, VideoDecoder::Default);
    EXPECT_EQ(events.sizes.size(), 1u);
  }
}

Bytes rpuUnit(int temporalIdPlus1) {
  // Not a valid RPU: only whether it is looked at matters here.
  return hevcUnit(62, {0x19, 0x08, 0x09, 0x00, 0x80}, 0, temporalIdPlus1);
}

TEST(NalParser, RpuOfTheWrongTemporalLayerIsNotParsed) {
  RecordingEvents events;
  auto parser = makeParser("hevc", events);
  // Set before each packet, because the first one turns the mode off and would otherwise hide what
  // the second does.
  parser->setDoviMode(true);
  LogCapture log;
  parser->parsePacket(packetOf(annexB({hevcUnit(19, {0x80}), rpuUnit(2)})), VideoDecoder::DolbyVision,
                      VideoDecoder::Default);
  // An RPU with temporal id plus one of 2, next to a slice with 1, counts as none: the mode goes
  // off and no RPU message appears.
  EXPECT_FALSE(parser->doviMode());
  EXPECT_TRUE(log.containing("RPU").empty());
  parser->setDoviMode(true);
  parser->parsePacket(packetOf(annexB({hevcUnit(19, {0x80}), rpuUnit(1)})), VideoDecoder::DolbyVision,
                      VideoDecoder::Default);
  EXPECT_FALSE(log.containing("RPU").empty());  // parsed (and rejected)
  EXPECT_TRUE(events.hdr.empty());
}

TEST(NalParser, HevcAlphaLayerIsProbedSplitAndStripped) {
  const Bytes vps = hevcUnit(32, {0x0C, 0x01});
  const Bytes sps0 = hevcSps1080(), sps1 = hevcUnit(33, {0x01, 0x02}, 1);
  const Bytes pps0 = hevcUnit(34, {0xC0}), pps1 = hevcUnit(34, {0xC1}, 1);
  RecordingEvents events;
  auto parser = makeParser("hevc", events);
  const uint16_t options = VideoDecoder::Layer | VideoDecoder::StripLayers;
  parser->parseExtraData(bufferOf(annexB({vps, sps0, sps1, pps0, pps1})), options);
  auto& hevc = static_cast<HevcParser&>(*parser);
  EXPECT_EQ(hevc.layerId(), 1);
  EXPECT_TRUE(hevc.layerIsAlpha());
  ASSERT_EQ(events.layerExtra.size(), 1u);
  // The layer's units are expected with layer id 0, so a decoder can take them as a stream of
  // their own: header 0x42 0x09 becomes 0x42 0x01, payload unchanged.
  const Bytes cleared1 = hevcUnit(33, {0x01, 0x02}), clearedPps1 = hevcUnit(34, {0xC1});
  // The VPS goes along although it belongs to layer 0; the base layer's own SPS and PPS do not.
  Bytes wantExtra = annexB({vps, cleared1, clearedPps1});
  wantExtra.resize(wantExtra.size() + kNalPadding, 0);
  EXPECT_EQ(events.layerExtra[0], wantExtra);

  const Bytes base = hevcUnit(19, {0x80}), alpha = hevcUnit(19, {0x81}, 1);
  const auto out = parser->parsePacket(packetOf(annexB({base, alpha})), options, VideoDecoder::Default);
  // StripLayers takes the alpha unit out of the returned packet, while Layer delivers it
  // separately.
  EXPECT_EQ(bytesOf(out), annexB({base}));
  ASSERT_EQ(events.layerPackets.size(), 1u);
  EXPECT_EQ(events.layerPackets[0], annexB({hevcUnit(19, {0x81})}));
  EXPECT_EQ(events.layerFlags, VideoDecoder::Layer);

  // The same layers in an hvcC record, marked alpha by an alpha-channel SEI (type 165) in layer 0.
  Bytes hvcc(22, 0);
  hvcc[21] = 3;
  const Bytes alphaSei = hevcUnit(39, {165, 1, 0, 0x80});
  const std::vector<Bytes> arrays[] = {{vps}, {sps0, sps1}, {pps0, pps1}, {alphaSei}};
  hvcc.push_back(4);
  for (const auto& array : arrays) {
    // The array type comes from the first unit's header: 0x42 >> 1 is 33, stored as 0xA1. Units of
    // both layers share an array, since the type is the same.
    hvcc.push_back(static_cast<uint8_t>(0x80 | ((array[0][0] >> 1) & 0x3F)));
    appendBigEndian(hvcc, array.size(), 2);
    for (const Bytes& u : array) {
      appendBigEndian(hvcc, u.size(), 2);
      hvcc.insert(hvcc.end(), u.begin(), u.end());
    }
  }
  RecordingEvents recordEvents;
  auto recordParser = makeParser("hevc", recordEvents);
  recordParser->parseExtraData(bufferOf(hvcc), VideoDecoder::Layer);
  EXPECT_TRUE(static_cast<HevcParser&>(*recordParser).layerIsAlpha());
  ASSERT_EQ(recordEvents.layerExtra.size(), 1u);
  const Bytes& record = recordEvents.layerExtra[0];
  const std::vector<NalUnit> layerSets = hvccUnits(record.data(), record.size());
  // Three sets come back in record form: the VPS and the second layer's SPS and PPS. The alpha SEI
  // is not among them.
  ASSERT_EQ(layerSets.size(), 3u);
  EXPECT_EQ(Bytes(layerSets[0].data, layerSets[0].data + layerSets[0].size), vps);
  EXPECT_EQ(Bytes(layerSets[1].data, layerSets[1].data + layerSets[1].size), cleared1);
  EXPECT_EQ(Bytes(layerSets[2].data, layerSets[2].data + layerSets[2].size), clearedPps1);
  recordParser->parsePacket(packetOf(lengthPrefixed({base, alpha})), VideoDecoder::Layer, VideoDecoder::Default);
  ASSERT_EQ(recordEvents.layerPackets.size(), 1u);
  // The split packet keeps the framing of its input, so length fields stay length fields.
  EXPECT_EQ(recordEvents.layerPackets[0], lengthPrefixed({hevcUnit(19, {0x81})}));

  // One layer only: nothing is split.
  RecordingEvents single;
  auto plain = makeParser("hevc", single);
  plain->parseExtraData(bufferOf(annexB({vps, sps0, pps0})), options);
  // Layer id 0 stands for no second layer, and no separate extra data is reported even though the
  // options ask for it.
  EXPECT_EQ(static_cast<HevcParser&>(*plain).layerId(), 0);
  EXPECT_TRUE(single.layerExtra.empty());
}

}  // namespace
}  // namespace zel::test
