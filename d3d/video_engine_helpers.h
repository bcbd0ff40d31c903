// Pieces the Direct3D video engines share that touch no Direct3D object: whether a frame's colour needs
// another pipeline, whether a host frame's planes hold their rows, the picture effects into the shader
// generator, and the quad's vertices (with or without a point map).
//
// Threads: pure functions on the caller's objects, on the drawing thread.
#pragma once

#include <cstring>
#include <iostream>

#include "core/format_string.h"
#include "render/shader/shader_generator.h"
#include "zel/log.h"
#include "zel/video_frame.h"
#include "zel/video_renderer.h"

namespace zel::d3d {

// The transfer and tone-mapping text depend on the colour space and the static HDR metadata.
inline bool sameShaderColor(const ShaderColor& a, const ShaderColor& b) {
  return a.space == b.space && std::memcmp(&a.hdr.mastering, &b.hdr.mastering, sizeof a.hdr.mastering) == 0 &&
         std::memcmp(&a.hdr.contentLight, &b.hdr.contentLight, sizeof a.hdr.contentLight) == 0;
}

// A plane shorter than stride x rows (an application's frame) would be read past its end by an upload:
// false with a log line.
inline bool planesHoldTheirRows(const abi::VideoFrame& frame) {
  for (int j = 0; j < frame.format().planeCount(); ++j) {
    const auto buffer = frame.buffer(j);
    const size_t rows = static_cast<size_t>(frame.height(j));
    if (!buffer || !buffer->constData() || buffer->size() < buffer->stride() * rows) {
      std::clog << abi::LogLevel::Warning
                << formatString("plane %d of the frame holds less than its rows: frame skipped", j) << std::endl;
      return false;
    }
  }
  return true;
}

// v holds one value for effects 0 to 3 and three for 4 and 5.
inline void applyVideoEffect(ShaderGenerator& generator, abi::VideoEffect effect, const float* v) {
  switch (static_cast<int>(effect)) {
    case 0: generator.setBrightness(v[0]); break;
    case 1: generator.setContrast(v[0]); break;
    case 2: generator.setHue(v[0]); break;
    case 3: generator.setSaturation(v[0]); break;
    case 4: generator.setColorScale(v[0], v[1], v[2]); break;
    case 5: generator.setColorOffset(v[0], v[1], v[2]); break;
    default: break;
  }
}

// Four vertices of (x, y, u, v, alpha u, alpha v) for a triangle strip, planes scaled by (sx, sy) and the
// alpha layer by (ax, ay). A point map (UL, VT, XL, YT, UR, VB, XR, YB: frame points and their viewport
// points, y downwards) places the quad and gives both texture pairs.
inline void quadVertices(float sx, float sy, float ax, float ay, const float* p, float v[24]) {
  const float plain[24] = {-1, -1, 0, sy, 0, ay, -1, 1, 0, 0, 0, 0, 1, -1, sx, sy, ax, ay, 1, 1, sx, 0, ax, 0};
  std::memcpy(v, plain, sizeof plain);
  if (!p) return;
  const float pos[4][2] = {{sx * p[2], sy * p[7]}, {sx * p[2], sy * p[3]}, {sx * p[6], sy * p[7]}, {sx * p[6], sy * p[3]}};
  const float tex[4][2] = {{p[0], p[5]}, {p[0], p[1]}, {p[4], p[5]}, {p[4], p[1]}};
  for (int i = 0; i < 4; ++i) {
    v[i * 6 + 0] = 2 * pos[i][0] - 1;
    v[i * 6 + 1] = 1 - 2 * pos[i][1];
    v[i * 6 + 2] = v[i * 6 + 4] = tex[i][0];
    v[i * 6 + 3] = v[i * 6 + 5] = tex[i][1];
  }
}

}  // namespace zel::d3d
