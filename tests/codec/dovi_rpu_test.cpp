// The Dolby Vision RPU parser on hand-built RPUs: the record it fills, every validation message the
// cases reach, what persists between RPUs (and that a failed RPU changes none of it), and corrupt
// coefficients.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "codec/dovi_rpu.h"
#include "codec/nal_parser.h"
#include "support/log_capture.h"
#include "tests/codec/dovi_rpu_fixture.h"
#include "tests/codec/parser_test_support.h"
#include "zel/video_decoder.h"

namespace zel::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Metadata = abi::DolbyVisionMetadata;

// The EMDF container of profile 10 around a body.
Bytes emdf(const Bytes& body, uint64_t sizeField = 0) {
  // A sizeField of 0 writes the real body size. Another value is written as given, so a case can
  // declare a length that does not match the body. The field has 8 bits here, so sizes must stay
  // below 256.
  BitWriter w;
  w.bits(0x01BE6841, 27).bits(sizeField ? sizeField : body.size(), 8).bit(0);
  // The 27 + 8 + 1 bits written first end in the middle of a byte, so the body is not byte-aligned
  // in the container. With the 17 trailing bits and 3 of padding, a body of n bytes gives n + 7
  // bytes.
  w.raw(body).bits(0x400, 17).align();
  return w.bytes();
}

// Resets the record before each parse, so a field the RPU does not carry keeps its default and
// nothing from an earlier call leaks into a comparison. The state is not reset: it links one RPU
// to the next.
bool parse(DoviRpuState& state, const Bytes& bytes, int profile, Metadata& out) {
  out = Metadata{};
  return parseDoviRpu(state, bytes.data(), bytes.size(), profile, out);
}

TEST(DoviRpu, FillsHeaderMappingAndDisplayData) {
  DoviRpuState state;
  Metadata m;
  ASSERT_TRUE(parse(state, hevcPayload({}), 0, m));
  EXPECT_EQ(m.hdr.rpu_type, 2);
  EXPECT_EQ(m.hdr.vdr_rpu_profile, 1);
  EXPECT_EQ(m.hdr.coef_log2_denom, 23);
  EXPECT_EQ(m.hdr.bl_bit_depth, 10);
  EXPECT_EQ(m.hdr.vdr_bit_depth, 12);
  EXPECT_EQ(m.hdr.disable_residual_flag, 1);
  EXPECT_EQ(m.reshaping, 1);
  EXPECT_EQ(m.mapping.nlq_method_idc, -1);
  // The fixture writes pivots as differences: 63, 300, 300 add up to 63, 363, 663. The count is
  // pivotsMinus2 + 2 = 3.
  const auto& curve = m.mapping.curves[0];
  EXPECT_EQ(curve.num_pivots, 3);
  EXPECT_EQ(curve.pivots[0], 63);
  EXPECT_EQ(curve.pivots[2], 663);
  EXPECT_EQ(curve.poly_order[0], 1);
  // Integer part 1 with 23 fraction bits: 1 << 23 plus the fraction.
  EXPECT_EQ(curve.poly_coef[0][0], (int64_t{1} << 23) | 0x1234);
  // The fraction is added upwards even below zero: -2 stands for -2 + 0x1234 / 2^23. The shift is
  // done unsigned because shifting a negative value left was undefined before C++20.
  EXPECT_EQ(curve.poly_coef[0][1], static_cast<int64_t>((static_cast<uint64_t>(-2) << 23) | 0x1234));
  EXPECT_EQ(m.color.scene_refresh_flag, 1);
  // Fixed-point scales: 8192 is 1.0 in this matrix, so -4096 is -0.5. The offset 0x10000000 is
  // 2^28 and reads as 1.0, and 16384 is 1.0 in the LMS matrix.
  EXPECT_DOUBLE_EQ(m.color.ycc_to_rgb_matrix[0], 1.0);
  EXPECT_DOUBLE_EQ(m.color.ycc_to_rgb_matrix[1], -0.5);
  EXPECT_DOUBLE_EQ(m.color.ycc_to_rgb_offset[0], 1.0);
  EXPECT_DOUBLE_EQ(m.color.rgb_to_lms_matrix[8], 1.0);
  EXPECT_EQ(m.color.signal_eotf, 0xBEEF);
  EXPECT_EQ(m.color.signal_bit_depth, 12);
  EXPECT_EQ(m.color.source_min_pq, 62);
  EXPECT_EQ(m.color.source_max_pq, 3079);
  EXPECT_EQ(m.color.source_diagonal, 42);
  // The same RPU in the EMDF container of profile 10.
  Metadata fromEmdf;
  ASSERT_TRUE(parse(state, emdf(rpuBody({})), 10, fromEmdf));
  EXPECT_EQ(std::memcmp(&fromEmdf, &m, sizeof m), 0);
}

