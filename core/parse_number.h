// Parsing of option texts that never throws: they come from applications and files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

// Base-10 integer with stoi rules: leading white space and a sign allowed, parsing stops at the first
// non-digit. False (out unchanged) when the text does not begin with a number or it lies outside int32.
bool parseInt32(const std::string& text, int32_t* out);
// The whole text as an int64: leading white space and a sign allowed, then digits in `base` (2 to 36, or 0
// for C notation: "0x" hex, a leading 0 octal, else decimal) and nothing after them. False (out unchanged)
// for an empty text, anything after the digits, or a number outside int64.
bool parseInt64(const std::string& text, int64_t* out, int base = 10);
// Floating-point number with stof rules; false (out unchanged) when the text is not a float.
bool parseFloat(const std::string& text, float* out);
// The pieces of text between separators, empty ones included ("" gives one empty piece).
std::vector<std::string> splitAt(const std::string& text, char separator);

}  // namespace zel
