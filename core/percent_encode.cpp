/*
 * Rewrites a URL in one pass over its bytes: existing escapes and allowed characters are copied,
 * every other byte becomes an escape.
 */
#include "core/percent_encode.h"

#include <cctype>

namespace zel {
namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool keptAsIs(char c, bool inPath) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '&': case ':': case '=': case '@': case '?': case '#':
      return true;
    case '/':
      return inPath;
    default:
      return false;
  }
}

}  // namespace

std::string percentEncodeUrl(const std::string& url) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  bool inPath = true;  // until the first '?' or '#'
  bool changed = false;
  for (size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    // An escape already present is copied whole, so encoding a result again changes nothing; a
    // stray '%' does not count, and "5% off" becomes "5%25%20off".
    if (c == '%' && i + 2 < url.size() && isHex(url[i + 1]) && isHex(url[i + 2])) {
      out.append(url, i, 3);
      i += 2;
      continue;
    }
    if (keptAsIs(c, inPath)) {
      if (c == '?' || c == '#') inPath = false;
      out.push_back(c);
      continue;
    }
    // The cast keeps the shift off negative values: byte 0xE9 splits into 0xE and 0x9, written as
    // %E9.
    const auto b = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
    changed = true;
  }
  return changed ? out : url;
}

}  // namespace zel
