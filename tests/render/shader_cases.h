// Frame descriptions shared by the shader generator tests: colours, a Dolby Vision record, a RAW record,
// and a generator set up the way a renderer does it.
#pragma once

#include <cstring>
#include <functional>
#include <string>

#include "render/shader/dolby_vision_record.h"
#include "render/shader/shader_generator.h"

namespace zel::test {

using abi::ColorSpace;
using CP = ColorSpace::Primary;
using CT = ColorSpace::Transfer;
using CM = ColorSpace::Matrix;
using CR = ColorSpace::Range;

// A maxCll or masteringMax of 0 means the colour describes no such light level; the mastering
// block is then left as ShaderColor makes it.
inline ShaderColor color(CP p, CT t, CM m, CR r, uint32_t maxCll = 0, float masteringMax = 0) {
  ShaderColor c;
  c.space = {p, t, m, r};
  c.hdr.contentLight.MaxCLL = maxCll;
  if (masteringMax > 0) {
    // The first eight values are x, y pairs: the BT.2020 red, green and blue primaries and the D65
    // white point. The mastering display's brightest and darkest levels follow.
    c.hdr.mastering = {0.708f, 0.292f, 0.170f, 0.797f, 0.131f, 0.046f, 0.3127f, 0.329f, masteringMax, 0.005f};
  }
  return c;
}

inline ShaderColor sdr709() { return color(CP::BT709, CT::BT709, CM::BT709, CR::Limited); }
inline ShaderColor pq2100(uint32_t maxCll = 0) { return color(CP::BT2100, CT::PQ, CM::BT2020_NCL, CR::Limited, maxCll); }
inline ShaderColor hlg2100() { return color(CP::BT2100, CT::HLG, CM::BT2020_NCL, CR::Limited); }
inline ShaderColor scrgb() { return color(CP::BT709, CT::scRGBLinear, CM::RGB, CR::Full); }
inline ShaderColor outSdr() { return color(CP::BT709, CT::UNSPECIFIED, CM::RGB, CR::Full); }
inline ShaderColor outPq() { return color(CP::BT2100, CT::PQ, CM::RGB, CR::Full); }

// A Dolby Vision record with identity-like polynomial curves (three pieces on a 10-bit base layer), or
// with one MMR piece per component when mmr is set.
inline DolbyVisionDynamicMetadata doviRecord(bool mmr = false) {
  DolbyVisionDynamicMetadata d;
  // Zeroes the whole record, so whatever is not set below reads as 0; it has to come before the
  // first assignment.
  std::memset(static_cast<void*>(&d), 0, sizeof d);
  d.header.type = 1;
  DolbyVisionMetadata& m = d.dovi;
  m.coefLog2Denom = 23;
  m.blBitDepth = 10;
  m.reshapingPresent = 1;
  // The coefficients are fixed point with 23 fractional bits, as coefLog2Denom says, so 1 << 23
  // stands for 1.0.
  const int64_t one = int64_t{1} << 23;
  for (DolbyVisionCurve& c : m.curves) {
    // Three pivots bound two pieces, 0 to 512 and 512 to 1023 in 10-bit codes, and the loop below
    // fills just those two.
    c.pivotCount = 3;
    c.pivots[0] = 0;
    c.pivots[1] = 512;
    c.pivots[2] = 1023;
    for (int i = 0; i < 2; ++i) {
      c.mappingMethod[i] = 0;
      c.polyOrder[i] = 1;
      c.polyCoef[i][0] = 0;
      c.polyCoef[i][1] = one;  // s -> s
    }
    // The constant term of the upper piece: a signal of 0.75 comes out as 0.75 + 0.0625 = 0.8125,
    // which makes the choice of piece visible in the result.
    c.polyCoef[1][0] = one / 16;  // upper piece lifted by 1/16
    // Only the upper piece changes to MMR; the lower one stays polynomial, so one record exercises
    // both methods.
    if (mmr) {
      c.mappingMethod[1] = 1;
      c.mmrOrder[1] = 1;
      c.mmrConstant[1] = one / 8;
      c.mmrCoef[1][0][0] = one / 2;
    }
  }
  // Row by row the BT.709 conversion from Y, Cb, Cr to RGB, for example R = Y + 1.5748 * Cr.
  const double ycc[9] = {1, 0, 1.5748, 1, -0.1873, -0.4681, 1, 1.8556, 0};
  std::memcpy(m.yccToRgbMatrix, ycc, sizeof ycc);
  // Offsets in 10-bit codes scaled to 0..1: limited-range black at 64 / 1023, about 0.0626, and
  // the chroma centre at 512 / 1023, about 0.5005.
  m.yccToRgbOffset[0] = 64.0 / 1023;
  m.yccToRgbOffset[1] = m.yccToRgbOffset[2] = 512.0 / 1023;
  // Each row sums to 1, so a neutral RGB value gives three equal LMS values.
  const double lms[9] = {0.4120, 0.5239, 0.0641, 0.1667, 0.7204, 0.1129, 0.0241, 0.0755, 0.9004};
  std::memcpy(m.rgbToLmsMatrix, lms, sizeof lms);
  m.sourceMaxPq = 3079;
  return d;
}

// The colour keeps pointers into the caller's record and copies nothing, so *d must outlive every
// ShaderColor made from it.
inline ShaderColor doviColor(const DolbyVisionDynamicMetadata* d) {
  ShaderColor c = color(CP::BT2100, CT::PQ, CM::RGB, CR::Full);
  c.hdr.dynamic = &d->header;
  c.dolbyVision = &d->dovi;
  return c;
}

inline abi::RawMetadata rawRecord(float gain = 2.0f) {
  abi::RawMetadata r;
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  r.present = 1;
  r.blackLevel = 0.0625f;
  r.whiteLevel = 0.9375f;
  r.redGain = gain;
  r.blueGain = 1.5f;
  // Each row sums to 1, for example -0.2 + 1.3 - 0.1, so the matrix shifts colours but leaves a
  // neutral grey as it was.
  const float m[9] = {1.2f, -0.1f, -0.1f, -0.2f, 1.3f, -0.1f, 0.0f, -0.3f, 1.3f};
  std::memcpy(r.colorMatrix, m, sizeof m);
  r.scale = 1.0f;
  return r;
}

// Tests fill this by position, as in {format, frame, output, language, alphaLayer, texture16}, so
// moving a field changes what those lists mean. raw is not owned and must stay alive while the
// setup is used.
struct FrameSetup {
  abi::PixelFormat format;
  ShaderColor frame;
  ShaderColor output = outSdr();
  ShaderLanguage language = ShaderLanguage::GLSL;
  bool alphaLayer = false;
  bool texture16 = true;
  const abi::RawMetadata* raw = nullptr;
  int uiSampler = 0;  // bits of an unsigned-integer texture, 0 for none
  unsigned textureArrays = 0;  // HLSL registers viewing an array slice
};

// The generator's top-level uniform of that name, or null.
inline UniformNode* uniform(const ShaderGenerator& g, const char* name) {
  // The const is cast away on return, so a test can change a uniform even though it holds the
  // generator as const.
  for (const UniformNode& n : g.uniforms())
    if (n.name() == name) return const_cast<UniformNode*>(&n);
  return nullptr;
}

// Every setting here is written on each call, including a null raw record, so a reused generator
// keeps none of these from the case before. The packed YUV switch and the channel map are not
// touched and remain the caller's concern. build() must come last, since it works from what was
// set.
inline void setUp(ShaderGenerator& g, const FrameSetup& s) {
  g.setLanguage(s.language).setFormat(s.format).setAlphaLayer(s.alphaLayer).setTexture16(s.texture16);
  g.setUISampler(s.uiSampler);
  g.setTextureArrays(s.textureArrays);
  bool changed = false;
  g.setRawMetadata(s.raw, &changed);
  g.setFrameColor(s.frame).setSignalPeak(0).setOutputColor(s.output);
  g.build();
}

// Every layout family, colour and output of the generator's table: visit(label, g, setup) for each case,
// with g prepared for it (a packed YUV channel map, RAW metadata cleared after). The visitor sets the
// language and builds.
using ShaderTableVisitor = std::function<void(const std::string& label, ShaderGenerator& g, const FrameSetup& s)>;
// For each of the two outputs there are 20 * 5 YUV, 8 * 4 RGB, 3 * 2 Bayer, 2 integer and 2 * 2
// XYZ cases, 144 in all and 288 together. The setups point to records local to this function, so a
// visitor must not keep one after it returns.
inline void forEachShaderTableCase(const ShaderTableVisitor& addTargets) {
  const DolbyVisionDynamicMetadata poly = doviRecord(false);
  const DolbyVisionDynamicMetadata mmr = doviRecord(true);
  const abi::RawMetadata raw = rawRecord();
  struct Colour {
    const char* name;
    ShaderColor c;
  };
  const Colour yuvColours[] = {
      {"sdr709", sdr709()},
      {"pq", color(CP::BT2100, CT::PQ, CM::BT2020_NCL, CR::Limited, 1000, 4000)},
      {"hlg", hlg2100()},
      {"dovi", doviColor(&poly)},
      {"dovi-mmr", doviColor(&mmr)},
  };
  struct Format {
    abi::PixelFormat f;
    bool texture16 = true;
    bool alphaLayer = false;
  };
  const Format yuvFormats[] = {
      {abi::nv12}, {abi::nv21}, {abi::yuv420p}, {abi::yuv422p}, {abi::yuv444p}, {abi::p010le},
      {abi::p010le, false}, {abi::yuv420p10le}, {abi::yuv420p10le, false}, {abi::yuv444p16le},
      {abi::yuva420p}, {abi::yuva444p10le, false}, {abi::nv12a}, {abi::yuyv422}, {abi::uyvy422},
      {abi::yuv420p, true, true}, {abi::gray}, {abi::gray10le}, {abi::ya8}, {abi::bc3cocgsy},
  };
  const Format rgbFormats[] = {{abi::rgba}, {abi::bgr0}, {abi::rgb48le}, {abi::rgb48le, false}, {abi::gbrp},
                               {abi::gbrap10le}, {abi::rgbaf16le}, {abi::rgba, true, true}};
  const ShaderColor outputs[] = {outSdr(), outPq()};
  ShaderGenerator g;
  for (const ShaderColor& out : outputs) {
    for (const Format& f : yuvFormats)
      for (const Colour& c : yuvColours) {
        // Left unset at first; it is read only when the format turns out to be packed and the call
        // has filled it.
        float map[16];
        const bool packed = genericPackedYUVChannelMap(f.f, map);
        g.setGenericPackedYUV(packed);
        if (packed) g.setChannelMap(map);
        FrameSetup s{f.f, c.c, out};
        s.texture16 = f.texture16;
        s.alphaLayer = f.alphaLayer;
        addTargets(std::string(abi::VideoFormat(f.f).name()) + " " + c.name, g, s);
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // The one generator serves all cases and setUp() does not reset these two, so without this
        // line the cases after a packed format would be built with its channel map.
        g.setGenericPackedYUV(false).setChannelMap(identity);
      }
    for (const Format& f : rgbFormats)
      for (const Colour& c : {Colour{"srgb", color(CP::BT709, CT::sRGB, CM::RGB, CR::Full)},
                              Colour{"scrgb", scrgb()}, Colour{"dovi", doviColor(&poly)},
                              Colour{"bfg", color(CP::BWG, CT::BFG, CM::RGB, CR::Full)}}) {
        FrameSetup s{f.f, c.c, out};
        s.texture16 = f.texture16;
        s.alphaLayer = f.alphaLayer;
        addTargets(std::string(abi::VideoFormat(f.f).name()) + " " + c.name, g, s);
      }
    const ShaderColor linear = color(CP::BT709, CT::LINEAR, CM::RGB, CR::Full);
    for (abi::PixelFormat f : {abi::bayer_rggb8, abi::bayer_bggr16le, abi::bayer_grbg16be})
      for (const abi::RawMetadata* r : {static_cast<const abi::RawMetadata*>(nullptr), &raw}) {
        FrameSetup s{f, linear, out};
        s.raw = r;
        addTargets(std::string(abi::VideoFormat(f).name()) + (r ? " raw" : ""), g, s);
        // The visitor may have set the raw record through setUp(); clearing it here keeps it out
        // of the next case. Whether that changed anything is of no interest, hence the second
        // null.
        g.setRawMetadata(nullptr, nullptr);
      }
    // Unsigned-integer textures (OpenGL).
    for (abi::PixelFormat f : {abi::bayer_rggb16le, abi::gray16le}) {
      FrameSetup s{f, linear, out};
      s.raw = f == abi::bayer_rggb16le ? &raw : nullptr;
      s.uiSampler = 16;
      addTargets(std::string(abi::VideoFormat(f).name()) + " ui16", g, s);
      g.setRawMetadata(nullptr, nullptr);
    }
    for (abi::PixelFormat f : {abi::xyz12le, abi::xyz12be}) {
      addTargets(abi::VideoFormat(f).name(), g, {f, color(CP::XYZ, CT::XYZ, CM::RGB, CR::Full), out});
      addTargets(std::string(abi::VideoFormat(f).name()) + " gamma", g,
                 {f, color(CP::BT709, CT::GAMMA22, CM::RGB, CR::Full), out, ShaderLanguage::GLSL, false, false});
    }
  }
}

}  // namespace zel::test