TEST(DoviRpu, ValidationFailuresLogTheirMessages) {
  struct Case {
    const char* what;
    Bytes input;
    int profile;
    const char* message;  // null: rejected silently
  };
  Bytes wrongStart = hevcPayload({});
  wrongStart[0] = 0x18;
  Rpu manyPivots;
  manyPivots.pivotsMinus2 = 8;
  Rpu unknownType;
  unknownType.rpuType = 3;
  Rpu badDepth;
  badDepth.signalBitDepth = 5;
  // One above the largest accepted id. The fixture masks the ids in the display data with 15, so
  // only the mapping's id is out of range.
  Rpu bigId;
  bigId.id = 16;
  Bytes noStop = hevcPayload({});
  noStop.back() = 0x81;
  // The second last byte lies wholly inside the 17 trailing bits. It holds 0x20 from the value
  // 0x400, and the flip makes it 0x60, leaving size and body intact.
  Bytes badProtection = emdf(rpuBody({}));
  badProtection[badProtection.size() - 2] ^= 0x40;
  // Of the two wrong container sizes, 5 fails the range check, while 200 is within 6 to 512 and
  // fails only against the bytes present. Messages are matched as substrings, so some stop before
  // a limit.
  const Case cases[] = {
      {"first byte 0x18", wrongStart, 0, "160 RPU validation failed: 25 <= rpu[0] = 24 <= 25\n"},
      {"8 pivots", hevcPayload(manyPivots), 0, "277 RPU validation failed: 0 <= num_pivots_minus_2 = 8 <= "},
      {"rpu_type 3", hevcPayload(unknownType), 0, "Ignore unknown RPU type 3"},
      {"signal bit depth 5", hevcPayload(badDepth), 0, "397 RPU validation failed: 8 <= color->signal_bit_depth = 5"},
      {"vdr_rpu_id 16", hevcPayload(bigId), 0, "262 RPU validation failed: 0 <= vdr_rpu_id = 16"},
      {"EMDF payload size 5", emdf(rpuBody({}), 5), 10, "140 RPU validation failed: 6 <= emdf_payload_size = 5 <= 512\n"},
      {"EMDF size beyond the data", emdf(Bytes(40, 0x80), 200), 10, "bad emdf_payload_size: 200 > "},
      {"EMDF magic", Bytes(12, 0x55), 10, "138 RPU validation failed"},
      {"EMDF protection", badProtection, 10, "157 RPU validation failed"},
      {"no stop byte", noStop, 0, nullptr},
      {"all zero", Bytes(16, 0), 0, "160 RPU validation failed"},
      {"four bytes", {0x19, 0x08, 0x00, 0x80}, 0, nullptr},
      {"0x19 then zeros", {0x19, 0, 0, 0, 0, 0}, 0, nullptr},
  };
  // A new state per case keeps one rejected RPU from influencing the next.
  for (const Case& c : cases) {
    DoviRpuState state;
    Metadata m;
    LogCapture log(abi::LogLevel::Warning);
    EXPECT_FALSE(parse(state, c.input, c.profile, m)) << c.what;
    if (c.message) {
      EXPECT_EQ(log.containing(c.message).size(), 1u) << c.what;
    } else {
      EXPECT_TRUE(log.messages().empty()) << c.what;
    }
  }
}

TEST(DoviRpu, PreviousMappingsAndProfileFourOffsets) {
  DoviRpuState state;
  Metadata m;
  // With no slot filled yet, a reference to an earlier mapping has nothing to fall back on and
  // must fail.
  Rpu previous;
  previous.usePrevious = true;
  previous.id = 3;
  {
    LogCapture log(abi::LogLevel::Warning);
    EXPECT_FALSE(parse(state, hevcPayload(previous), 0, m));
    EXPECT_EQ(log.containing("Unknown previous RPU ID: 0").size(), 1u);
  }
  Metadata first;
  ASSERT_TRUE(parse(state, hevcPayload({}), 0, first));  // fills slot 0
  previous.dm = false;
  ASSERT_TRUE(parse(state, hevcPayload(previous), 0, m));  // slot 3 is empty: slot 0 serves
  EXPECT_EQ(std::memcmp(&m.mapping, &first.mapping, sizeof m.mapping), 0);
  EXPECT_EQ(m.color.source_max_pq, 0);  // no display data in this RPU

  Rpu four;
  // The top bit is set, so the offset has to be read as unsigned. Profile 4 scales it by 2^30
  // (2^31 / 2^30 = 2), the other one by 2^28 (2^31 / 2^28 = 8).
  four.yccOffset = 0x80000000u;
  ASSERT_TRUE(parse(state, hevcPayload(four), 4, m));
  EXPECT_DOUBLE_EQ(m.color.ycc_to_rgb_offset[0], 2.0);
  ASSERT_TRUE(parse(state, hevcPayload(four), 0, m));  // derived profile 8
  EXPECT_DOUBLE_EQ(m.color.ycc_to_rgb_offset[0], 8.0);
}

