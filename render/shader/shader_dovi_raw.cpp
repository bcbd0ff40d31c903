// Per-frame metadata that changes the colour pipeline: Dolby Vision reshaping (its own matrices and
// per-component curves) and camera RAW correction of Bayer frames.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/shader/shader_generator_private.h"

namespace zel {
namespace {

// LMS (PQ-coded) to BT.2020 RGB for the Dolby Vision IPT-like signal.
constexpr double kLmsToRgb[3][3] = {{3.0644188, -2.1659768, 0.10155818},
                                    {-0.6561211, 1.7855412, -0.12943749},
                                    {0.01736321, -0.04725154, 1.0300425}};

// Guards the loops and divisions of fillDoviCurves: its arrays have room for eight pieces, and a
// blBitDepth of 0 would make the pivot scale 1 / (2^0 - 1), a division by zero.
// applyDynamicMetadata treats a payload refused here as no Dolby Vision.
bool validDovi(const DolbyVisionMetadata& m) {
  // The pivot range and the coefficient scale are powers of two of these.
  if (!m.reshapingPresent || m.blBitDepth < 1 || m.blBitDepth > 16 || m.coefLog2Denom > 63) return false;
  for (const DolbyVisionCurve& c : m.curves) {
    // n pivots bound n - 1 pieces: 2 pivots make one piece, 9 fill the eight slots.
    if (c.pivotCount < 2 || c.pivotCount > 9) return false;
    for (int i = 0; i < c.pivotCount - 1; ++i)
      if (c.mappingMethod[i] < 0 || c.mappingMethod[i] > 1) return false;
  }
  return true;
}

// One MMR piece in one component is enough to give all three components the MMR fields and the MMR
// shader text.
bool curvesHaveMmr(const DolbyVisionMetadata& m) {
  for (const DolbyVisionCurve& c : m.curves)
    for (int method : c.mappingMethod)
      if (method == 1) return true;
  return false;
}

// Builds the struct for one component. fillDoviCurves and the generated shader text use these
// fields by name, so a renamed or added field has to change in all three places, and mmr has to be
// the value the text is built with. Curves with polynomials alone leave out the MMR fields, which
// saves 48 vec4 per component in the uniform block.
UniformNode doviCurveStruct(bool mmr) {
  UniformNode s("DoviCurve", UniformNode::kScalar, UniformNode::Struct);
  s.setStructTypeName("DoviCurve");
  s.addChild(UniformNode("pivots_data", 0x70101)).addChild(UniformNode("coeffs_data", 0x80104));
  if (mmr)
    s.addChild(UniformNode("mmr_data", 0x300104))
        .addChild(UniformNode("methods", UniformNode::kScalar, UniformNode::Int))
        .addChild(UniformNode("mmr_single", UniformNode::kScalar, UniformNode::Int))
        .addChild(UniformNode("min_order", UniformNode::kScalar, UniformNode::Int))
        .addChild(UniformNode("max_order", UniformNode::kScalar, UniformNode::Int));
  return s;
}

void setInt(UniformNode& node, int32_t v) { node.set(&v); }

// The curve values of every component into the "curves" array.
void fillDoviCurves(UniformNode& curves, const DolbyVisionMetadata& m, bool mmr) {
  // Coefficients are integers scaled by 2^coefLog2Denom: with 23, 8388608 becomes 1.0 and -4194304
  // becomes -0.5.
  const double k = 1.0 / std::ldexp(1.0, m.coefLog2Denom);
  // Pivots are codes of the base layer: with 10 bits the divisor is 1023, so pivot 512 becomes
  // about 0.5005 and can be compared with the normalised signal.
  const double p = 1.0 / (std::ldexp(1.0, m.blBitDepth) - 1);
  for (int c = 0; c < 3; ++c) {
    const DolbyVisionCurve& curve = m.curves[c];
    UniformNode& e = curves[c];
    UniformNode& coeffs = e.find("coeffs_data");
    UniformNode& mmrData = e.find("mmr_data");
    bool hasPoly = false, hasMmr = false;
    // minOrder and maxOrder start at the opposite ends of 1 ... 3, so the first MMR piece sets
    // them both.
    int mmrPieces = 0, minOrder = 3, maxOrder = 1;
    const int pieces = curve.pivotCount - 1;
    int mmrCount = 0;
    for (int i = 0; i < pieces; ++i) mmrCount += curve.mappingMethod[i] == 1 ? 1 : 0;
    for (int i = 0; i < pieces; ++i) {
      // Piece i's MMR coefficients sit at 6 i (the one MMR piece of a curve at 0): a shader that cannot
      // index by a value picks them by the same pivots as the piece.
      int used = mmrCount == 1 ? 0 : 6 * i;
      // A polynomial piece stores its three coefficients and leaves w at 0. An MMR piece stores
      // its constant, the index of its first mmr_data slot and, in w, its order. That order is at
      // least 1, so w == 0 tells the shader that the piece is a polynomial.
      float v[4] = {0, 0, 0, 0};
      if (curve.mappingMethod[i] == 0) {
        hasPoly = true;
        const int order = curve.polyOrder[i];
        v[0] = static_cast<float>(curve.polyCoef[i][0] * k);
        v[1] = order >= 1 ? static_cast<float>(curve.polyCoef[i][1] * k) : 0.0f;
        v[2] = order >= 2 ? static_cast<float>(curve.polyCoef[i][2] * k) : 0.0f;
      } else if (mmr) {
        hasMmr = true;
        ++mmrPieces;
        // An order of 0 would look like a polynomial in w, and 4 would read past the three rows of
        // mmrCoef, so the order is held within 1 ... 3.
        const int order = std::min<int>(std::max<int>(curve.mmrOrder[i], 1), 3);
        minOrder = std::min(minOrder, order);
        maxOrder = std::max(maxOrder, order);
        v[0] = static_cast<float>(curve.mmrConstant[i] * k);
        v[1] = static_cast<float>(used);
        // The shader reads only x, y and w of an MMR piece, so z just keeps what the node already
        // holds.
        v[2] = coeffs[i].floats()[2];
        v[3] = static_cast<float>(order);
        // Each order takes two slots: three weights for the components, then four for their
        // products. Order 2 in piece 1 of a curve with several MMR pieces starts at used = 6 and
        // fills slots 6 to 9.
        for (int l = 0; l < order && used + 1 < 48; ++l) {
          const int64_t* co = curve.mmrCoef[i][l];
          const float a[4] = {static_cast<float>(co[0] * k), static_cast<float>(co[1] * k),
                              static_cast<float>(co[2] * k), 0.0f};
          const float b[4] = {static_cast<float>(co[3] * k), static_cast<float>(co[4] * k),
                              static_cast<float>(co[5] * k), static_cast<float>(co[6] * k)};
          mmrData[used].set(a);
          mmrData[used + 1].set(b);
          used += 2;  // within the piece's six
        }
      } else {
        v[1] = 1.0f;  // identity
      }
      coeffs[i].set(v);
    }
    UniformNode& pivots = e.find("pivots_data");
    for (int i = 0; i < 7; ++i) {
      // Only the inner pivots separate pieces. With pivotCount 4, pivots 1 and 2 go to slots 0 and
      // 1, and slots 2 to 6 get 1e9, which the signal, clamped to 1, never reaches.
      const float v = i < curve.pivotCount - 2 ? static_cast<float>(curve.pivots[i + 1] * p) : 1e9f;
      pivots[i].set(&v);
    }
    if (mmr) {
      // A sum of flags: 1 for polynomials, 2 for MMR, 3 for a mixed curve. The values must match
      // DV_RESHAPE_POLY and DV_RESHAPE_MMR in the generated text.
      setInt(e.find("methods"), (hasPoly ? 1 : 0) + (hasMmr ? 2 : 0));
      // Without an MMR piece the three values stay as they were. methods is then 1, and the
      // polynomial result does not depend on them.
      if (hasMmr) {
        setInt(e.find("mmr_single"), mmrPieces == 1 ? 1 : 0);
        setInt(e.find("min_order"), minOrder);
        setInt(e.find("max_order"), maxOrder);
      }
    }
  }
}

// The reshaping of the three components inline, for HLSL: the compilers of older runtimes take neither
// helper functions nor ?:, so the piece is chosen by ifs over the rising pivots and the MMR sums are
// written out per component.
void appendDoviReshapeHLSL(std::string& b, bool mmr) {
  static const char* kComp[3] = {"r", "g", "b"};
  for (int i = 0; i < 3; ++i) {
    const std::string curve = "cb.curves[" + std::to_string(i) + "]";
    // Starts with piece 0, and each pivot that s has reached overrides the choice, so the last one
    // reached wins. This works only while the pivots rise.
    b += "    {\n    s = sig." + std::string(kComp[i]) + ";\n    coeffs = " + curve + ".coeffs_data[0];\n";
    if (mmr) {
      // Slots 0 to 5 serve piece 0 and also a curve's single MMR piece, wherever it lies. The ifs
      // below replace them only when mmr_single is 0.
      for (int k = 0; k < 6; ++k)
        b += "    vec4 mmr" + std::to_string(k) + " = " + curve + ".mmr_data[" + std::to_string(k) + "];\n";
    }
    for (int j = 0; j < 7; ++j) {
      const std::string piece = std::to_string(j + 1);
      b += "    if (s >= " + curve + ".pivots_data[" + std::to_string(j) + "]) {\n        coeffs = " + curve +
           ".coeffs_data[" + piece + "];\n";
      if (mmr) {
        b += "        if (" + curve + ".mmr_single == 0) {\n";
        // Repeats the placement of fillDoviCurves with literal indices: reaching pivot 0 selects
        // piece 1 and its slots 6 to 11.
        for (int k = 0; k < 6; ++k)
          b += "            mmr" + std::to_string(k) + " = " + curve + ".mmr_data[" + std::to_string(6 * (j + 1) + k) +
               "];\n";
        b += "        }\n";
      }
      b += "    }\n";
    }
    const std::string poly = "        s = dot(coeffs.xyz, vec3(1.0, s, s * s));\n";
    if (!mmr) {
      b += poly.substr(4);
    } else {
      // The sums read sig, the three components before reshaping. yuva is overwritten one
      // component at a time, so reading it here would mix reshaped values into the later
      // components.
      const std::string sum =
          "        {\n"
          "        int order = int(coeffs.w);\n"
          "        if (" + curve + ".min_order > order) order = " + curve + ".min_order;\n"
          "        if (" + curve + ".max_order < order) order = " + curve + ".max_order;\n"
          "        vec4 sigX = vec4(sig.x * sig.y, sig.x * sig.z, sig.y * sig.z, sig.x * sig.y * sig.z);\n"
          "        float m = coeffs.x + dot(mmr0.xyz, sig) + dot(mmr1, sigX);\n"
          "        if (order >= 2) {\n"
          "            m = m + dot(mmr2.xyz, sig * sig) + dot(mmr3, sigX * sigX);\n"
          "            if (order >= 3)\n"
          "                m = m + dot(mmr4.xyz, sig * sig * sig) + dot(mmr5, sigX * sigX * sigX);\n"
          "        }\n"
          "        s = m;\n"
          "        }\n";
      // A mixed curve decides per piece by coeffs.w; the other two cases follow from methods
      // alone.
      b += "    if (" + curve + ".methods == DV_RESHAPE_POLY) {\n" + poly + "    } else if (" + curve +
           ".methods == DV_RESHAPE_POLY + DV_RESHAPE_MMR && coeffs.w == 0.0) {\n" + poly + "    } else {\n" + sum +
           "    }\n";
    }
    b += "    yuva." + std::string(kComp[i]) + " = clamp(s, 0.0, 1.0);\n    }\n";
  }
  // Closes the block that buildDoviReshape opens ahead of sig, s and coeffs.
  b += "    }\n";
}

}  // namespace

// Takes over a frame's Dolby Vision values and returns whether the shader must be built again.
// Dolby Vision appearing or vanishing, or a change in its use of MMR, alters the text and needs a
// build. Other matrix or curve changes only update uniforms in place and mark them dirty.
bool ShaderGenerator::Private::applyDynamicMetadata(const abi::HDRDynamicMetadata* m,
                                                    const DolbyVisionMetadata* payload) {
  const bool wasDovi = dyhdr() != 0;
  if (!m) {
    doviMmr = false;
    if (!wasDovi) return false;
    std::memset(static_cast<void*>(&dynamic), 0, sizeof dynamic);
    return true;
  }
  // An unknown type, a null payload or an invalid one ends like a frame without metadata: a build
  // is needed only if Dolby Vision was active before.
  if (m->type != 1 || !payload || !validDovi(*payload)) {
    std::memset(static_cast<void*>(&dynamic), 0, sizeof dynamic);
    doviMmr = false;
    return wasDovi;
  }
  const DolbyVisionMetadata& a = *payload;
  const DolbyVisionMetadata& b = dynamic.dovi;
  // The compared length runs on from the matrix into the offset, so yccToRgbOffset has to follow
  // yccToRgbMatrix directly. b refers to the stored copy, so the comparisons must come before that
  // copy is overwritten.
  const bool matricesChanged =
      std::memcmp(a.yccToRgbMatrix, b.yccToRgbMatrix, sizeof a.yccToRgbMatrix + sizeof a.yccToRgbOffset) != 0;
  const bool curvesChanged = std::memcmp(a.curves, b.curves, sizeof a.curves) != 0;
  const bool oldMmr = doviMmr;
  if (curvesChanged) doviMmr = curvesHaveMmr(a);
  const bool rebuild = dynamic.header.type != 1 || doviMmr != oldMmr;
  if (!rebuild && !matricesChanged && !curvesChanged && a.sourceMinPq == b.sourceMinPq &&
      a.sourceMaxPq == b.sourceMaxPq)
    return false;
  dynamic.header = *m;
  // Copying the bytes, not assigning the struct, carries the padding along, so that the next
  // memcmp of equal curves finds them equal.
  std::memcpy(static_cast<void*>(&dynamic.dovi), payload, sizeof dynamic.dovi);
  if (matricesChanged) {
    mat4Identity(doviMatrix);
    for (int r = 0; r < 3; ++r) {
      double t = 0;
      for (int c = 0; c < 3; ++c) {
        doviMatrix[r + 4 * c] = static_cast<float>(a.yccToRgbMatrix[r * 3 + c]);
        // The offset is subtracted ahead of the matrix, so M (x - o) is stored as M x + t with t =
        // -M o. A row of 1, 0, 1.5 with offsets 0, 0.5, 0.5 gives t = -0.75.
        t -= a.yccToRgbMatrix[r * 3 + c] * a.yccToRgbOffset[c];
      }
      doviMatrix[r + 12] = static_cast<float>(t);
    }
    mat4Multiply(colorTransform, doviMatrix, channelMap);
    // Set directly, because updateColorMatrix returns at once while Dolby Vision is active. For
    // the same reason the brightness, contrast, hue and saturation values play no part here.
    uniforms[0].set(colorTransform);
    std::memcpy(finalMatrix, colorTransform, sizeof finalMatrix);
    markDirty(0);
  }
  if (rebuild) {
    // The old index belongs to the previous shader. At -1 the markDirty below is skipped until
    // buildDoviReshape records the new place.
    curvesIndex = -1;
    float lms[9];  // column-major L × R
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        double s = 0;
        for (int j = 0; j < 3; ++j) s += kLmsToRgb[r][j] * a.rgbToLmsMatrix[j * 3 + c];
        lms[r + 3 * c] = static_cast<float>(s);
      }
    lms2rgb = UniformNode("u_LMS2RGB", UniformNode::kMat3, UniformNode::Float, lms);
    const UniformNode proto = doviCurveStruct(doviMmr);
    curves = UniformNode("curves", 0x30101, UniformNode::Struct);
    // Each component gets its own deep copy, since fillDoviCurves writes different values into the
    // three elements.
    for (int i = 0; i < 3; ++i) curves.setElement(i, proto.deepCopy());
  }
  if (curvesChanged || rebuild) {
    fillDoviCurves(curves, a, doviMmr);
    if (curvesIndex > 0) markDirty(curvesIndex);
  }
  return rebuild;
}

