// Colour-space and HDR10 conversions for DXGI swap chains and video processors.
#include "d3d/dxgi_color.h"

#include <cmath>
#include <limits>

namespace zel {
namespace {

using P = abi::ColorSpace::Primary;
using T = abi::ColorSpace::Transfer;
using M = abi::ColorSpace::Matrix;
using R = abi::ColorSpace::Range;
namespace C = dxgi;

// The first value for limited range, the second for every other range.
C::ColorSpaceType byRange(const abi::ColorSpace& cs, C::ColorSpaceType limited, C::ColorSpaceType other) {
  return cs.range == R::Limited ? limited : other;
}

// value * scale in [0, max]; NaN gives 0 (a bare cast of an out-of-range float is undefined).
template <typename U>
U saturated(float value, float scale) {
  const double v = static_cast<double>(value) * scale;
  // Written as a negation because comparisons with NaN are false; v <= 0 would let NaN through to
  // the cast.
  if (!(v > 0)) return 0;
  constexpr double kMax = static_cast<double>(std::numeric_limits<U>::max());
  // The limit is tested before the cast. With scale 50000 and 16 bits, 0.25 gives 12500, while 1.5
  // would be 75000 and becomes 65535. Fractions are cut off, not rounded.
  return v >= kMax ? std::numeric_limits<U>::max() : static_cast<U>(v);
}

void chromaticity(uint16_t out[2], float x, float y) {
  out[0] = saturated<uint16_t>(x, 50000.0f);
  out[1] = saturated<uint16_t>(y, 50000.0f);
}

}  // namespace

// Decides by matrix, then primaries, then transfer, and last range. Just the matrix value RGB
// takes the RGB branch; every other one, UNSPECIFIED included, maps to a YCbCr space. Combinations
// without a case of their own fall back to the 2.2 gamma entry of their branch.
dxgi::ColorSpaceType toDXGIColorSpace(const abi::ColorSpace& cs) {
  if (cs.matrix == M::RGB) {
    if (cs.primaries == P::BT2100) {
      if (cs.transfer == T::PQ) return byRange(cs, C::RGB_STUDIO_G2084_NONE_P2020, C::RGB_FULL_G2084_NONE_P2020);
      return byRange(cs, C::RGB_STUDIO_G22_NONE_P2020, C::RGB_FULL_G22_NONE_P2020);
    }
    // Linear light counts only together with the wide range; with another range it falls through
    // to the 2.2 gamma entries.
    if ((cs.transfer == T::LINEAR || cs.transfer == T::scRGBLinear) && cs.range == R::Wide)
      return C::RGB_FULL_G10_NONE_P709;
    return byRange(cs, C::RGB_STUDIO_G22_NONE_P709, C::RGB_FULL_G22_NONE_P709);
  }
  if (cs.primaries == P::BT2100) {
    // DXGI defines this space with studio range alone, so cs.range is not consulted.
    if (cs.transfer == T::PQ) return C::YCBCR_STUDIO_G2084_LEFT_P2020;
    if (cs.transfer == T::HLG) return byRange(cs, C::YCBCR_STUDIO_GHLG_TOPLEFT_P2020, C::YCBCR_FULL_GHLG_TOPLEFT_P2020);
    return byRange(cs, C::YCBCR_STUDIO_G22_LEFT_P2020, C::YCBCR_FULL_G22_LEFT_P2020);
  }
  if (cs.primaries == P::BT470BG || cs.primaries == P::SMPTE170M)
    return byRange(cs, C::YCBCR_STUDIO_G22_LEFT_P601, C::YCBCR_FULL_G22_LEFT_P601);
  // Tested after the BT.601 primaries, so it is reached only for other primaries: BT.709 primaries
  // with the BT.601 matrix at full range.
  if (cs.transfer == T::SMPTE170M && cs.range == R::Full) return C::YCBCR_FULL_G22_NONE_P709_X601;
  return byRange(cs, C::YCBCR_STUDIO_G22_LEFT_P709, C::YCBCR_FULL_G22_LEFT_P709);
}

// Takes the raw number rather than the enum, so that a value unknown to this switch reaches the
// default and is refused.
bool colorSpaceFromDXGI(abi::ColorSpace& cs, uint32_t dxgiColorSpace) {
  switch (dxgiColorSpace) {
    case C::RGB_FULL_G22_NONE_P709: cs = {P::BT709, T::GAMMA22, M::UNSPECIFIED, R::Full}; return true;
    case C::RGB_FULL_G10_NONE_P709: cs = {P::BT709, T::scRGBLinear, M::RGB, R::Wide}; return true;
    case C::RGB_STUDIO_G22_NONE_P709: cs = {P::BT709, T::GAMMA22, M::UNSPECIFIED, R::Limited}; return true;
    case C::RGB_STUDIO_G22_NONE_P2020: cs = {P::BT2100, T::GAMMA22, M::UNSPECIFIED, R::Limited}; return true;
    case C::RGB_FULL_G2084_NONE_P2020: cs = {P::BT2100, T::PQ, M::BT2020_NCL, R::Full}; return true;
    case C::RGB_STUDIO_G2084_NONE_P2020: cs = {P::BT2100, T::PQ, M::BT2020_NCL, R::Limited}; return true;
    case C::RGB_FULL_G22_NONE_P2020: cs = {P::BT2100, T::GAMMA22, M::BT2020_NCL, R::Full}; return true;
    default: return false;
  }
}

dxgi::HDRMetadataHDR10 toDXGIHDRMetadata(const abi::HDRMetadata& hdr) {
  dxgi::HDRMetadataHDR10 out{};
  const abi::MasteringMetadata& m = hdr.mastering;
  // Red x stands for the whole set: the four points are written together or all stay zero from the
  // initialiser.
  if (m.rx > 0) {
    chromaticity(out.RedPrimary, m.rx, m.ry);
    chromaticity(out.GreenPrimary, m.gx, m.gy);
    chromaticity(out.BluePrimary, m.bx, m.by);
    chromaticity(out.WhitePoint, m.wx, m.wy);
  }
  if (m.maxLuminance > 0) {
    out.MaxMasteringLuminance = saturated<uint32_t>(m.maxLuminance, 10000.0f);
    out.MinMasteringLuminance = saturated<uint32_t>(m.minLuminance, 10000.0f);
  }
  const abi::ContentLightMetadata& l = hdr.contentLight;
  if (l.MaxCLL != 0) {
    // Clamped before narrowing: 70000 becomes 65535, where a bare cast would wrap to 4464. MaxFALL
    // is taken over just when MaxCLL is set.
    out.MaxContentLightLevel = static_cast<uint16_t>(l.MaxCLL > 65535 ? 65535 : l.MaxCLL);
    out.MaxFrameAverageLightLevel = static_cast<uint16_t>(l.MaxFALL > 65535 ? 65535 : l.MaxFALL);
  }
  return out;
}

}  // namespace zel