TEST(DoviRpu, AFailedRpuLeavesTheStoredMappingAlone) {
  DoviRpuState state;
  Metadata m;
  Rpu two;
  two.id = 2;
  ASSERT_TRUE(parse(state, hevcPayload(two), 0, m));
  // Copied because the next parse resets m.
  const Metadata::Mapping stored = m.mapping;
  // The same id with other pivots, failing only in its display data.
  Rpu failing = two;
  // Seven pivots instead of three, so a mapping stored too early would show in the last check. The
  // mapping comes before the display data in the RPU, so it has already been read when the bit
  // depth of 4 is refused.
  failing.pivotsMinus2 = 5;
  failing.signalBitDepth = 4;
  EXPECT_FALSE(parse(state, hevcPayload(failing), 0, m));
  Rpu previous;
  previous.usePrevious = true;
  previous.id = 2;
  previous.dm = false;
  ASSERT_TRUE(parse(state, hevcPayload(previous), 0, m));
  EXPECT_EQ(std::memcmp(&m.mapping, &stored, sizeof stored), 0);
  EXPECT_EQ(m.mapping.curves[0].num_pivots, 3);
}

TEST(DoviRpu, FloatCoefficientsThatFitNoIntegerAreRejected) {
  struct Case {
    float value;
    bool ok;
  };
  const Case cases[] = {
      {1.5f, true},
      {-0.25f, true},
      {std::numeric_limits<float>::quiet_NaN(), false},
      {std::numeric_limits<float>::infinity(), false},
      {-std::numeric_limits<float>::infinity(), false},
      {1e30f, false},
      {-1e30f, false},
  };
  // The value is scaled by 2^32 into a 64-bit integer: 1.5 becomes 6442450944, while 1e30 would
  // need about 4.3e39, far above the limit of about 9.2e18.
  for (const Case& c : cases) {
    DoviRpuState state;
    Metadata m;
    Rpu p;
    p.floatCoefficients = true;
    p.floatValue = c.value;
    LogCapture log(abi::LogLevel::Warning);
    EXPECT_EQ(parse(state, hevcPayload(p), 0, m), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(m.hdr.coef_log2_denom, 32);
      EXPECT_EQ(m.mapping.curves[0].poly_coef[0][0], static_cast<int64_t>(std::ldexp(c.value, 32)));
    } else {
      // Every coefficient of the RPU holds the bad value, yet one message is expected: parsing
      // stops at the first, before the slot is filled.
      EXPECT_EQ(log.containing("does not fit its integer").size(), 1u) << c.value;
      EXPECT_FALSE(state.slots[0]) << c.value;
    }
  }
}

TEST(DoviRpu, EveryTruncationInsideTheDataFailsWithoutTouchingTheState) {
  // The longest cut is full.size() - 6 bytes, which lacks just one byte of the data.
  const Bytes full = hevcPayload({});
  // The CRC and the stop byte (5 bytes) are not read: cuts there still parse.
  for (size_t n = 0; n + 5 <= full.size() - 1; ++n) {
    DoviRpuState state;
    Metadata m;
    Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    // Without it a cut could be refused for its missing stop byte and never reach the check for
    // running out of data. The length 0 has no last byte to set.
    if (!cut.empty()) cut.back() = 0x80;  // a stop byte where the cut ends
    EXPECT_FALSE(parse(state, cut, 0, m)) << n;
    EXPECT_FALSE(state.slots[0]) << n;
  }
}

TEST(DoviRpu, HevcParserReportsTheRpuOfType62) {
  RecordingEvents events;
  HevcParser parser(events);
  parser.setDoviMode(true);
  // The NAL type is in bits 1 to 6 of the first header byte: 0x7C >> 1 = 62, and 0x26 >> 1 = 19
  // for the slice. The payload has runs of zeros, so it needs the escape bytes of a real stream.
  const Bytes rpu = concat({{0x7C, 0x01}, withEmulationPrevention(hevcPayload({}))});
  const Bytes slice = {0x26, 0x01, 0x80};
  parser.parsePacket(packetOf(annexB({slice, rpu}), 0.5), abi::VideoDecoder::DolbyVision, abi::VideoDecoder::Default);
  ASSERT_EQ(events.hdr.size(), 1u);
  EXPECT_EQ(events.hdr[0].first, 0.5);
  EXPECT_EQ(events.hdr[0].second->type, 1);
  EXPECT_EQ(events.hdr[0].second->dovi.color.source_diagonal, 42);
  EXPECT_TRUE(parser.doviMode());
}

}  // namespace
}  // namespace zel::test
