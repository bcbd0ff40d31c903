/*
 * Turns a frame format, its colour description and an output colour into shader text fragments, a
 * list of uniforms and an id for the shader variant. Most setters only store state that the next
 * build reads; the picture adjustments, the metadata setters and the Bayer size can also update
 * uniforms in place. build starts the texts and uniforms afresh, and its steps depend on their
 * order, since each adds to the same strings, colour transform and uniform list. uniforms[0] is
 * the final colour matrix throughout. Changed uniforms gather in a locked set of indices until
 * updateUniforms hands them over.
 */
#include "render/shader/shader_generator.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iostream>

#include "core/env_number.h"
#include "render/shader/shader_generator_private.h"
#include "render/shader/shader_number.h"
#include "zel/log.h"

namespace zel {

using abi::ColorSpace;
using abi::LogLevel;
using P = ColorSpace::Primary;
using T = ColorSpace::Transfer;

namespace {

// Peaks are relative to a white of 203 nits, the same unit as nits / 203 in build.
constexpr float kPqPeak = 49.261086f;   // 10000 / 203
constexpr float kHlgPeak = 3.7741191f;  // 12 / 3.17955

std::atomic<PrecompiledSpirvLookup> gSpirvLookup{nullptr};

// An absent or unreadable value counts as off, as does 0.
bool envFlag(const char* name) {
  int32_t v = 0;
  return envInt32(name, &v) && v != 0;
}

bool useMetadataPrimaries() {
  // Read once per process; later changes of the environment have no effect.
  static const bool on = envFlag("USE_METADATA_PRIMARIES");
  return on;
}

void mat3Identity(float* m) {
  for (int i = 0; i < 9; ++i) m[i] = i % 4 == 0 ? 1.0f : 0.0f;
}

void copy16(float* dst, const float* src) { std::memcpy(dst, src, 16 * sizeof(float)); }

std::string colorText(const char* label, const ColorSpace& cs, const TransferInfo& t, float peak) {
  // to_string may give null for a value it does not know, and std::string must not be built from
  // null.
  auto name = [](const char* s) { return s ? s : "?"; };
  return std::string(label) + name(to_string(cs.primaries)) + " " + name(to_string(cs.transfer)) + " " +
         name(to_string(cs.matrix)) + " " + name(to_string(cs.range)) + ". gamma: " + fixedText(t.gamma) +
         ", signal peak: " + fixedText(peak);
}

// bggr (1, 1), gbrg (0, 1), grbg (1, 0), rggb (0, 0).
void bayerPhase(const abi::VideoFormat& f, int32_t* phase) {
  const char* n = f.name();
  // The tile letters start at the seventh character of the format name. Names of ten characters or
  // fewer are taken as rggb, phase (0, 0).
  const char* tile = std::strlen(n) > 10 ? n + 6 : "rggb";
  phase[0] = (std::strncmp(tile, "bggr", 4) == 0 || std::strncmp(tile, "grbg", 4) == 0) ? 1 : 0;
  phase[1] = (std::strncmp(tile, "bggr", 4) == 0 || std::strncmp(tile, "gbrg", 4) == 0) ? 1 : 0;
}

}  // namespace

// An explicit transfer decides first. The primaries are consulted only when the transfer is not
// one of those listed: P3_D65 without a known transfer gives gamma 2.4, and BT709 gives 2.2.
TransferInfo transferKindOf(const ColorSpace& cs) {
  switch (cs.transfer) {
    case T::GAMMA22: return {TransferKind::Gamma, 2.2f};
    case T::GAMMA28: return {TransferKind::Gamma, 2.8f};
    case T::LINEAR: return {TransferKind::Linear, 0};
    case T::sRGB: return {TransferKind::SRGB, 0};
    case T::PQ: return {TransferKind::PQ, 0};
    case T::XYZ: return {TransferKind::Gamma, 2.6f};
    case T::HLG: return {TransferKind::HLG, 0};
    case T::scRGBLinear: return {TransferKind::SCRGB, 0};
    case T::BFG: return {TransferKind::BFG, 0};
    default: break;
  }
  switch (cs.primaries) {
    case P::BT2100:
    case P::P3_D65: return {TransferKind::Gamma, 2.4f};
    case P::XYZ:
    case P::DCI_P3: return {TransferKind::Gamma, 2.6f};
    case P::BWG: return {TransferKind::BFG, 0};
    default: return {TransferKind::Gamma, 2.2f};
  }
}

void setPrecompiledSpirvLookup(PrecompiledSpirvLookup lookup) { gSpirvLookup = lookup; }

// Has two uses: with a null out it tells whether the environment asks for generic packed YUV,
// otherwise it writes the channel map for the format. For a format without a map it returns false
// and leaves out untouched.
bool genericPackedYUVChannelMap(abi::PixelFormat format, float* out) {
  if (!out) {
    static const bool on = envFlag("GPU_GENERIC_PACKED_YUV");
    return on;
  }
  // Rows Y, U, V, A over the texel's R, G, B, A (a texel holds two pixels).
  float rows[16] = {};
  auto row = [&](int r, float x, float y, float z, float w) {
    rows[r * 4] = x, rows[r * 4 + 1] = y, rows[r * 4 + 2] = z, rows[r * 4 + 3] = w;
  };
  switch (format) {
    // In uyvy422 the texel's R, G, B, A hold U, Y0, V, Y1, so Y is half of G plus half of A, the
    // mean of the two pixels. The other layouts only move the places.
    case abi::uyvy422: row(0, 0, .5f, 0, .5f), row(1, 1, 0, 0, 0), row(2, 0, 0, 1, 0); break;
    case abi::vyuy422: row(0, 0, .5f, 0, .5f), row(1, 0, 0, 1, 0), row(2, 1, 0, 0, 0); break;
    case abi::yuyv422: row(0, .5f, 0, .5f, 0), row(1, 0, 1, 0, 0), row(2, 0, 0, 0, 1); break;
    case abi::yvyu422: row(0, .5f, 0, .5f, 0), row(1, 0, 0, 0, 1), row(2, 0, 1, 0, 0); break;
    default: return false;
  }
  row(3, 0, 0, 0, 1);
  // The rows are written out transposed, as the shader matrices are column-major.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[r + 4 * c] = rows[r * 4 + c];
  return true;
}

// dynamic and raw are cleared as bytes because later frames are compared with them by memcmp. The
// colour matrix is created here as uniform 0, and build keeps that slot.
ShaderGenerator::Private::Private() {
  std::memset(static_cast<void*>(&dynamic), 0, sizeof dynamic);
  std::memset(static_cast<void*>(&raw), 0, sizeof raw);
  mat4Identity(doviMatrix);
  mat3Identity(primMatrix);
  mat4Identity(colorTransform);
  mat4Identity(channelMap);
  mat4Identity(userMatrix);
  mat4Identity(adjustment);
  mat4Identity(finalMatrix);
  outColor.space = {P::BT709, T::UNSPECIFIED, ColorSpace::Matrix::RGB, ColorSpace::Range::Full};
  uniforms.emplace_back("u_colorMatrix", UniformNode::kMat4);
}

void ShaderGenerator::Private::markDirty(int index) {
  std::lock_guard<std::mutex> lock(dirtyMutex);
  dirty.insert(index);
}

// Used after a build, when indices and contents have both changed.
void ShaderGenerator::Private::markAllDirty() {
  std::lock_guard<std::mutex> lock(dirtyMutex);
  for (int i = 0; i < static_cast<int>(uniforms.size()); ++i) dirty.insert(i);
}

// Recomputes uniform 0 from the adjustments, the user matrix and colorTransform, with no new
// shader text needed. The rightmost factor acts first: the sample goes through colorTransform,
// then the user matrix, then hue, saturation, contrast and brightness.
void ShaderGenerator::Private::updateColorMatrix() {
  if (dyhdr() == 1) return;
  // The settings are centred on 0: contrast and saturation of 0 become factors of 1, and hue 1 is
  // half a turn.
  const float b = brightness, c = contrast + 1, s = saturation + 1, theta = hue * 3.14159265358979f;
  float B[16], C[16], S[16], H[16];
  mat4Translate(B, b, b, b);
  mat4Scale(C, c, c, c);
  // Keeps mid-grey fixed: contrast 0.5 gives c = 1.5 and an offset of -0.25, so 0.5 maps to 0.75 -
  // 0.25 = 0.5.
  C[12] = C[13] = C[14] = (1 - c) / 2;
  mat4Identity(S);
  // The weights add up to 1, so greys keep their value at each saturation. With s = 0 the three
  // rows are equal and the picture turns grey.
  const float w[3] = {0.3086f, 0.6094f, 0.0820f};
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col) S[r + 4 * col] = (1 - s) * w[col] + (r == col ? s : 0.0f);
  mat4Identity(H);
  // A rotation around the grey axis. Each row adds up to 3 l + cs = 1, so greys do not move.
  const float k = 1.0f / std::sqrt(3.0f), cs = std::cos(theta), sn = std::sin(theta), l = (1 - cs) / 3;
  const float rows[3][3] = {{l + cs, l - k * sn, l + k * sn}, {l + k * sn, l + cs, l - k * sn},
                            {l - k * sn, l + k * sn, l + cs}};
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col) H[r + 4 * col] = rows[r][col];
  mat4Multiply(adjustment, B, C);
  mat4Multiply(adjustment, adjustment, S);
  mat4Multiply(adjustment, adjustment, H);
  std::string text = "EQ: ";
  appendMatrixText(text, adjustment, 4, 4);
  std::clog << LogLevel::Debug << text << std::endl;
  mat4Multiply(finalMatrix, adjustment, userMatrix);
  mat4Multiply(finalMatrix, finalMatrix, colorTransform);
  uniforms[0].set(finalMatrix);
  markDirty(0);
}

