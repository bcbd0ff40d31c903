/*
 * Turns one RPU into a metadata record in stages: the wrapper is stripped, then header, mapping
 * and colour data are read from one bit position that moves forward through the body. Header
 * values steer the later stages: the base layer depth sets the pivot width, the coefficient type
 * and denominator set how coefficients are read, and the residual flag decides whether NLQ data
 * follows. The order of the reads is the order of the syntax, so none can be moved. Running out of
 * input is tested once, just before the persistent state is changed.
 */
#include "codec/dovi_rpu.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <iostream>
#include <type_traits>
#include <vector>

#include "codec/bit_reader.h"
#include "core/format_string.h"
#include "zel/log.h"

namespace zel {
namespace {

using abi::LogLevel;
using Metadata = abi::DolbyVisionMetadata;
using Curve = Metadata::Mapping::ReshapingCurve;

constexpr uint64_t kMaxDmId = 15;  // DOVI_MAX_DM_ID
constexpr uint32_t kEmdfHeader = 0x01BE6841;

// The result is false in every case, so a caller can log and fail in a single return statement.
bool rejected(const std::string& text) {
  std::clog << LogLevel::Warning << text << std::endl;
  return false;
}

// value = what the syntax element held; the messages keep their numbering and wording.
bool invalid(const char* format, uint64_t value) {
  // The messages print with %d, so a wider value shows only its low 32 bits: 4294967301 is logged
  // as 5, although the range check used the full value.
  return rejected(formatString(format, static_cast<int>(static_cast<int64_t>(value))));
}

// Plain fields and coefficients share one bit position: bits() hands out the same reader that
// coefficient() advances, so calls through either may be mixed freely.
class RpuReader {
 public:
  RpuReader(const uint8_t* data, size_t size) : r_(data, size) {}
  BitReader& bits() { return r_; }

  // Must run after the header is read and before the first coefficient, since both values come
  // from the header.
  void setCoefficients(int type, int log2Denom) {
    type_ = type;
    denom_ = log2Denom;
  }

  // A coefficient with denom_ fraction bits (int64_t: signed, uint64_t: unsigned). Floats that are not
  // finite or do not fit the integer type are corrupt input: converting them would be undefined.
  template <typename T>
  bool coefficient(T* out) {
    constexpr bool isSigned = std::is_signed_v<T>;
    if (type_ == Metadata::RPU_COEFF_FIXED) {
      // The whole part is rounded down and the fraction added on top: with 13 fraction bits, whole
      // -1 and fraction 4096 give -8192 + 4096 = -4096, which is -0.5. Shifting as unsigned keeps
      // the shift of a negative value well defined.
      const uint64_t whole = isSigned ? static_cast<uint64_t>(r_.se()) : r_.ue();
      const uint64_t fraction = r_.bits(denom_);
      *out = static_cast<T>((whole << denom_) | fraction);
      return true;
    }
    // Scales the float to the same fixed-point form as the other branch: 0.5 with 32 fraction bits
    // becomes 2147483648.
    const double v = std::ldexp(static_cast<double>(readFloat()), denom_);
    constexpr double low = isSigned ? -9223372036854775808.0 : 0.0;
    // The upper limits are exclusive powers of two because a double holds 2^63 and 2^64 exactly,
    // but not the largest integers just below them.
    constexpr double high = isSigned ? 9223372036854775808.0 : 18446744073709551616.0;
    // Written as a negated range test so that NaN, for which every comparison is false, is
    // rejected too.
    if (!(v >= low && v < high))
      return rejected(formatString("RPU validation failed: coefficient %g does not fit its integer", v));
    *out = static_cast<T>(v);
    return true;
  }

