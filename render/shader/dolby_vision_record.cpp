// A frame's parsed RPU into the shader generator's Dolby Vision record.
#include "render/shader/dolby_vision_record.h"

#include <algorithm>
#include <cstring>

namespace zel {

bool doviRecordFromRpu(const abi::HDRDynamicMetadata& frame, DolbyVisionDynamicMetadata* out) {
  if (!out) return false;
  // Zero-filled first: the generator compares the curve and matrix blocks byte-wise, padding included.
  std::memset(static_cast<void*>(out), 0, sizeof *out);
  const abi::DolbyVisionMetadata& rpu = frame.dovi;
  // Returning here leaves the zero fill in place, because header.type becomes 1 only after this
  // check.
  if (frame.type != 1 || !rpu.reshaping) return false;
  out->header.type = 1;
  DolbyVisionMetadata& m = out->dovi;
  m.coefLog2Denom = rpu.hdr.coef_log2_denom;
  m.blBitDepth = rpu.hdr.bl_bit_depth;
  m.reshapingPresent = rpu.reshaping;
  using Curve = abi::DolbyVisionMetadata::Mapping::ReshapingCurve;
  // std::copy converts element by element, so the integer widths on the two sides may differ, but
  // the memcpy of polyCoef and mmrCoef needs the same element type and order in both records.
  // Slots past pivotCount are copied too and so take part in the generator's byte-wise comparison.
  for (int c = 0; c < 3; ++c) {
    const Curve& from = rpu.mapping.curves[c];
    DolbyVisionCurve& to = m.curves[c];
    to.pivotCount = from.num_pivots;  // the generator refuses counts outside 2 ... 9
    std::copy(std::begin(from.pivots), std::end(from.pivots), to.pivots);
    std::copy(std::begin(from.mapping_idc), std::end(from.mapping_idc), to.mappingMethod);
    std::copy(std::begin(from.poly_order), std::end(from.poly_order), to.polyOrder);
    std::memcpy(to.polyCoef, from.poly_coef, sizeof to.polyCoef);
    std::copy(std::begin(from.mmr_order), std::end(from.mmr_order), to.mmrOrder);
    std::copy(std::begin(from.mmr_constant), std::end(from.mmr_constant), to.mmrConstant);
    std::memcpy(to.mmrCoef, from.mmr_coef, sizeof to.mmrCoef);
  }
  // A matrix of float in the RPU record would have 36 bytes instead of 72 and stop the compile
  // here, where memcpy would otherwise read past its end.
  static_assert(sizeof m.yccToRgbMatrix == sizeof rpu.color.ycc_to_rgb_matrix);
  std::memcpy(m.yccToRgbMatrix, rpu.color.ycc_to_rgb_matrix, sizeof m.yccToRgbMatrix);
  std::memcpy(m.yccToRgbOffset, rpu.color.ycc_to_rgb_offset, sizeof m.yccToRgbOffset);
  std::memcpy(m.rgbToLmsMatrix, rpu.color.rgb_to_lms_matrix, sizeof m.rgbToLmsMatrix);
  m.sourceMinPq = rpu.color.source_min_pq;
  m.sourceMaxPq = rpu.color.source_max_pq;
  return true;
}

}  // namespace zel