ShaderGenerator::ShaderGenerator() : d_(std::make_unique<Private>()) {}
ShaderGenerator::~ShaderGenerator() = default;

ShaderGenerator& ShaderGenerator::setLanguage(ShaderLanguage language) {
  d_->language = language;
  return *this;
}

ShaderGenerator& ShaderGenerator::setFormat(abi::VideoFormat format) {
  d_->format = format;
  // Bayer data is read as raw samples, so a YUV sampler left from an earlier format is switched
  // off.
  if (format.isBayer()) d_->yuvSampler = false;
  return *this;
}

ShaderGenerator& ShaderGenerator::setAlphaLayer(bool on) {
  d_->alphaLayer = on;
  return *this;
}

ShaderGenerator& ShaderGenerator::setFrameColor(const ShaderColor& color, bool* rebuild) {
  d_->frameColor = color;
  // The pointers are the caller's; the copy lives in `dynamic`.
  d_->frameColor.hdr.dynamic = nullptr;
  d_->frameColor.dolbyVision = nullptr;
  // Passes the caller's color, not the stored copy, whose pointers have just been cleared. When
  // rebuild comes back true, build has to run before the shader fits the frame.
  const bool changed = d_->applyDynamicMetadata(color.hdr.dynamic, color.dolbyVision);
  if (rebuild) *rebuild = changed;
  return *this;
}

