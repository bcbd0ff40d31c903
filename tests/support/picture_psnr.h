// The PSNR of the colour channels of two RGBA pictures of the same size (99 for equal pictures).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel::test {

// The PSNR of the colour channels of two pictures of the same pixel count, a of aStep bytes a pixel and b
// of bStep (3 for RGB, 4 for RGBA; 99 for equal pictures).
inline double psnrOfColours(const std::vector<uint8_t>& a, size_t aStep, const std::vector<uint8_t>& b,
                            size_t bStep) {
  double sum = 0;
  const size_t pixels = b.size() / bStep;
  for (size_t i = 0; i < pixels; ++i)
    for (size_t c = 0; c < 3; ++c) {
      const double d = static_cast<double>(a[i * aStep + c]) - static_cast<double>(b[i * bStep + c]);
      sum += d * d;
    }
  const double mse = sum / static_cast<double>(pixels * 3);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

inline double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) { return psnrOfColours(a, 4, b, 4); }

}  // namespace zel::test
