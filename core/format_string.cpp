/*
 * Formats in two passes, measure then write; an empty result and a formatting error both come back
 * as an empty string.
 */
#include "core/format_string.h"

#include <cstdio>

namespace zel {

std::string formatStringV(const char* format, va_list args) {
  va_list measure;
  // Measuring uses up a va_list, so it works on a copy and leaves args for writing.
  va_copy(measure, args);
  const int n = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

std::string formatString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = formatStringV(format, args);
  va_end(args);
  return out;
}

}  // namespace zel