ShaderGenerator& ShaderGenerator::setSignalPeak(float peak) {
  d_->peakRequest = peak;
  return *this;
}

ShaderGenerator& ShaderGenerator::setOutputColor(const ShaderColor& color) {
  d_->outColor = color;
  d_->outColor.hdr.dynamic = nullptr;
  d_->outColor.dolbyVision = nullptr;
  return *this;
}

const ShaderColor& ShaderGenerator::outputColor() const { return d_->outColor; }

ShaderGenerator& ShaderGenerator::setTexture16(bool on) {
  d_->texture16 = on;
  return *this;
}

ShaderGenerator& ShaderGenerator::setChannelMap(const float* m) {
  if (m) copy16(d_->channelMap, m);
  return *this;
}

ShaderGenerator& ShaderGenerator::setGenericPackedYUV(bool on) {
  d_->genericPackedYUV = on;
  return *this;
}

ShaderGenerator& ShaderGenerator::setTextureArrays(unsigned mask) {
  // Only four bits are kept, matching the four id bits from 37 on.
  d_->textureArrays = mask & 0xf;
  return *this;
}

ShaderGenerator& ShaderGenerator::setBayerSize(int width, int height) {
  // Sizes below 1 are raised to 1.
  const float size[2] = {static_cast<float>(std::max(width, 1)), static_cast<float>(std::max(height, 1))};
  if (size[0] == d_->bayerSize[0] && size[1] == d_->bayerSize[1]) return *this;
  d_->bayerSize[0] = size[0];
  d_->bayerSize[1] = size[1];
  // The index is set only by an HLSL build for a Bayer format. Otherwise the size just waits in
  // bayerSize for such a build.
  if (d_->bayerSizeIndex >= 0) {
    d_->uniforms[static_cast<size_t>(d_->bayerSizeIndex)].set(size);
    d_->markDirty(d_->bayerSizeIndex);
  }
  return *this;
}

