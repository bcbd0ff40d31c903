// The colour stages after the matrix: linearisation of the frame's transfer, tone mapping, primaries
// conversion and encoding for the output's transfer. Text is GLSL; the HLSL and Metal prefixes map it, and
// HLSL takes macros where the others have helper functions.
#include <algorithm>
#include <cmath>
#include <string>

#include "render/shader/shader_generator_private.h"
#include "render/shader/shader_number.h"

namespace zel {
namespace {

// "vecN(v, v, ...)" for N = 3, 4 or v itself for a scalar: HLSL has no one-value vector constructor.
std::string splat(const std::string& type, const std::string& v) {
  // Type names other than float and vec4 get three components, so splat("vec3", "0.0") gives
  // "vec3(0.0, 0.0, 0.0)".
  if (type == "float") return v;
  const int n = type == "vec4" ? 4 : 3;
  std::string s = type + "(";
  for (int i = 0; i < n; ++i) s += (i ? ", " : "") + v;
  return s + ")";
}

const std::string kV3 = "vec3";

std::string v3(const std::string& v) { return splat(kV3, v); }

// Emits one overload pair for type t, built on the PQ_* macros in the header text. factor and
// divider set the unit of linear light: callers pass 10000.0/cb.u_SdrWhite, so 1.0 is SDR white. A
// code of 1.0 gives (1 - 0.8359375) / (18.8515625 - 18.6875) = 1, times factor; pq_oetf turns
// factor back into 19.6875 / 19.6875 = 1.
void appendPqFunction(std::string& out, const std::string& t) {
  out += "\n" + t + " pq_eotf(" + t + " c, float factor) {\n";
  out += "    c = pow(max(c, " + splat(t, "0.0") + "), " + splat(t, "1.0/PQ_M2") + ");\n";
  // Codes near black are below PQ_C1 after the first power; holding them at 0 decodes them to
  // black and keeps the next power defined.
  out += "    c = max(c - " + splat(t, "PQ_C1") + ", " + splat(t, "0.0") + ") / (" + splat(t, "PQ_C2") +
         " - PQ_C3*c);\n";
  out += "    c = pow(abs(c), " + splat(t, "1.0/PQ_M1") + ");\n";
  out += "    return c * factor;\n}\n";
  out += "\n" + t + " pq_oetf(" + t + " c, float divider) {\n";
  out += "    c = c / divider;\n";
  out += "    c = pow(abs(c), " + splat(t, "PQ_M1") + ");\n";
  out += "    c = (" + splat(t, "PQ_C1") + " + PQ_C2*c) / (" + splat(t, "1.0") + " + PQ_C3*c);\n";
  out += "    return pow(c, " + splat(t, "PQ_M2") + ");\n}\n";
}

// The same curves as expression macros for any of float, vec3 and vec4 ((c)*0.0 is a zero of c's type).
// Each body names its own parameters only: some HLSL preprocessors do not pass a parameter on into
// another function-like macro.
std::string pqMacros() {
  // Adding this zero to a scalar exponent widens it to c's type, so both arguments of pow have the
  // same shape.
  const std::string zero = "((c)*0.0)";
  // e stands twice in pq_eotf and o twice in pq_oetf, and c is repeated inside them, so an
  // argument is evaluated several times and must have no side effects.
  const std::string e = "pow(max(c, " + zero + "), " + zero + " + 1.0/PQ_M2)";
  const std::string o = "pow(abs((c) / (divider)), " + zero + " + PQ_M1)";
  return "\n#define pq_eotf(c, factor) (pow(abs(max(" + e + " - PQ_C1, " + zero + ") / (PQ_C2 - PQ_C3*" + e +
         ")), " + zero + " + 1.0/PQ_M1) * (factor))\n#define pq_oetf(c, divider) pow((PQ_C1 + PQ_C2*" + o +
         ") / (1.0 + PQ_C3*" + o + "), " + zero + " + PQ_M2)\n";
}

bool isHlsl(ShaderLanguage language) { return language == ShaderLanguage::HLSL; }

// e^x: HLSL as a power, which every HLSL compiler takes.
std::string expOf(ShaderLanguage language, const std::string& x) {
  return isHlsl(language) ? "pow(" + v3("2.718281828") + ", " + x + ")" : "exp(" + x + ")";
}

const char* kOotfGain =
    "max(1.0, 1.2 * pow(1.111, log(PEAK * cb.u_SdrWhite / 1000.0) / log(2.0)))";

// The value of kOotfGain for a peak, for the texts that take it as a uniform.
float hlgSystemGain(float peak, float sdrWhite) {
  // A peak of 0 makes the logarithm minus infinity and the power 0, so the gain is 1.0.
  return static_cast<float>(std::max(1.0, 1.2 * std::pow(1.111, std::log(peak * sdrWhite / 1000.0) / std::log(2.0))));
}

std::string ootfGain(const char* peak) {
  std::string s = kOotfGain;
  s.replace(s.find("PEAK"), 4, peak);
  return s;
}

// Appends code that turns c.rgb into linear light. PQ, HLG and SCRGB are scaled so that 1.0 is SDR
// white, the unit that appendToneMapping and appendDelinearize also use for them.
void appendLinearize(std::string& out, TransferKind kind, ShaderLanguage language) {
  // SCRGB values may exceed 1.0 and must keep their highlights. For the other kinds the clamp
  // keeps the bases of pow non-negative.
  if (kind != TransferKind::SCRGB) out += "\n    // to linear light\n    c.rgb = clamp(c.rgb, 0.0, 1.0);\n";
  switch (kind) {
    case TransferKind::Linear: break;
    case TransferKind::Gamma:
      out += "    c.rgb = pow(c.rgb, " + v3("cb.u_GammaIn") + ");\n";
      break;
    case TransferKind::SRGB:
      // mix with a 0/1 vector picks a side per channel without a branch: from 0.04045 up the power
      // applies, below it the division. Both sides are computed for each pixel.
      out += "    c.rgb = mix(c.rgb / 12.92, pow((c.rgb + " + v3("0.055") + ") / 1.055, " + v3("2.4") +
             "), vec3(lessThanEqual(" + v3("0.04045") + ", c.rgb)));\n";
      break;
    case TransferKind::PQ:
      out += "    c.rgb = pq_eotf(c.rgb, 10000.0/cb.u_SdrWhite);\n";
      break;
    case TransferKind::HLG:
      // The two pieces meet at a signal of 0.5, where both give 1.0, and a signal of 1.0 gives
      // 12.0. Dividing by REF_WHITE_HLG next puts a signal of 0.75, about 3.18, at 1.0.
      out += "    c.rgb = mix(4.0 * c.rgb * c.rgb, " + expOf(language, "(c.rgb - " + v3("HLG_C") + ") / HLG_A") +
             " + " + v3("HLG_B") + ", vec3(lessThanEqual(" + v3("0.5") + ", c.rgb)));\n";
      out += "    c.rgb = c.rgb / REF_WHITE_HLG;\n";
      // appendConversion registers u_hlgGainIn for HLSL only; the other languages compute the gain
      // in the shader text.
      out += "    float hlgGain = " + (isHlsl(language) ? std::string("cb.u_hlgGainIn") : ootfGain("cb.u_sigPeakIn")) +
             ";\n";
      // One factor from the luma scales all three channels, so their ratios stay. With W = 12.0 /
      // REF_WHITE_HLG, full white becomes W * peak * W^(gain - 1) / W^gain = peak, given luma
      // weights that add up to 1.
      out += "    c.rgb = c.rgb * (cb.u_sigPeakIn * pow(abs(dot(LUMA_COEFFS, c.rgb)), hlgGain - 1.0) / "
             "pow(12.0 / REF_WHITE_HLG, hlgGain));\n";
      break;
    case TransferKind::SCRGB:
      out += "\n    // to linear light, unclamped\n    c.rgb = max(c.rgb, " + v3("0.0") + ") * 80.0 / cb.u_SdrWhite;\n";
      break;
    case TransferKind::BFG:
      // The pieces meet at BFG_LOG_CUT, about 0.1339, which both map to 0.005. Codes below BFG_E
      // come out slightly negative, 0.0 as about -0.0112.
      out += "    c.rgb = mix((c.rgb - " + v3("BFG_E") + ") / BFG_D, " +
             expOf(language, "(c.rgb - " + v3("BFG_C") + ") / BFG_A") + " - " + v3("BFG_B") +
             ", vec3(lessThanEqual(" + v3("BFG_LOG_CUT") + ", c.rgb)));\n";
      break;
  }
}

void appendDelinearize(std::string& out, TransferKind kind, ShaderLanguage language) {
  // Linear output keeps negative and large values as they are.
  if (kind == TransferKind::Linear) return;
  // A primaries conversion can leave channels below zero, for which pow and sqrt are undefined.
  out += "\n    // from linear light\n    c.rgb = max(c.rgb, " + v3("0.0") + ");\n";
  switch (kind) {
    case TransferKind::Linear: break;
    case TransferKind::Gamma:
      out += "    c.rgb = pow(c.rgb, " + v3("1.0/cb.u_GammaOut") + ");\n";
      break;
    case TransferKind::SRGB:
      out += "    c.rgb = mix(12.92 * c.rgb, 1.055 * pow(c.rgb, " + v3("1.0/2.4") + ") - " + v3("0.055") +
             ", vec3(lessThanEqual(" + v3("0.0031308") + ", c.rgb)));\n";
      break;
    case TransferKind::PQ:
      out += "    c.rgb = pq_oetf(c.rgb, 10000.0/cb.u_SdrWhite);\n";
      break;
    case TransferKind::HLG:
      // The name differs from hlgGain because HLG on both sides puts the two declarations in the
      // same shader text.
      out += "    float hlgGainOut = " +
             (isHlsl(language) ? std::string("cb.u_hlgGainOut") : ootfGain("cb.u_sigPeakOut")) + ";\n";
      // Undoes the input gain in two steps, and their order matters. Multiplying by W^gain / peak
      // leaves colour * Y^(gain - 1), whose luma is Y^gain; raising that luma to (gain - 1) / gain
      // gives the Y^(gain - 1) to divide by. The bound of 1e-6 keeps black from becoming 0 / 0.
      out += "    c.rgb = c.rgb * (pow(12.0 / REF_WHITE_HLG, hlgGainOut) / cb.u_sigPeakOut);\n";
      out += "    c.rgb = c.rgb / max(1e-6, pow(abs(dot(LUMA_COEFFS, c.rgb)), (hlgGainOut - 1.0) / hlgGainOut));\n";
      out += "    c.rgb = c.rgb * REF_WHITE_HLG;\n";
      // Both sides are evaluated: keep the log argument positive.
      out += "    c.rgb = mix(0.5 * sqrt(c.rgb), HLG_A * log(max(c.rgb - " + v3("HLG_B") + ", " + v3("1e-6") +
             ")) + " + v3("HLG_C") + ", vec3(lessThan(" + v3("1.0") + ", c.rgb)));\n";
      break;
    case TransferKind::SCRGB:
      // The reverse of the SCRGB input scale: with an SDR white of 160, linear 1.0 is written as
      // 2.0.
      out += "    c.rgb = c.rgb * (cb.u_SdrWhite / 80.0);\n";
      break;
    case TransferKind::BFG:
      out += "    c.rgb = mix(c.rgb * BFG_D + " + v3("BFG_E") + ", BFG_A * log(c.rgb + " + v3("BFG_B") + ") + " +
             v3("BFG_C") + ", vec3(lessThanEqual(" + v3("BFG_LIN_CUT") + ", c.rgb)));\n";
      break;
  }
}

// Appends a block that runs the curve on the colour, then rescales the pixel by what happened to
// its largest channel. It expects linear c.rgb, and appendConversion must register u_sigPeakIn and
// u_sigPeakOut. The inner braces keep the local names out of the rest of the shader.
void appendToneMapping(ShaderTexts& t, ToneMapping tm, ShaderLanguage language) {
  const bool macros = isHlsl(language);
  // The macro selects a component by a dot product with a vector that is 1 at index i and 0
  // elsewhere.
  t.functions += macros ? "\n#define tm_pick(v, i) dot(v, vec3(float((i) == 0), float((i) == 1), float((i) == 2)))\n"
                        : "\nfloat tm_pick(vec3 v, int i) {\n    return i == 0 ? v.x : (i == 1 ? v.y : v.z);\n}\n";
  std::string& o = t.rgbProcess;
  o += "\n    // tone mapping\n    {\n";
  // Finds the largest channel. The comparisons are strict, so on a tie the earlier channel stays
  // selected.
  o += "    int sig_idx = 0;\n    float sig_top = c.r;\n";
  o += "    if (c.g > sig_top) { sig_idx = 1; sig_top = c.g; }\n";
  o += "    if (c.b > sig_top) { sig_idx = 2; sig_top = c.b; }\n";
  o += "    float sig_peak = abs(cb.u_sigPeakIn);\n";
  o += "    float sig_avg = " + fixedText(0.25) + ";\n";
  // BT2390 brings in the output peak itself through maxLum, so its result is already in SDR white
  // units. The other curves end relative to the output peak and are multiplied by dst_scale at the
  // end.
  o += std::string("    float dst_scale = ") + (tm == ToneMapping::BT2390 ? "1.0" : "cb.u_sigPeakOut") + ";\n";
  o += "    vec3 sig = min(c.rgb, " + v3("sig_peak") + ");\n";
  o += "    if (dst_scale > 1.0) {\n        sig = sig * (1.0 / dst_scale);\n"
       "        sig_peak = sig_peak * (1.0 / dst_scale);\n    }\n";
  // A black pixel gives 0 / 0 below without the lower bound.
  o += "    float sig_orig = max(tm_pick(sig, sig_idx), 1e-6);\n";
  o += "    float slope = min(" + fixedText(1.0) + ", " + fixedText(0.25) + " / sig_avg);\n";
  o += "    sig = sig * slope;\n    sig_peak = sig_peak * slope;\n";
  switch (tm) {
    case ToneMapping::BT2390:
      // The source peak travels in the fourth component, so one call encodes it with the colour.
      // Dividing by it makes the source range 0 to 1, and maxLum is the output peak on that same
      // scale.
      o += "    vec4 sig_pq = pq_oetf(vec4(sig, sig_peak), 10000.0/cb.u_SdrWhite);\n";
      o += "    float tm_scale = 1.0 / sig_pq.a;\n";
      o += "    sig_pq.rgb = min(sig_pq.rgb * tm_scale, " + v3("1.0") + ");\n";
      o += "    float maxLum = pq_oetf(abs(cb.u_sigPeakOut), 10000.0/cb.u_SdrWhite) * tm_scale;\n";
      // Below the knee ks the signal passes unchanged. A maxLum of 0.8 puts the knee at 0.7; a
      // maxLum of 1.0 puts it at 1.0, where the 1e-3 bound on the next line prevents a division by
      // zero.
      o += "    float ks = 1.5 * maxLum - 0.5;\n";
      o += "    vec3 tb = clamp((sig_pq.rgb - " + v3("ks") + ") / max(1.0 - ks, 1e-3), 0.0, 1.0);\n";
      o += "    vec3 tb2 = tb * tb;\n    vec3 tb3 = tb2 * tb;\n";
      // A cubic from ks at tb = 0 to maxLum at tb = 1. It starts with slope 1 against the input,
      // so it joins the unchanged part without a kink.
      o += "    vec3 pb = (2.0 * tb3 - 3.0 * tb2 + " + v3("1.0") + ") * ks + (tb3 - 2.0 * tb2 + tb) * (1.0 - ks) + "
           "(-2.0 * tb3 + 3.0 * tb2) * maxLum;\n";
      o += "    sig = mix(pb, sig_pq.rgb, vec3(lessThan(sig_pq.rgb, " + v3("ks") + ")));\n";
      o += "    sig = sig * sig_pq.a;\n";
      o += "    sig = pq_eotf(abs(sig), 10000.0/cb.u_SdrWhite);\n";
      break;
    case ToneMapping::Hable:
    {
      // The subtracted 0.066667 is 0.004 / 0.06, the value of the fraction at x = 0, so black
      // stays black. The macro passes "(x)" to protect an argument that is itself an expression.
      auto curve = [](const std::string& x) {
        return "(" + x + " * (" + fixedText(0.15) + " * " + x + " + " + v3(fixedText(0.05)) + ") + " +
               v3(fixedText(0.004)) + ") / (" + x + " * (" + fixedText(0.15) + " * " + x + " + " +
               v3(fixedText(0.5)) + ") + " + v3(fixedText(0.06)) + ") - " + v3(fixedText(0.066667));
      };
      t.functions += macros ? "\n#define hable(x) (" + curve("(x)") + ")\n"
                            : "\nvec3 hable(vec3 x) {\n    return " + curve("x") + ";\n}\n";
    }
      // Dividing by the curve's value at the source peak maps that peak to 1.0.
      o += "    sig = hable(max(sig, " + v3("0.0") + ")) / hable(" + v3("sig_peak") + ").x;\n";
      break;
    case ToneMapping::ACES:
      // A macro cannot hold a scaled copy of v, so it repeats the factor 0.6 where the function
      // scales once.
      if (macros)
        t.functions += "\n#define aces(v) clamp((((v) * 0.6) * (2.51 * ((v) * 0.6) + " + v3("0.03") +
                       ")) / (((v) * 0.6) * (2.43 * ((v) * 0.6) + " + v3("0.59") + ") + " + v3("0.14") +
                       "), 0.0, 1.0)\n";
      else
        t.functions += "\nvec3 aces(vec3 v) {\n    v = v * 0.6;\n    return clamp((v * (2.51 * v + " + v3("0.03") +
                       ")) / (v * (2.43 * v + " + v3("0.59") + ") + " + v3("0.14") + "), 0.0, 1.0);\n}\n";
      o += "    sig = aces(max(sig, " + v3("0.0") + "));\n";
      break;
    default: break;
  }
  o += "    float sig_top_out = tm_pick(sig, sig_idx);\n";
  // Scaling the original colour by one ratio keeps its hue. sig_orig was already divided by
  // dst_scale, so the ratio brings that factor back: with a top channel of 4, dst_scale 2 and a
  // curve result of 0.8, 4 * (0.8 / 2) = 1.6 = 0.8 * 2.
  o += "    vec3 sig_lin = c.rgb * (sig_top_out / sig_orig);\n";
  // Dark pixels stay almost wholly with sig_lin, and bright ones move towards the per-channel
  // result. With dst_scale 1 and sig_top_out 1, coeff is 0.82, then 0.75 * 0.82^1.5, about 0.56.
  // The 1e-6 bound keeps the base of pow positive.
  o += "    float coeff = max(sig_top_out - 0.18 * dst_scale, 1e-6) / max(sig_top_out, 1.0);\n";
  o += "    coeff = " + fixedText(0.75) + " * pow(coeff, " + fixedText(1.5) + ");\n";
  o += "    c.rgb = mix(sig_lin, dst_scale * sig, " + v3("coeff") + ");\n    }\n";
}

}  // namespace

// vec3 serves the pixel colour; BT2390 also needs vec4 for colour plus peak and float for the
// output peak alone.
void appendPqFunctions(std::string& functions) {
  for (const char* t : {"float", "vec3", "vec4"}) appendPqFunction(functions, t);
}

// Adds each stage's text together with the uniforms it reads, so a new use of a cb member needs
// its uniform here too. UniformNode copies the values it is given, so pointers to locals such as
// gainIn are enough.
void appendConversion(ShaderTexts& t, std::vector<UniformNode>& uniforms, const ConversionParams& p) {
  t.header += "\n#define REF_WHITE " + fixedText(203.0) + "\n";
  t.header += "#define REF_WHITE_HLG " + fixedText(3.17955f) + "\n";
  // The second argument equals the number of decimals of the constant, so nothing is rounded away.
  // PQ_C1 = PQ_C3 - PQ_C2 + 1 must hold exactly for a code of 1.0 to decode to full scale.
  t.header += "#define PQ_M1 " + fixedText(0.1593017578125, 13) + "\n";
  t.header += "#define PQ_M2 " + fixedText(78.84375, 5) + "\n";
  t.header += "#define PQ_C1 " + fixedText(0.8359375, 7) + "\n";
  t.header += "#define PQ_C2 " + fixedText(18.8515625, 7) + "\n";
  t.header += "#define PQ_C3 " + fixedText(18.6875, 4) + "\n";
  t.header += "#define HLG_A 0.17883277\n#define HLG_B 0.28466892\n#define HLG_C 0.55991073\n";
  const bool bfg = p.in.kind == TransferKind::BFG || p.out.kind == TransferKind::BFG;
  if (bfg)
    t.header +=
        "#define BFG_A 0.08692876065491224\n#define BFG_B 0.005494072432257808\n"
        "#define BFG_C 0.5300133392291939\n#define BFG_D 8.283605932402494\n"
        "#define BFG_E 0.09246575342465753\n#define BFG_LIN_CUT 0.005\n"
        "#define BFG_LOG_CUT (BFG_D*BFG_LIN_CUT + BFG_E)\n";
  if (isHlsl(p.language))
    t.functions += pqMacros();
  else
    appendPqFunctions(t.functions);
  const bool hlg = p.in.kind == TransferKind::HLG || p.out.kind == TransferKind::HLG;
  // The HLG gain steps read both peaks even when no tone mapping is asked for.
  if (p.toneMapping != ToneMapping::No || hlg) {
    uniforms.emplace_back("u_sigPeakIn", UniformNode::kScalar, UniformNode::Float, &p.peakIn);
    uniforms.emplace_back("u_sigPeakOut", UniformNode::kScalar, UniformNode::Float, &p.peakOut);
  }
  if (hlg && isHlsl(p.language)) {
    // The system gain depends on uniforms only: computed here rather than with a log in every pixel.
    const float gainIn = hlgSystemGain(p.peakIn, p.sdrWhite), gainOut = hlgSystemGain(p.peakOut, p.sdrWhite);
    uniforms.emplace_back("u_hlgGainIn", UniformNode::kScalar, UniformNode::Float, &gainIn);
    uniforms.emplace_back("u_hlgGainOut", UniformNode::kScalar, UniformNode::Float, &gainOut);
  }
  // LUMA_COEFFS weights R, G and B in both HLG gain steps, so HLG on either side needs it.
  if (hlg) {
    float xyz[9];
    abi::MatrixLinearRGB2XYZ(xyz, abi::GetPrimariesData(p.framePrimaries), false);
    t.header += "#define LUMA_COEFFS vec3(" + fixedText(xyz[1]) + ", " + fixedText(xyz[4]) + ", " +
                fixedText(xyz[7]) + ")\n";
  }
  // Without convert, neither end of the chain is emitted; tone mapping and the matrix have their
  // own conditions and then take c.rgb as it arrives.
  if (p.convert) {
    appendLinearize(t.rgbProcess, p.in.kind, p.language);
    if (p.in.kind == TransferKind::Gamma)
      uniforms.emplace_back("u_GammaIn", UniformNode::kScalar, UniformNode::Float, &p.in.gamma);
  }
  if (p.toneMapping != ToneMapping::No) appendToneMapping(t, p.toneMapping, p.language);
  // The matrix mixes channels, which is correct for linear light only, so it stands before the
  // output encoding.
  if (p.primariesDiffer) {
    t.rgbProcess += "\n    c.rgb = mul(cb.u_primMatrix, c.rgb);\n";
    uniforms.emplace_back("u_primMatrix", UniformNode::kMat3, UniformNode::Float, p.primMatrix);
  }
  if (p.convert) {
    appendDelinearize(t.rgbProcess, p.out.kind, p.language);
    if (p.out.kind == TransferKind::Gamma)
      uniforms.emplace_back("u_GammaOut", UniformNode::kScalar, UniformNode::Float, &p.out.gamma);
  }
  uniforms.emplace_back("u_SdrWhite", UniformNode::kScalar, UniformNode::Float, &p.sdrWhite);
}

}  // namespace zel