// Adds the reshaping uniforms and shader text during build. It returns false and adds nothing
// without Dolby Vision, and build then takes the raw and scale path. The curves are not linear and
// need the signal already scaled, so scale is sent as u_Scale and build leaves it out of the
// colour matrix.
bool ShaderGenerator::Private::buildDoviReshape(float scale) {
  if (dyhdr() != 1) return false;
  addUniform(lms2rgb);
  // Taken before addUniform, so that it names the slot the curves are about to fill.
  curvesIndex = static_cast<int>(uniforms.size());
  addUniform(curves);
  addUniform(UniformNode("u_Scale", UniformNode::kScalar, UniformNode::Float, &scale));
  // One-plane input arrives in c and needs a yuva declared here. In the other cases the appended
  // text relies on a yuva that already exists.
  const bool onePlane = format.planeCount() == 1 && !yuvSampler;
  if (onePlane) {
    if (format.isRGB()) {
      float m[16];
      // The curves work on luma and chroma, so RGB input first becomes full-range BT.709 YCC, with
      // channelMap applied ahead of that matrix.
      abi::MatrixFromRGB(m, 10, abi::ColorSpace::Matrix::BT709, abi::ColorSpace::Range::Full,
                         abi::ColorSpace::Range::Full, false);
      mat4Multiply(m, m, channelMap);
      addUniform(UniformNode("u_rgb2ycc", UniformNode::kMat4, UniformNode::Float, m));
      texts.beforeRGB += "\n    c.a = 1.0;\n    vec4 yuva = mul(cb.u_rgb2ycc, c);\n    yuva.a = 1.0;\n";
    } else {
      texts.beforeRGB += "\n    vec4 yuva = c;\n";
    }
  }
  std::string& b = texts.beforeRGB;
  b += "\n    {\n    yuva.rgb = yuva.rgb * cb.u_Scale;\n    vec3 sig = clamp(yuva.rgb, 0.0, 1.0);\n"
       "    float s;\n    vec4 coeffs;\n";
  if (language == ShaderLanguage::HLSL) {
    if (doviMmr) texts.header += "\n#define DV_RESHAPE_POLY 1\n#define DV_RESHAPE_MMR  2\n";
    appendDoviReshapeHLSL(b, doviMmr);
    if (onePlane) b += "\n    c = yuva;\n";
    // u_LMS2RGB holds for linear light, so the PQ coding is undone before the matrix and applied
    // again after it.
    texts.rgbProcess += "\n    c = pq_eotf(c, 1.0);\n    c.rgb = mul(cb.u_LMS2RGB, c.rgb);\n    c = pq_oetf(c, 1.0);\n";
    return true;
  }
  std::string& f = texts.functions;
  // Both macros are empty by default. The guard tests only ARGTV_CB, so a header that defines it
  // must define ARGV_CB as well.
  f += "\n#ifndef ARGTV_CB\n#define ARGTV_CB\n#define ARGV_CB\n#endif\n";
  // Finds the piece among seven pivots in three tests. An s between pivots 1 and 2 passes
  // DV_TEST(3), fails DV_TEST(1), passes DV_TEST(2) and gets coefficients 2. An s equal to a pivot
  // belongs to the upper piece, as in the HLSL ifs.
  f += "\nvec4 channel_coeffs(ARGTV_CB int c, float s) {\n"
       "#define DV_TEST(j) (s < cb.curves[c].pivots_data[j])\n"
       "#define DV_COEF(j) cb.curves[c].coeffs_data[j]\n"
       "    return DV_TEST(3) ? (DV_TEST(1) ? (DV_TEST(0) ? DV_COEF(0) : DV_COEF(1)) : (DV_TEST(2) ? DV_COEF(2) : "
       "DV_COEF(3)))\n"
       "                      : (DV_TEST(5) ? (DV_TEST(4) ? DV_COEF(4) : DV_COEF(5)) : (DV_TEST(6) ? DV_COEF(6) : "
       "DV_COEF(7)));\n"
       "#undef DV_TEST\n#undef DV_COEF\n}\n";
  if (doviMmr) {
    texts.header += "\n#define DV_RESHAPE_POLY 1\n#define DV_RESHAPE_MMR  2\n";
    // The curve's max_order and min_order are tested ahead of the piece's own order in coeffs.w,
    // so a curve of order 1 skips the higher terms without looking at the piece.
    f += "\nfloat reshape_mmr(ARGTV_CB vec4 coeffs, vec3 sig, int c, int mmr_single, int min_order, int max_order) {\n"
         "    int idx = mmr_single > 0 ? 0 : int(coeffs.y);\n"
         "    float s = coeffs.x;\n"
         "    vec4 sigX = vec4(sig.x * sig.y, sig.x * sig.z, sig.y * sig.z, sig.x * sig.y * sig.z);\n"
         "    s += dot(cb.curves[c].mmr_data[idx].xyz, sig) + dot(cb.curves[c].mmr_data[idx + 1], sigX);\n"
         "    if (max_order >= 2 && (min_order >= 2 || int(coeffs.w) >= 2)) {\n"
         "        vec3 sig2 = sig * sig;\n        vec4 sigX2 = sigX * sigX;\n"
         "        s += dot(cb.curves[c].mmr_data[idx + 2].xyz, sig2) + dot(cb.curves[c].mmr_data[idx + 3], sigX2);\n"
         "        if (max_order == 3 && (min_order >= 3 || int(coeffs.w) >= 3)) {\n"
         "            s += dot(cb.curves[c].mmr_data[idx + 4].xyz, sig2 * sig) + "
         "dot(cb.curves[c].mmr_data[idx + 5], sigX2 * sigX);\n"
         "        }\n    }\n    return s;\n}\n";
  }
  static const char* kComp[3] = {"r", "g", "b"};
  for (int i = 0; i < 3; ++i) {
    const std::string ci = std::to_string(i);
    b += "    s = sig." + std::string(kComp[i]) + ";\n    coeffs = channel_coeffs(ARGV_CB " + ci + ", s);\n";
    const std::string poly = "dot(coeffs.xyz, vec3(1.0, s, s * s))";
    const std::string mmrCall = "reshape_mmr(ARGV_CB coeffs, sig, " + ci + ", cb.curves[" + ci +
                                "].mmr_single, cb.curves[" + ci + "].min_order, cb.curves[" + ci + "].max_order)";
    if (doviMmr) {
      b += "    if (cb.curves[" + ci + "].methods == DV_RESHAPE_POLY + DV_RESHAPE_MMR)\n        s = coeffs.w == 0.0 ? " +
           poly + " : " + mmrCall + ";\n    else if (cb.curves[" + ci + "].methods == DV_RESHAPE_POLY)\n        s = " +
           poly + ";\n    else\n        s = " + mmrCall + ";\n";
    } else {
      b += "    s = " + poly + ";\n";
    }
    b += "    yuva." + std::string(kComp[i]) + " = clamp(s, 0.0, 1.0);\n";
  }
  b += "    }\n";
  if (onePlane) b += "\n    c = yuva;\n";
  texts.rgbProcess += "\n    c = pq_eotf(c, 1.0);\n    c.rgb = mul(cb.u_LMS2RGB, c.rgb);\n    c = pq_oetf(c, 1.0);\n";
  return true;
}