ShaderGenerator& ShaderGenerator::setYUVSampler(bool on) {
  d_->yuvSampler = on;
  // A YUV sampler and an integer sampler exclude each other; whichever is switched on last turns
  // the other off.
  if (on) d_->uiSampler = 0;
  return *this;
}

ShaderGenerator& ShaderGenerator::setUISampler(int bits) {
  d_->uiSampler = bits;
  if (bits > 0) d_->yuvSampler = false;
  return *this;
}

ShaderGenerator& ShaderGenerator::setRawMetadata(const abi::RawMetadata* raw, bool* changed) {
  const bool c = d_->applyRawMetadata(raw);
  if (changed) *changed = c;
  return *this;
}

namespace {
// A NaN never equals, so setting NaN always counts as a change.
bool storeChanged(float& slot, float v) {
  const bool changed = !(slot == v);
  slot = v;
  return changed;
}
}  // namespace

ShaderGenerator& ShaderGenerator::setBrightness(float v) {
  // Setting the same value again does no work, so a caller may set it for each frame.
  if (storeChanged(d_->brightness, v)) d_->updateColorMatrix();
  return *this;
}
ShaderGenerator& ShaderGenerator::setContrast(float v) {
  if (storeChanged(d_->contrast, v)) d_->updateColorMatrix();
  return *this;
}
ShaderGenerator& ShaderGenerator::setHue(float v) {
  if (storeChanged(d_->hue, v)) d_->updateColorMatrix();
  return *this;
}
ShaderGenerator& ShaderGenerator::setSaturation(float v) {
  if (storeChanged(d_->saturation, v)) d_->updateColorMatrix();
  return *this;
}

ShaderGenerator& ShaderGenerator::setColorScale(float r, float g, float b) {
  // Scale and offset share userMatrix, and each call replaces it whole, so the later of
  // setColorScale and setColorOffset wins.
  mat4Scale(d_->userMatrix, r, g, b);
  d_->updateColorMatrix();
  return *this;
}

ShaderGenerator& ShaderGenerator::setColorOffset(float r, float g, float b) {
  mat4Translate(d_->userMatrix, r, g, b);
  d_->updateColorMatrix();
  return *this;
}

