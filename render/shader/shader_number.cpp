/*
 * Converts floating-point values to fixed-point text through std::to_chars, which ignores the
 * locale, and walks a column-major matrix row by row to print it.
 */
#include "render/shader/shader_number.h"

#include <charconv>
#include <cmath>

namespace zel {

std::string fixedText(double value, int precision) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, precision);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

void appendMatrixText(std::string& out, const float* m, int rows, int columns) {
  out += "mat<" + std::to_string(rows) + ", " + std::to_string(columns) + ">(\n";
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      // Column-major index: row 1, column 2 of a 3x3 matrix is m[1 + 3 * 2] = m[7].
      out += fixedText(m[r + rows * c]);
      out += "  ";
    }
    out += "\n";
  }
  out += ")";
}

}  // namespace zel
