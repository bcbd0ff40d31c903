/*
 * Converts property texts to values and values back to text with free functions that share no
 * state. The number parsers give up at the first piece that fails, so no half-read result reaches
 * the caller. parseBufferRange walks its text with an offset that leadingInt64 advances, while the
 * others hand a whole text or comma-separated pieces to the core helpers.
 */
#include "player/player_values.h"

#include <cerrno>
#include <cstdlib>

#include "core/format_string.h"
#include "core/parse_number.h"

namespace zel {
namespace {

// A leading decimal int64 of text from *at (white space and a sign allowed); moves *at past it.
bool leadingInt64(const std::string& text, size_t* at, int64_t* out) {
  const char* begin = text.c_str() + *at;
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so a stale ERANGE would reject a good
  // number.
  errno = 0;
  const long long v = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE) return false;
  *out = v;
  *at += static_cast<size_t>(end - begin);
  return true;
}

}  // namespace

std::optional<BufferRangeValue> parseBufferRange(const std::string& text) {
  BufferRangeValue value;
  size_t at = 0;
  if (!leadingInt64(text, &at, &value.minMs)) return std::nullopt;
  // "1000+5000-": the first number leaves at on 4, the second on 9, where the "-" sets drop.
  // "1000+" fails for want of a second number.
  if (at < text.size() && text[at] == '+') {
    ++at;
    if (!leadingInt64(text, &at, &value.maxMs)) return std::nullopt;
  }
  value.drop = at < text.size() && text[at] == '-';
  return value;
}

std::optional<std::set<int>> parseTrackSet(const std::string& text) {
  std::set<int> tracks;
  if (text.empty()) return tracks;
  for (const auto& piece : splitAt(text, ',')) {
    int32_t n = 0;
    if (!parseInt32(piece, &n)) return std::nullopt;
    // Duplicates collapse and the order is numeric: "2,1,2" gives {1, 2}.
    tracks.insert(n);
  }
  return tracks;
}

std::optional<int32_t> parseIntValue(const std::string& text) {
  int32_t n = 0;
  return parseInt32(text, &n) ? std::optional<int32_t>(n) : std::nullopt;
}

std::optional<int64_t> parseInt64Value(const std::string& text) {
  int64_t n = 0;
  return parseInt64(text, &n) ? std::optional<int64_t>(n) : std::nullopt;
}

std::optional<float> parseFloatValue(const std::string& text) {
  float f = 0;
  return parseFloat(text, &f) ? std::optional<float>(f) : std::nullopt;
}

std::optional<bool> parseBoolValue(const std::string& text) {
  const auto n = parseIntValue(text);
  // Negative numbers count as true here, unlike in propertySwitchOn.
  return n ? std::optional<bool>(*n != 0) : std::nullopt;
}

std::vector<std::string> parseNameList(const std::string& text) {
  return text.empty() ? std::vector<std::string>() : splitAt(text, ',');
}

std::string panFilterText(const float* matrix, int outputs, int inputs) {
  std::string text = formatString("pan=%dc", outputs);
  if (!matrix) return text;
  for (int i = 0; i < outputs; ++i) {
    text += formatString("|c%d=", i);
    for (int j = 0; j < inputs; ++j) {
      if (j > 0) text += "+";
      // Rows lie one after another: with 2 inputs, output 1 and input 0 read matrix[2]. Widening i
      // first keeps the product out of int arithmetic.
      text += formatString("%f*c%d", static_cast<double>(matrix[static_cast<size_t>(i) * inputs + j]), j);
    }
  }
  return text;
}

std::string joinNames(const std::vector<std::string>& names, const char* separator) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    // Tests the index, not the text, because a first name may be empty and still needs its
    // separator.
    if (i > 0) text += separator;
    text += names[i];
  }
  return text;
}

std::string joinTracks(const std::set<int>& tracks) {
  std::string text;
  for (const int t : tracks) {
    if (!text.empty()) text += ", ";
    text += std::to_string(t);
  }
  return text;
}

}  // namespace zel
