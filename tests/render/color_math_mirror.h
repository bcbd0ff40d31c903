// A CPU mirror of the colour maths in generated shaders: the per-pixel formulas of the shader text, with
// the matrices and uniform values taken from the generator.
#pragma once

#include <algorithm>
#include <cmath>

#include "render/shader/shader_generator.h"
#include "tests/render/shader_cases.h"

namespace zel::test {

struct V3 {
  double r, g, b;
};

inline V3 applyColorMatrix(const ShaderGenerator& g, double c0, double c1, double c2) {
  const float* m = g.colorMatrix();
  const double in[4] = {c0, c1, c2, 1};
  double out[3];
  for (int r = 0; r < 3; ++r) {
    out[r] = 0;
    for (int c = 0; c < 4; ++c) out[r] += m[r + 4 * c] * in[c];
  }
  return {out[0], out[1], out[2]};
}

constexpr double M1 = 0.1593017578125, M2 = 78.84375, C1 = 0.8359375, C2 = 18.8515625, C3 = 18.6875;

inline double pqEotf(double c, double factor) {
  c = std::pow(std::max(c, 0.0), 1 / M2);
  c = std::max(c - C1, 0.0) / (C2 - C3 * c);
  return std::pow(std::abs(c), 1 / M1) * factor;
}

inline double pqOetf(double c, double divider) {
  c = std::pow(std::abs(c / divider), M1);
  return std::pow((C1 + C2 * c) / (1 + C3 * c), M2);
}

// One component's reshaping: the piece its pivots choose, then that piece's polynomial.
inline double doviReshape(const ShaderGenerator& g, int comp, double s) {
  UniformNode& curves = *uniform(g, "curves");
  UniformNode& pivots = curves[comp].find("pivots_data");
  int piece = 0;
  while (piece < 7 && !(s < pivots[piece].floats()[0])) ++piece;  // the pivots are ascending
  const float* k = curves[comp].find("coeffs_data")[piece].floats();
  return std::clamp(k[0] + k[1] * s + k[2] * s * s, 0.0, 1.0);
}

// The Dolby Vision path with polynomial curves for sample values (0..1, before u_Scale): reshaping, the
// metadata's colour matrix, then LMS to RGB in linear light; PQ-coded RGB.
inline V3 doviReshapedPq(const ShaderGenerator& g, double c0, double c1, double c2) {
  const float* lms = uniform(g, "u_LMS2RGB")->floats();
  const float scale = uniform(g, "u_Scale")->floats()[0];
  const double in[3] = {c0 * scale, c1 * scale, c2 * scale};
  double sig[3];
  for (int i = 0; i < 3; ++i) sig[i] = doviReshape(g, i, std::clamp(in[i], 0.0, 1.0));
  const V3 m = applyColorMatrix(g, sig[0], sig[1], sig[2]);
  const double lin[3] = {pqEotf(std::clamp(m.r, 0.0, 1.0), 1), pqEotf(std::clamp(m.g, 0.0, 1.0), 1),
                         pqEotf(std::clamp(m.b, 0.0, 1.0), 1)};
  double out[3];
  for (int ch = 0; ch < 3; ++ch)
    out[ch] = pqOetf(lms[ch] * lin[0] + lms[ch + 3] * lin[1] + lms[ch + 6] * lin[2], 1);
  return {out[0], out[1], out[2]};
}

inline double pick(const V3& v, int i) { return i == 0 ? v.r : i == 1 ? v.g : v.b; }

// The BT.2390 tone-mapping text, step by step.
inline V3 toneMapBt2390(V3 c, double peakIn, double peakOut, double white) {
  const double f = 10000 / white;
  int idx = 0;
  double top = c.r;
  if (c.g > top) idx = 1, top = c.g;
  if (c.b > top) idx = 2, top = c.b;
  double sigPeak = std::abs(peakIn);
  V3 sig{std::min(c.r, sigPeak), std::min(c.g, sigPeak), std::min(c.b, sigPeak)};
  const double orig = std::max(pick(sig, idx), 1e-6);
  const double peakPq = pqOetf(sigPeak, f);
  const double scale = 1 / peakPq;
  const double maxLum = pqOetf(std::abs(peakOut), f) * scale;
  const double ks = 1.5 * maxLum - 0.5;
  auto curve = [&](double s) {
    const double pq = std::min(pqOetf(s, f) * scale, 1.0);
    const double tb = std::clamp((pq - ks) / std::max(1 - ks, 1e-3), 0.0, 1.0);
    const double tb2 = tb * tb, tb3 = tb2 * tb;
    const double pb = (2 * tb3 - 3 * tb2 + 1) * ks + (tb3 - 2 * tb2 + tb) * (1 - ks) + (-2 * tb3 + 3 * tb2) * maxLum;
    return pqEotf(std::abs((pq < ks ? pq : pb) * peakPq), f);
  };
  sig = {curve(sig.r), curve(sig.g), curve(sig.b)};
  const double out = pick(sig, idx);
  const V3 lin{c.r * out / orig, c.g * out / orig, c.b * out / orig};
  double coeff = std::max(out - 0.18, 1e-6) / std::max(out, 1.0);
  coeff = 0.75 * std::pow(coeff, 1.5);
  auto mix = [&](double a, double b) { return a + (b - a) * coeff; };
  return {mix(lin.r, sig.r), mix(lin.g, sig.g), mix(lin.b, sig.b)};
}

// HLG signal to linear light in SDR-white units (inverse OETF, then the OOTF for a display of `peak`).
inline V3 hlgToLinear(V3 c, double peak, double white, const double luma[3]) {
  const double a = 0.17883277, b = 0.28466892, cc = 0.55991073, ref = 3.17955f;
  auto inv = [&](double e) {
    e = std::clamp(e, 0.0, 1.0);
    return (e >= 0.5 ? std::exp((e - cc) / a) + b : 4 * e * e) / ref;
  };
  c = {inv(c.r), inv(c.g), inv(c.b)};
  const double gain = std::max(1.0, 1.2 * std::pow(1.111, std::log(peak * white / 1000) / std::log(2.0)));
  const double y = std::abs(luma[0] * c.r + luma[1] * c.g + luma[2] * c.b);
  const double k = peak * std::pow(y, gain - 1) / std::pow(12 / ref, gain);
  return {c.r * k, c.g * k, c.b * k};
}

// The BFG (camera log) pair of the shader text, per channel: the log and linear segments meet at the
// cuts. k: the BFG_* defines of the generated header, by the order A, B, C, D, E, LIN_CUT.
struct BfgConstants {
  double a, b, c, d, e, linCut;
  double logCut() const { return d * linCut + e; }
};

inline double bfgToLinear(double v, const BfgConstants& k) {
  return v >= k.logCut() ? std::exp((v - k.c) / k.a) - k.b : (v - k.e) / k.d;
}

inline double linearToBfg(double v, const BfgConstants& k) {
  return v >= k.linCut ? k.a * std::log(v + k.b) + k.c : v * k.d + k.e;
}

}  // namespace zel::test
