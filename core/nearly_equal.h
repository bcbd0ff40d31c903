// The library's float near-equality test: settings such as volume, tempo, speed and aspect ratios count
// as changed only when they differ by more than rounding noise.
#pragma once

#include <cfloat>
#include <cmath>

namespace zel {

// True when |a - b| <= 2 x FLT_EPSILON x |a + b|, or |a - b| < FLT_MIN. An infinity equals only itself
// (the relative test would find it near every number).
inline bool nearlyEqual(float a, float b) {
  if (std::isinf(a) || std::isinf(b)) return a == b;
  const float difference = std::fabs(a - b);
  return difference <= 2.0f * FLT_EPSILON * std::fabs(a + b) || difference < FLT_MIN;
}

}  // namespace zel
