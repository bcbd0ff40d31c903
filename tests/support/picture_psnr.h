// The PSNR of the colour channels of two RGBA pictures of the same size (99 for equal pictures).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace zel::test {

inline double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  const size_t pixels = a.size() / 4;
  for (size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < 3; ++c) {
      const double d = static_cast<double>(a[i * 4 + c]) - static_cast<double>(b[i * 4 + c]);
      sum += d * d;
    }
  const double mse = sum / static_cast<double>(pixels * 3);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace zel::test