// Returns whether the shader must be built again, which is so only when RAW metadata appears or
// vanishes. New values of metadata already present just refresh the uniform.
bool ShaderGenerator::Private::applyRawMetadata(const abi::RawMetadata* r) {
  const bool wasPresent = raw.present == 1;
  if (!r || r->present == 0) {
    if (!wasPresent) return false;
    std::memset(static_cast<void*>(&raw), 0, sizeof raw);
    return true;
  }
  // Values of present other than 0 and 1 count as absent.
  if (r->present != 1) {
    raw.present = 0;
    return wasPresent;
  }
  const bool appeared = !wasPresent;
  if (appeared) {
    rawIndex = -1;
    rawNode = UniformNode("raw", UniformNode::kScalar, UniformNode::Struct);
    rawNode.setStructTypeName("RawMetadata");
    rawNode.addChild(UniformNode("ccm", UniformNode::kMat3))
        .addChild(UniformNode("blackLevel", UniformNode::kScalar))
        .addChild(UniformNode("range", UniformNode::kScalar));
  }
  // Unchanged metadata ends here and leaves the uniform clean. A record that has just appeared
  // differs at least in present, so it goes on to fill the new rawNode.
  if (std::memcmp(r, &raw, sizeof raw) == 0) return false;
  std::memcpy(static_cast<void*>(&raw), r, sizeof raw);
  float ccm[9];  // column-major (M × diag(red gain, 1, blue gain)) × scale
  // Each gain scales a whole column, which is the same as scaling that input channel before the
  // matrix.
  const float gains[3] = {raw.redGain, 1.0f, raw.blueGain};
  for (int row = 0; row < 3; ++row)
    for (int c = 0; c < 3; ++c) ccm[row + 3 * c] = raw.colorMatrix[row * 3 + c] * gains[c] * raw.scale;
  rawNode.find("ccm").set(ccm);
  // Integer textures hold at most 32 bits a channel.
  const int bits = std::min(std::max(uiSampler, 0), 32);
  // An integer sampler returns codes, so the black level is turned into codes too: 0.0625 with 10
  // bits becomes about 63.9. uiSampler is read at this moment, so setUISampler has to be called
  // before setRawMetadata.
  const float black = bits ? raw.blackLevel * static_cast<float>(std::ldexp(1.0, bits) - 1) : raw.blackLevel;
  rawNode.find("blackLevel").set(&black);
  const float range = raw.whiteLevel - raw.blackLevel;
  rawNode.find("range").set(&range);
  if (rawIndex >= 0) markDirty(rawIndex);
  return appeared;
}

// Reached only when buildDoviReshape returned false, so Dolby Vision takes precedence over the RAW
// correction. The index is recorded for applyRawMetadata, which can then update values without a
// build.
void ShaderGenerator::Private::buildRawProcess() {
  if (raw.present != 1) return;
  rawIndex = static_cast<int>(uniforms.size());
  addUniform(rawNode);
  texts.beforeRGB +=
      "\n    c.rgb = (c.rgb - cb.raw.blackLevel) / cb.raw.range;\n    c.rgb = mul(cb.raw.ccm, c.rgb);\n";
}

}  // namespace zel
