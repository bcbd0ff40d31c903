// The frame setups whose shaders the library carries built in: the writer of the table, its staleness test
// and the drawing comparison all take their cases from here.
#pragma once

#include <cstddef>
#include <set>
#include <vector>

#include "tests/render/shader_cases.h"

namespace zel::test {

inline constexpr size_t kStoredIds = 79;

// The shaders the library carries: the common formats, colour conversions and the alpha layer, the most
// common first. Cases that make one id share one shader (p010le draws as nv12 does); the first of each id is
// stored, up to kStoredIds.
inline std::vector<FrameSetup> blobCases() {
  std::vector<FrameSetup> candidates;
  for (abi::PixelFormat f : {abi::nv12, abi::yuv420p, abi::p010le, abi::yuv420p10le}) {
    candidates.push_back({f, sdr709()});
    candidates.push_back({f, pq2100(1000)});
    candidates.push_back({f, hlg2100()});
    candidates.push_back({f, pq2100(1000), outPq()});
    candidates.push_back({f, hlg2100(), outPq()});
  }
  for (abi::PixelFormat f : {abi::rgba, abi::bgra, abi::gray}) candidates.push_back({f, sdr709(), outSdr()});
  candidates.push_back({abi::rgba, sdr709(), outSdr(), ShaderLanguage::GLSL, true});
  candidates.push_back({abi::nv12, sdr709(), outSdr(), ShaderLanguage::GLSL, true});
  // Then every pairing of these frames and outputs, without and then with the alpha layer.
  const ShaderColor srgb = color(CP::BT709, CT::sRGB, CM::RGB, CR::Full);
  const ShaderColor gamma22 = color(CP::BT709, CT::GAMMA22, CM::BT709, CR::Limited);
  const ShaderColor linear = color(CP::BT709, CT::LINEAR, CM::RGB, CR::Full);
  const ShaderColor outHlg = color(CP::BT2100, CT::HLG, CM::RGB, CR::Full);
  const ShaderColor outScrgb = scrgb();
  const ShaderColor frames[] = {sdr709(), pq2100(1000), hlg2100(), srgb, gamma22, linear, scrgb()};
  const ShaderColor outputs[] = {outSdr(), outPq(), outHlg, outScrgb};
  for (bool alphaLayer : {false, true})
    for (const ShaderColor& out : outputs)
      for (const ShaderColor& frame : frames)
        for (abi::PixelFormat f : {abi::nv12, abi::yuv420p, abi::rgba, abi::rgb0, abi::gray, abi::yuva420p,
                                   abi::yuyv422})
          candidates.push_back({f, frame, out, ShaderLanguage::GLSL, alphaLayer});
  std::vector<FrameSetup> cases;
  std::set<uint64_t> ids;
  for (FrameSetup& c : candidates) {
    c.language = ShaderLanguage::VulkanGLSL;
    ShaderGenerator g;
    setUp(g, c);
    if (ids.insert(g.id()).second) cases.push_back(c);
    if (cases.size() == kStoredIds) break;
  }
  return cases;
}

}  // namespace zel::test