// Builds the texts, uniforms and id from the stored state. The uniform list is cut to its first
// entry and refilled, so the indices kept for in-place updates are reset first and recorded again
// as their uniforms are added.
void ShaderGenerator::build() {
  Private& d = *d_;
  // 1
  d.texts = ShaderTexts();
  d.uniforms.resize(1);
  d.curvesIndex = d.rawIndex = -1;
  mat3Identity(d.primMatrix);
  d.channel16To8 = false;
  const abi::VideoFormat& fmt = d.format;
  // A copy, because step 11 may replace its primaries. outCs stays a reference.
  ColorSpace frameCs = d.frameColor.space;
  const ColorSpace& outCs = d.outColor.space;
  // 2, 3
  d.transferIn = transferKindOf(frameCs);
  d.transferOut = transferKindOf(outCs);
  d.peakOut = d.transferOut.kind == TransferKind::PQ ? kPqPeak
              : d.transferOut.kind == TransferKind::HLG ? kHlgPeak
                                                         : 1.0f;
  // 4
  if (d.peakRequest >= 0) {
    const float base = frameCs.transfer == T::PQ ? kPqPeak : frameCs.transfer == T::HLG ? kHlgPeak : 1.0f;
    d.peakIn = base;
    if (base > 1) {
      float nits = 0;
      // MaxCLL goes before the mastering peak. With PQ and MaxCLL 1000 the peak is 1000 / 203,
      // about 4.93. A peak of 100 nits gives 0.49, which is not above 1, so the nominal 49.26
      // stays.
      if (d.frameColor.hdr.contentLight.MaxCLL)
        nits = static_cast<float>(d.frameColor.hdr.contentLight.MaxCLL);
      else if (d.frameColor.hdr.mastering.maxLuminance > 0)
        nits = d.frameColor.hdr.mastering.maxLuminance;
      const float peak = nits / 203.0f;
      if (peak > 1) d.peakIn = peak;
    }
  } else {
    d.peakIn = d.peakRequest;
  }
  // 5
  std::clog << LogLevel::Debug << colorText("frame color: ", frameCs, d.transferIn, d.peakIn) << std::endl;
  std::clog << LogLevel::Debug << abi::masteringMetadataToString(d.frameColor.hdr.mastering) << " - "
            << abi::contentLightToString(d.frameColor.hdr.contentLight) << std::endl;
  std::clog << LogLevel::Debug << colorText("output color: ", outCs, d.transferOut, d.peakOut) << std::endl;
  // 6
  const abi::MasteringMetadata& mm = d.frameColor.hdr.mastering;
  // Mastering primaries are used only if the environment asks for them and the record has a red x
  // above 0. Otherwise primMatrix stays the identity when both sides share their primaries.
  if (useMetadataPrimaries() && mm.rx > 0) {
    const abi::Primaries from{mm.rx, mm.ry, mm.gx, mm.gy, mm.bx, mm.by, mm.wx, mm.wy};
    abi::MatrixLinearRGB2RGB(d.primMatrix, from, abi::GetPrimariesData(outCs.primaries), false);
  } else if (frameCs.primaries != outCs.primaries) {
    abi::MatrixLinearRGB2RGB(d.primMatrix, abi::GetPrimariesData(frameCs.primaries),
                             abi::GetPrimariesData(outCs.primaries), false);
  }
  {
    std::string text = "rgb primaries matrix: ";
    appendMatrixText(text, d.primMatrix, 3, 3);
    std::clog << LogLevel::Debug << text << std::endl;
  }
  // 7
  mat4Identity(d.colorTransform);
  const bool rgbInput = fmt.isRGB() && !d.yuvSampler;
  const int bpc = fmt.bitsPerChannel();
  const int planes = fmt.planeCount();
  float scale = 1;
  // 8
  if (bpc > 8 && !fmt.isFloat()) {
    const double H = std::ldexp(1.0, bpc) - 1;
    const int storedBits = 8 * ((bpc + 7) / 8);
    if (d.texture16 && !fmt.isBigEndian()) {
      // A 16-bit texture divides codes by 65535, and scale restores the true maximum. Ten bits in
      // the low end (shift 0) give 65535 / 1023, about 64.06; in the high end (shift 6) they give
      // 1023 / 1023 = 1.
      scale = static_cast<float>((std::ldexp(1.0, storedBits - fmt.channelShift(0)) - 1) / H);
    } else {
      d.channel16To8 = true;
      const double w = 255.0 / H;
      // Without a usable 16-bit texture a sample arrives as two bytes, each divided by 255. The
      // weights put them together again: for 10 bits in little-endian order about 0.249 for the
      // first byte and 63.8 for the second. scale stays 1, as the weights already normalise.
      d.to8[0] = static_cast<float>((fmt.isBigEndian() ? 256 : 1) * w);
      d.to8[1] = static_cast<float>((fmt.isBigEndian() ? 1 : 256) * w);
      d.addUniform(UniformNode("u_to8", UniformNode::kVec2, UniformNode::Float, d.to8));
      d.texts.header += "\n#define CHANNEL16_TO8\n";
    }
  }
  // 9
  if (d.uiSampler) {
    d.texts.header += "\n#define sampler2D usampler2D\n#ifdef GL_ES\nprecision highp usampler2D;\n#endif\n";
    // Integer samplers do not normalise, so the division by the storage maximum is added here. For
    // 10 low bits in a 16-bit texture this leaves 1 / 1023, for 8 bits 1 / 255.
    scale *= static_cast<float>(1.0 / (std::ldexp(1.0, 8 * ((bpc + 7) / 8)) - 1));
  }
  // 10
  const bool alpha = fmt.hasAlpha() || d.alphaLayer;
  // Reset for each build, so that setBayerSize cannot write into a slot that now holds another
  // uniform.
  d.bayerSizeIndex = -1;
  if (fmt.isBayer()) {
    int32_t phase[2];
    bayerPhase(fmt, phase);
    d.addUniform(UniformNode("u_bayerPhase", 0x10102, UniformNode::Int, phase));
    if (d.language == ShaderLanguage::HLSL) {  // its compilers of older runtimes have no GetDimensions
      d.bayerSizeIndex = static_cast<int>(d.uniforms.size());
      d.addUniform(UniformNode("u_bayerSize", UniformNode::kVec2, UniformNode::Float, d.bayerSize));
    }
  }
  if (alpha) {
    d.texts.header += "#define HAS_ALPHA\n";
    float a = 1.0f;
    // The colour matrix scales only the three colour components, so alpha has its own factor:
    // about 16.004 for 12 bits.
    if (bpc > 8 && !fmt.isFloat() && !d.channel16To8) a = static_cast<float>(65535.0 / (std::ldexp(1.0, bpc) - 1));
    d.addUniform(UniformNode("u_ScaleA", UniformNode::kScalar, UniformNode::Float, &a));
  }
  // 11
  const abi::Primaries& outPrimaries = abi::GetPrimariesData(outCs.primaries);
  if (fmt.isXYZ() || fmt.isBayer()) {
    if (frameCs.transfer == T::XYZ || fmt.isBayer() || scale > 1) {
      // The XYZ matrix goes into primMatrix, and the changed primaries make step 17 request the
      // conversion that applies it.
      frameCs.primaries = P::XYZ;
      d.frameColor.space.primaries = P::XYZ;
      abi::MatrixXYZ2LinearRGB(d.primMatrix, outPrimaries, false);
    } else {
      // Decodes gamma 2.6 in the text, so that colorTransform can hold the XYZ matrix. The scale
      // is folded into that transform and would act only after the power, which is why a scale
      // above 1 takes the other branch.
      d.texts.beforeRGB = planes > 1 ? "\n    yuva.rgb = pow(max(yuva.rgb, 0.0), vec3(2.6, 2.6, 2.6));\n"
                                     : "\n    c.rgb = pow(c.rgb, vec3(2.6, 2.6, 2.6));\n";
      float m3[9];
      abi::MatrixXYZ2LinearRGB(m3, outPrimaries, false);
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) d.colorTransform[r + 4 * c] = m3[r + 3 * c];
    }
  } else if (!rgbInput && fmt.channels() > 1) {
    abi::MatrixToRGB(d.colorTransform, bpc, frameCs.matrix, frameCs.range, ColorSpace::Range::Full, false);
  }
  // 12
  const bool cocgsy = fmt == abi::bc3cocgsy || fmt == abi::bc34cocgsy;
  // Chroma is centred on 128 and divided by the scale held in the third channel: a stored code of
  // 0 divides by 1, a code of 24 by 24 / 8 + 1 = 4.
  if (cocgsy) d.texts.beforeRGB = "\n    c.xy = (c.xy - vec2(128.0/255.0, 128.0/255.0)) / (c.z * 255.0/8.0 + 1.0);\n";
  // 13
  if (!fmt.isRGB() && (d.genericPackedYUV || (d.dyhdr() == 1 && planes == 1))) {
    d.addUniform(UniformNode("u_ChannelMap", UniformNode::kMat4, UniformNode::Float, d.channelMap));
    d.texts.beforeRGB = "\n    c = mul(cb.u_ChannelMap, c);\n    c.a = 1.0;\n";
  } else {
    mat4Multiply(d.colorTransform, d.colorTransform, d.channelMap);
  }
  // 14
  if (d.buildDoviReshape(scale)) {
    // With one plane the channel map has already been applied in the text, so repeating it in the
    // matrix would move the channels twice.
    if (planes > 1)
      mat4Multiply(d.colorTransform, d.doviMatrix, d.channelMap);
    else
      copy16(d.colorTransform, d.doviMatrix);
  } else {
    d.buildRawProcess();
    if (scale != 1) {
      float s[16];
      mat4Scale(s, scale, scale, scale);
      mat4Multiply(d.colorTransform, d.colorTransform, s);
    }
  }
  // 15
  {
    std::string text = "scale: " + fixedText(scale) + ", color transform: ";
    appendMatrixText(text, d.colorTransform, 4, 4);
    std::clog << LogLevel::Debug << text << std::endl;
  }
  // Has to follow the last change of colorTransform, since it folds that matrix into uniform 0.
  d.updateColorMatrix();
  // 16
  uint8_t tm = globalConfig().toneMapping.load();
  // An unknown setting falls back to BT2390.
  if (tm >= static_cast<uint8_t>(ToneMapping::Count)) tm = static_cast<uint8_t>(ToneMapping::BT2390);
  // Tone mapping is dropped when the output reaches the input peak, with 0.1% of slack for
  // rounding: PQ to PQ gives 0, PQ to an output peak of 1 keeps it.
  if (d.peakOut * 1.001f >= d.peakIn || outCs.range == ColorSpace::Range::Wide) tm = 0;
  d.toneMap = tm;
  // 17
  bool primariesDiffer = frameCs.primaries != outCs.primaries;
  // A frame with unknown primaries is taken to match a BT709 output, so no conversion is made for
  // it.
  if ((frameCs.primaries == P::INVALID || frameCs.primaries == P::UNSPECIFIED) && outCs.primaries == P::BT709)
    primariesDiffer = false;
  // 18
  const bool semiPlanar = fmt.isSemiPlanar();
  const bool rgb2ycc = rgbInput && d.dyhdr() != 0;
  const bool rawPresent = d.raw.present == 1;
  uint64_t id = 0;
  // Each choice has its own place in the id, which precompiledSpirv uses as its key, so moving a
  // bit breaks the match with stored shaders. The two transfer kinds and the tone mapping have
  // three bits each: a kind above 7 would spill into the next field.
  auto bit = [&](bool on, int n) { id |= static_cast<uint64_t>(on ? 1 : 0) << n; };
  bit(planes > 1, 0);
  bit(alpha, 1);
  bit(semiPlanar && static_cast<int>(d.language) > 1, 4);
  bit(d.channel16To8, 5);
  bit(fmt.isXYZ(), 6);
  bit(primariesDiffer, 7);
  id |= static_cast<uint64_t>(d.transferIn.kind) << 8;
  id |= static_cast<uint64_t>(d.transferOut.kind) << 11;
  id |= static_cast<uint64_t>(tm & 7) << 14;
  bit(d.genericPackedYUV, 17);
  bit(cocgsy, 18);
  bit(rgb2ycc, 26);
  bit(d.doviMmr, 27);
  id |= static_cast<uint64_t>(d.dyhdr() & 7) << 28;
  bit(d.yuvSampler, 31);
  bit(d.alphaLayer, 32);
  bit(d.uiSampler != 0, 34);
  bit(fmt.isBayer(), 35);
  bit(rawPresent, 36);
  // Texture arrays affect only the HLSL variants, so other languages keep the same id whatever the
  // mask.
  if (d.language == ShaderLanguage::HLSL) id |= static_cast<uint64_t>(d.textureArrays) << 37;
  d.shaderId = id;
  std::clog << LogLevel::Debug << "shader id: " << id << std::endl;
  std::clog << LogLevel::Debug << "shader for planar: " << (planes > 1) << ", alpha: " << alpha
            << ", alpha layer: " << d.alphaLayer << ", 16=>8: " << d.channel16To8 << ", xyz: " << fmt.isXYZ()
            << ", yuv " << d.yuvSampler << " ui " << (d.uiSampler != 0)
            << " sampler, generic packed yuv: " << d.genericPackedYUV << ", cocgsy: " << cocgsy
            << ", bayer: " << fmt.isBayer() << ", primaries diff: " << primariesDiffer
            << ", trc: " << static_cast<int>(d.transferIn.kind) << "=>" << static_cast<int>(d.transferOut.kind)
            << ", tone map: " << static_cast<int>(tm) << ". dyhdr: " << d.dyhdr() << ", dovi.mmr: " << d.doviMmr
            << " .rgb2ycc: " << rgb2ycc << "." << std::endl;
  // 19
  const bool convert = d.transferIn.kind != d.transferOut.kind || primariesDiffer || tm != 0;
  // Dolby Vision goes through appendConversion even when convert is false; p.convert tells it the
  // difference.
  if (convert || d.dyhdr() != 0) {
    ConversionParams p;
    p.in = d.transferIn;
    p.out = d.transferOut;
    p.peakIn = d.peakIn;
    p.peakOut = d.peakOut;
    p.toneMapping = static_cast<ToneMapping>(tm);
    p.convert = convert;
    p.primariesDiffer = primariesDiffer;
    p.primMatrix = d.primMatrix;
    p.framePrimaries = frameCs.primaries;
    p.sdrWhite = globalConfig().sdrWhiteNits.load();
    p.language = d.language;
    appendConversion(d.texts, d.uniforms, p);
  }
  // 20
  if (d.uniforms.size() > 1)
    declareUniforms(d.uniforms.data() + 1, static_cast<int>(d.uniforms.size()) - 1, d.texts.header,
                    d.texts.members);
  d.markAllDirty();
}

