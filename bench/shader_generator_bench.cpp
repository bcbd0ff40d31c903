// build + source time per frame description (median over a table of frames and outputs) and the time of
// one uniform-block write per frame; the anchor is a copy of the same number of bytes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "render/shader/shader_generator.h"

using namespace zel;
using abi::ColorSpace;
using Clock = std::chrono::steady_clock;

namespace {

// Builds one entry of the tables in main. The light level stays 0 unless the caller passes one,
// which here only the PQ frame colour does (1000).
ShaderColor make(ColorSpace::Primary p, ColorSpace::Transfer t, ColorSpace::Matrix m, ColorSpace::Range r,
                 uint32_t maxCll = 0) {
  ShaderColor c;
  c.space = {p, t, m, r};
  c.hdr.contentLight.MaxCLL = maxCll;
  return c;
}

// Takes its vector by value, so sorting leaves the caller's samples in order. The vector must not
// be empty. For an even count the upper of the two middle values is returned: of 144 samples,
// index 72.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  using P = ColorSpace::Primary;
  using T = ColorSpace::Transfer;
  using M = ColorSpace::Matrix;
  using R = ColorSpace::Range;
  // 8 formats, 3 frame colours, 2 output colours and 3 languages make 144 combinations, so each
  // timing vector ends up with 144 samples.
  const abi::PixelFormat formats[] = {abi::nv12,     abi::yuv420p, abi::p010le,        abi::yuv420p10le,
                                      abi::yuva420p, abi::rgba,    abi::bayer_rggb16le, abi::xyz12le};
  const ShaderColor colours[] = {make(P::BT709, T::BT709, M::BT709, R::Limited),
                                 make(P::BT2100, T::PQ, M::BT2020_NCL, R::Limited, 1000),
                                 make(P::BT2100, T::HLG, M::BT2020_NCL, R::Limited)};
  const ShaderColor outputs[] = {make(P::BT709, T::UNSPECIFIED, M::RGB, R::Full),
                                 make(P::BT2100, T::PQ, M::RGB, R::Full)};
  std::vector<double> buildUs;
  std::vector<double> writeUs;
  std::vector<double> anchorUs;
  std::vector<double> adjustUs;
  // Collects something from the timed work and decides the exit code, so that the compiler cannot
  // drop the work as unused.
  size_t sink = 0;
  for (abi::PixelFormat f : formats)
    for (const ShaderColor& c : colours)
      for (const ShaderColor& o : outputs)
        for (ShaderLanguage lang : {ShaderLanguage::GLSL, ShaderLanguage::HLSL, ShaderLanguage::VulkanGLSL}) {
          // A new generator for each combination keeps the state of an earlier build out of this
          // one. The setters run before the clock starts.
          ShaderGenerator g;
          g.setLanguage(lang).setFormat(f).setFrameColor(c).setOutputColor(o);
          const auto t0 = Clock::now();
          g.build();
          sink += g.source().size();
          buildUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
          // Every write below goes into this block, and its size is also the size of the memcpy
          // anchor.
          std::vector<uint8_t> block = g.uniformData(UniformLayout::Std140);
          // One pass is too short for a single clock reading, so 1000 are timed together and the
          // sum is divided by 1000.
          constexpr int kWrites = 1000;
          const auto tw = Clock::now();
          for (int i = 0; i < kWrites; ++i)
            for (const UniformNode& n : g.uniforms()) n.write(block.data());
          writeUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - tw).count() / kWrites);
          const auto t1 = Clock::now();
          for (int i = 0; i < kWrites; ++i) {
            // Odd passes set 0.01 and even passes 0.0, so from the second pass on the value
            // differs from the one before.
            g.setBrightness(i & 1 ? 0.01f : 0.0f);
            // The callback receives a pointer to the first node and a count, so it has to walk the
            // nodes as an array.
            g.updateUniforms([&](const UniformNode* n, int count) {
              for (int k = 0; k < count; ++k) n[k].write(block.data());
              return true;
            });
          }
          adjustUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t1).count() / kWrites);
          std::vector<uint8_t> copy(block.size());
          const auto t2 = Clock::now();
          for (int i = 0; i < kWrites; ++i) {
            std::memcpy(copy.data(), block.data(), block.size());
            // Reading one byte of each copy keeps the memcpy from being optimised away.
            sink += copy[static_cast<size_t>(i) % copy.size()];
          }
          anchorUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t2).count() / kWrites);
        }
  const double b = median(buildUs), w = median(writeUs), a = median(anchorUs);
  std::printf("build+source per frame description: median %.1f us over %zu (goal < 100 us)\n", b, buildUs.size());
  std::printf("uniform-block write per frame (every node): median %.3f us (goal < 1 us)\n", w);
  std::printf("picture adjustment + updateUniforms of the changed node: median %.3f us\n", median(adjustUs));
  std::printf("anchor (memcpy of the block): %.3f us, ratio %.1f\n", a, a > 0 ? w / a : 0.0);
  // The exit code is 0 as long as the sink is not zero.
  return sink == 0;
}
