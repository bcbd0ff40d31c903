/*
 * Turns text into numbers without throwing, leaving *out untouched on failure, and splits text at
 * a separator.
 */
#include "core/parse_number.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace zel {

bool parseInt32(const std::string& text, int32_t* out) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(begin, &end, 10);
  // Trailing text is accepted, so "12abc" gives 12; "3000000000" fits long long but fails the
  // range check.
  if (end == begin || errno == ERANGE || v < std::numeric_limits<int32_t>::min() ||
      v > std::numeric_limits<int32_t>::max())
    return false;
  *out = static_cast<int32_t>(v);
  return true;
}

bool parseInt64(const std::string& text, int64_t* out, int base) {
  if (base != 0 && (base < 2 || base > 36)) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(begin, &end, base);
  // Here the whole text must be used: "12abc" fails, as does empty text.
  if (end == begin || end != begin + text.size() || errno == ERANGE) return false;
  *out = v;
  return true;
}

bool parseFloat(const std::string& text, float* out) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const float v = std::strtof(begin, &end);
  // errno was cleared first because strtof sets it only on error; "1e50" is out of range and
  // fails.
  if (end == begin || errno == ERANGE) return false;
  *out = v;
  return true;
}

std::vector<std::string> splitAt(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  // The rest is added even when empty: "a,,b," gives "a", "", "b", "", and empty text gives one
  // empty piece.
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace zel