uint64_t ShaderGenerator::id() const { return d_->shaderId; }

std::vector<uint8_t> ShaderGenerator::uniformData(UniformLayout rule) {
  return uniformBlockData(d_->uniforms.data(), static_cast<int>(d_->uniforms.size()), rule);
}

// Returns whether anything was dirty, not whether the callback succeeded. When the callback
// returns false, the indices stay dirty and are offered again on the next call. Without a callback
// the set is just cleared.
bool ShaderGenerator::updateUniforms(const std::function<bool(const UniformNode*, int)>& callback) {
  std::vector<UniformNode> changed;
  std::vector<int> indices;
  {
    std::lock_guard<std::mutex> lock(d_->dirtyMutex);
    if (d_->dirty.empty()) return false;
    if (!callback) {
      d_->dirty.clear();
      return true;
    }
    for (int i : d_->dirty) {
      // An index left from a longer uniform list no longer has a node to send.
      if (i < 0 || i >= static_cast<int>(d_->uniforms.size())) continue;
      changed.push_back(d_->uniforms[static_cast<size_t>(i)]);
      indices.push_back(i);
    }
  }
  // Called with copies and without the lock, so the callback may itself mark uniforms dirty
  // without a deadlock.
  if (callback(changed.data(), static_cast<int>(changed.size()))) {
    std::lock_guard<std::mutex> lock(d_->dirtyMutex);
    for (int i : indices) d_->dirty.erase(i);
  }
  return true;
}

bool ShaderGenerator::precompiledSpirv(int stage, std::vector<uint32_t>* blob) const {
  if (!globalConfig().precompiledSpirv.load()) return false;
  // Loaded once, so the null check and the call use the same pointer even if another thread
  // replaces the lookup.
  const PrecompiledSpirvLookup lookup = gSpirvLookup.load();
  return lookup && blob && lookup(stage, d_->shaderId, blob);
}

// Refers to the live list, which build shortens and refills; a caller that needs the values beyond
// the next build has to copy them.
const std::vector<UniformNode>& ShaderGenerator::uniforms() const { return d_->uniforms; }
float ShaderGenerator::inputSignalPeak() const { return d_->peakIn; }
float ShaderGenerator::outputSignalPeak() const { return d_->peakOut; }
int ShaderGenerator::toneMapping() const { return d_->toneMap; }
const float* ShaderGenerator::colorMatrix() const { return d_->uniforms[0].floats(); }

}  // namespace zel