 private:
  float readFloat() {
    const uint32_t raw = static_cast<uint32_t>(r_.bits(32));
    float f;
    std::memcpy(&f, &raw, sizeof f);
    return f;
  }
  BitReader r_;
  int type_ = Metadata::RPU_COEFF_FIXED;
  int denom_ = 0;
};

// The RPU body of either input form into body; false when there is none.
bool extractBody(const uint8_t* data, size_t size, int profile, std::vector<uint8_t>* body) {
  if (profile != 10) {
    if (data[0] != 0x19) return invalid("160 RPU validation failed: 25 <= rpu[0] = %d <= 25\n", data[0]);
    // Trailing zeros are padding. After they are cut, the last byte has to be the 0x80 that the
    // return statement checks.
    size_t end = size;
    while (end > 1 && data[end - 1] == 0) --end;
    if (end <= 1) return false;
    body->assign(data + 1, data + end);
  } else {
    BitReader r(data, size);
    const uint64_t header = r.bits(27);
    if (header != kEmdfHeader)
      return invalid("138 RPU validation failed: header_magic <= emdf_header = %d <= header_magic\n", header);
    // A size over 255 comes in further groups, each announced by a 1 bit: first byte 0, then a 1
    // bit and 44, give ((0 + 1) << 8) + 44 = 300. The loop ends once the size passes 512, so
    // hostile lengths cannot make it grow without limit.
    uint64_t payloadSize = r.bits(8);
    while (r.bit() == 1 && payloadSize <= 512) payloadSize = ((payloadSize + 1) << 8) + r.bits(8);
    if (payloadSize < 6 || payloadSize > 512)
      return invalid("140 RPU validation failed: 6 <= emdf_payload_size = %d <= 512\n", payloadSize);
    // Compared with the remaining bits before the copy, so the body is never sized for data that
    // is not there.
    if (payloadSize * 8 > r.left())
      return rejected(formatString("bad emdf_payload_size: %llu > %d left",
                                   static_cast<unsigned long long>(payloadSize), static_cast<int>(r.left() / 8)));
    body->resize(payloadSize);
    // The payload does not start on a byte boundary: with a one-byte size, 27 + 8 + 1 = 36 bits
    // come before it. It is therefore copied through the bit reader.
    for (uint8_t& b : *body) b = static_cast<uint8_t>(r.bits(8));
    const uint64_t protection = r.bits(17);
    if (protection != 0x400)
      return invalid("157 RPU validation failed: 0x400 <= emdf_protection = %d <= 0x400\n", protection);
  }
  // Both input forms meet here: whatever the wrapper was, the body must end in the byte 0x80.
  return !body->empty() && body->back() == 0x80;
}

// Relies on a zeroed header: fields of absent sections keep 0, and the depth check at the end uses
// that to tell that they were never read.
bool readHeader(BitReader& r, Metadata::Header& hdr) {
  hdr.rpu_type = static_cast<uint8_t>(r.bits(6));
  if (hdr.rpu_type != 2) return rejected(formatString("Ignore unknown RPU type %u", hdr.rpu_type));
  hdr.rpu_format = static_cast<uint16_t>(r.bits(11));
  hdr.vdr_rpu_profile = static_cast<uint8_t>(r.bits(4));
  hdr.vdr_rpu_level = static_cast<uint8_t>(r.bits(4));
  if (r.bit()) {  // vdr_seq_info_present_flag
    hdr.chroma_resampling_explicit_filter_flag = static_cast<uint8_t>(r.bit());
    hdr.coef_data_type = static_cast<uint8_t>(r.bits(2));
    if (hdr.coef_data_type == Metadata::RPU_COEFF_FIXED) {
      // Kept in 64 bits until the range check, because narrowing first could turn a corrupt value
      // into one that passes.
      const uint64_t denom = r.ue();
      if (denom < 13 || denom > 32)
        return invalid("204 RPU validation failed: 13 <= hdr.coef_log2_denom = %d <= 32\n", denom);
      hdr.coef_log2_denom = static_cast<uint8_t>(denom);
    } else if (hdr.coef_data_type == Metadata::RPU_COEFF_FLOAT) {
      // Float coefficients carry no denominator of their own. 32 makes coefficient() convert them
      // to integers with 32 fraction bits.
      hdr.coef_log2_denom = 32;
    } else {
      return invalid(
          "200 RPU validation failed: RPU_COEFF_FIXED <= hdr.coef_data_type = %d <= RPU_COEFF_FLOAT\n",
          hdr.coef_data_type);
    }
    hdr.vdr_rpu_normalized_idc = static_cast<uint8_t>(r.bits(2));
    hdr.bl_video_full_range_flag = static_cast<uint8_t>(r.bit());
    if ((hdr.rpu_format & 0x700) == 0) {
      const uint64_t bl = r.ue();
      if (bl > 8) return invalid("220 RPU validation failed: 0 <= bl_bit_depth_minus8 = %d <= 8\n", bl);
      // One code packs three fields: the low 8 bits are the depth minus 8, the next 5 bits and the
      // rest are the two mapping fields. For example 0x2102 gives depth 10, ext_mapping_idc_0_4 =
      // 1 and ext_mapping_idc_5_7 = 1.
      const uint64_t el = r.ue();
      if ((el & 0xFF) > 8) return invalid("221 RPU validation failed: 0 <= el_bit_depth_minus8 = %d <= 8\n", el);
      const uint64_t vdr = r.ue();
      if (vdr > 8) return invalid("222 RPU validation failed: 0 <= vdr_bit_depth_minus8 = %d <= 8\n", vdr);
      hdr.bl_bit_depth = static_cast<uint8_t>(bl + 8);
      hdr.el_bit_depth = static_cast<uint8_t>((el & 0xFF) + 8);
      hdr.ext_mapping_idc_0_4 = static_cast<uint8_t>((el >> 8) & 0x1F);
      hdr.ext_mapping_idc_5_7 = static_cast<uint8_t>(el >> 13);
      hdr.vdr_bit_depth = static_cast<uint8_t>(vdr + 8);
      hdr.spatial_resampling_filter_flag = static_cast<uint8_t>(r.bit());
      r.skip(3);
      hdr.el_spatial_resampling_filter_flag = static_cast<uint8_t>(r.bit());
      hdr.disable_residual_flag = static_cast<uint8_t>(r.bit());
    }
  }
  // Without a base layer depth the pivots have no width, so the mapping could not be read. This
  // also refuses headers whose format bits skipped the depth section.
  if (hdr.bl_bit_depth == 0) return rejected("Missing RPU VDR sequence info?");
  return true;
}

// Used when the stream's profile is unknown. For vdr_rpu_profile 1 with EL resampling on and the
// residual enabled, a 12-bit VDR depth gives 7 and any other depth 4; a result of 0 means still
// unknown.
int deriveProfile(const Metadata::Header& hdr) {
  if (hdr.vdr_rpu_profile == 0) return hdr.bl_video_full_range_flag ? 5 : 0;
  if (hdr.vdr_rpu_profile == 1) {
    if (hdr.el_spatial_resampling_filter_flag == 0 || hdr.disable_residual_flag == 1) return 8;
    return hdr.vdr_bit_depth == 12 ? 7 : 4;
  }
  return 0;
}

// On false the mapping may be partly filled, so the caller must discard it. parseDoviRpu passes a
// separate object for this reason.
bool readMapping(RpuReader& rr, const Metadata::Header& hdr, bool useNlq, uint64_t id, Metadata::Mapping& m) {
  BitReader& r = rr.bits();
  m.vdr_rpu_id = static_cast<uint8_t>(id);
  m.mapping_color_space = static_cast<uint8_t>(r.ue());
  m.mapping_chroma_format_idc = static_cast<uint8_t>(r.ue());
  for (Curve& c : m.curves) {
    const uint64_t pivots = r.ue();
    // The code holds the pivot count minus 2, and n pivots bound n - 1 pieces. This limit
    // therefore keeps the number of pieces at MaxPieces or below.
    if (pivots > Curve::MaxPieces - 1)
      return invalid(
          "277 RPU validation failed: 0 <= num_pivots_minus_2 = %d <= "
          "DolbyVisionMetadata::Mapping::ReshapingCurve::MaxPieces - 1\n",
          pivots);
    c.num_pivots = static_cast<uint8_t>(pivots + 2);
    // Pivots are coded as differences and stored as running sums: 64, 100, 200 become 64, 164,
    // 364.
    uint16_t sum = 0;
    for (int i = 0; i < c.num_pivots; ++i) {
      sum = static_cast<uint16_t>(sum + r.bits(hdr.bl_bit_depth));
      c.pivots[i] = sum;
    }
  }
  // -1 marks a mapping without NLQ data; 0 is the one method accepted below.
  m.nlq_method_idc = -1;
  if (useNlq) {
    const uint64_t method = r.bits(3);
    r.skip(2u * hdr.bl_bit_depth);  // nlq_pred_pivot_value, twice
    if (method != 0) return invalid("299 RPU validation failed: 0 <= mapping->nlq_method_idc = %d <= 0\n", method);
    m.nlq_method_idc = 0;
  }
  // The code holds the count minus 1. Clamping before the addition keeps a huge value at INT32_MAX
  // instead of overflowing the signed field.
  m.num_x_partitions = static_cast<int32_t>(std::min<uint64_t>(r.ue(), INT32_MAX - 1) + 1);
  m.num_y_partitions = static_cast<int32_t>(std::min<uint64_t>(r.ue(), INT32_MAX - 1) + 1);
  for (Curve& c : m.curves) {
    for (int i = 0; i < c.num_pivots - 1; ++i) {
      const uint64_t idc = r.ue();
      if (idc > 1) return invalid("311 RPU validation failed: 0 <= mapping_idc = %d <= 1\n", idc);
      c.mapping_idc[i] = static_cast<int32_t>(idc);
      // A polynomial piece of order 1 or 2 has one coefficient more than its order, constant term
      // included, so two or three are read.
      if (idc == 0) {
        const uint64_t order = r.ue();
        if (order > 1) return invalid("316 RPU validation failed: 0 <= poly_order_minus1 = %d <= 1\n", order);
        c.poly_order[i] = static_cast<uint8_t>(order + 1);
        // The extra bit exists only for order 1, so the test of order has to come first or the
        // following reads would be shifted by one bit.
        if (order == 0 && r.bit()) return false;  // linear interpolation is not supported
        for (int k = 0; k <= c.poly_order[i]; ++k)
          if (!rr.coefficient(&c.poly_coef[i][k])) return false;
      } else {
        // The other kind of piece stores one constant, then a row of coefficients for each of its
        // one to three orders.
        const uint64_t order = r.bits(2);
        if (order > 2) return invalid("331 RPU validation failed: 0 <= mmr_order_minus1 = %d <= 2\n", order);
        c.mmr_order[i] = static_cast<uint8_t>(order + 1);
        if (!rr.coefficient(&c.mmr_constant[i])) return false;
        for (int k = 0; k < c.mmr_order[i]; ++k)
          for (int64_t& coef : c.mmr_coef[i][k])
            if (!rr.coefficient(&coef)) return false;
      }
    }
  }
  // NLQ parameters follow the pieces of all curves, and the enhancement layer depth, not the base
  // layer depth, sets the offset's width.
  if (useNlq) {
    for (Metadata::Mapping::NLQ& q : m.nlq) {
      q.nlq_offset = static_cast<uint16_t>(r.bits(hdr.el_bit_depth));
      if (!rr.coefficient(&q.vdr_in_max)) return false;
      if (m.nlq_method_idc == 0 &&
          (!rr.coefficient(&q.linear_deadzone_slope) || !rr.coefficient(&q.linear_deadzone_threshold)))
        return false;
    }
  }
  return true;
}

bool readColor(BitReader& r, int profile, Metadata::Color& c) {
  const uint64_t affected = r.ue();
  const uint64_t current = r.ue();
  if (affected > kMaxDmId) return invalid("362 RPU validation failed: 0 <= affected_dm_id = %d <= DOVI_MAX_DM_ID\n", affected);
  if (current > kMaxDmId) return invalid("363 RPU validation failed: 0 <= current_dm_id = %d <= DOVI_MAX_DM_ID\n", current);
  // An RPU that names two different ids is refused without a log line.
  if (affected != current) return false;
  c.dm_metadata_id = static_cast<uint8_t>(current);
  c.scene_refresh_flag = static_cast<uint8_t>(r.ue());
  // Signed 16-bit values with 13 fraction bits: 8192 becomes 1.0.
  for (double& v : c.ycc_to_rgb_matrix) v = static_cast<int16_t>(r.bits(16)) / 8192.0;
  const bool four = profile == 4;
  for (double& v : c.ycc_to_rgb_offset) {
    const uint32_t raw = static_cast<uint32_t>(r.bits(32));
    // The scale is 2^28, or 2^30 for profile 4. For values above 0x7FFFFFFF both value and divisor
    // are halved, which loses at most the lowest bit: 0x80000000 becomes 0x40000000 / 2^27 = 8.0,
    // or 2.0 for profile 4.
    v = raw > 0x7FFFFFFFu ? (raw / 2) / std::ldexp(1.0, four ? 29 : 27) : raw / std::ldexp(1.0, four ? 30 : 28);
  }
  // This matrix has 14 fraction bits, one more than the one above: 16384 becomes 1.0.
  for (double& v : c.rgb_to_lms_matrix) v = static_cast<int16_t>(r.bits(16)) / 16384.0;
  c.signal_eotf = static_cast<uint16_t>(r.bits(16));
  c.signal_eotf_param0 = static_cast<uint16_t>(r.bits(16));
  c.signal_eotf_param1 = static_cast<uint16_t>(r.bits(16));
  c.signal_eotf_param2 = static_cast<uint32_t>(r.bits(32));
  c.signal_bit_depth = static_cast<uint8_t>(r.bits(5));
  if (c.signal_bit_depth < 8 || c.signal_bit_depth > 16)
    return invalid("397 RPU validation failed: 8 <= color->signal_bit_depth = %d <= 16\n", c.signal_bit_depth);
  c.signal_color_space = static_cast<uint8_t>(r.bits(2));
  c.signal_chroma_format = static_cast<uint8_t>(r.bits(2));
  c.signal_full_range_flag = static_cast<uint8_t>(r.bits(2));
  c.source_min_pq = static_cast<uint16_t>(r.bits(12));
  c.source_max_pq = static_cast<uint16_t>(r.bits(12));
  c.source_diagonal = static_cast<uint16_t>(r.bits(10));
  return true;
}

}  // namespace

bool parseDoviRpu(DoviRpuState& state, const uint8_t* data, size_t size, int profile, Metadata& out) {
  // The length check also lets extractBody read data[0] without a test of its own.
  if (!data || size < 5) return false;
  std::vector<uint8_t> body;
  if (!extractBody(data, size, profile, &body)) return false;
  RpuReader rr(body.data(), body.size());
  BitReader& r = rr.bits();
  if (!readHeader(r, out.hdr)) return false;
  const bool useNlq = (out.hdr.rpu_format & 0x700) == 0 && out.hdr.disable_residual_flag == 0;
  // Derived after unwrapping, which needs the caller's profile, and before readColor, whose offset
  // scale depends on it.
  if (profile == 0) profile = deriveProfile(out.hdr);
  if (profile == 5 && useNlq) return rejected("Profile 5 RPUs should not use NLQ");
  rr.setCoefficients(out.hdr.coef_data_type, out.hdr.coef_log2_denom);
  const bool dmPresent = r.bit() != 0;
  const bool usePrevious = r.bit() != 0;
  // Parsed into copies: the state changes only when the whole RPU is valid.
  std::unique_ptr<Metadata::Mapping> fresh;
  size_t slot = 0;
  if (usePrevious) {
    const uint64_t id = r.ue();
    if (id > kMaxDmId) return invalid("252 RPU validation failed: 0 <= prev_vdr_rpu_id = %d <= DOVI_MAX_DM_ID\n", id);
    // An id with no stored mapping falls back to slot 0: asking for 3 when only slot 0 is filled
    // uses slot 0. The RPU is rejected when that one is empty as well.
    slot = state.slots[id] ? id : 0;
    if (!state.slots[slot]) return rejected(formatString("Unknown previous RPU ID: %u", static_cast<unsigned>(slot)));
    out.mapping = *state.slots[slot];
  } else {
    const uint64_t id = r.ue();
    if (id > kMaxDmId) return invalid("262 RPU validation failed: 0 <= vdr_rpu_id = %d <= DOVI_MAX_DM_ID\n", id);
    slot = id;
    fresh = std::make_unique<Metadata::Mapping>();
    if (!readMapping(rr, out.hdr, useNlq, id, *fresh)) return false;
    out.mapping = *fresh;
  }
  // out is zeroed by the caller, padding included: it is filled in place.
  if (dmPresent && !readColor(r, profile, out.color)) return false;
  // One test covers every read above. It must stay ahead of the two state updates, or a truncated
  // RPU would replace a good mapping used by later RPUs.
  if (r.failed()) return rejected("RPU validation failed: the RPU ends inside its data");
  // fresh is null when a previous mapping was reused, so the slots then stay as they are.
  if (fresh) state.slots[slot] = std::move(fresh);
  if (dmPresent) {
    if (!state.color) state.color = std::make_unique<Metadata::Color>();
    *state.color = out.color;
  }
  out.reshaping = 1;
  return true;
}

}  // namespace zel
