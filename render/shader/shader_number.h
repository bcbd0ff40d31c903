// Numbers written into shader text and shader logs. They never follow the process locale: a shader that
// reads "0,5" does not compile, so every number goes through these instead of printf.
//
// Threads: pure functions, any thread.
#pragma once

#include <string>

namespace zel {

// Fixed notation with `precision` digits after '.', like "%.*f" in the "C" locale.
std::string fixedText(double value, int precision = 6);
// Appends the matrix as "mat<R, C>(" newline, one line per row (each value followed by two spaces), ")".
// Column-major input, like every colour matrix here.
void appendMatrixText(std::string& out, const float* m, int rows, int columns);

}  // namespace zel
