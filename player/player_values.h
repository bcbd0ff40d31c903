// The value texts of the player's property keys and the texts the player builds for its controllers.
// Parsing never throws: a text that is not a number of its type gives nullopt, and the caller logs it.
//
// Threads: pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zel {

struct BufferRangeValue {
  int64_t minMs = 0;
  int64_t maxMs = -1;
  bool drop = false;
};

// "min[+max][-]": min is the leading decimal number, max the one after "+" (else -1), drop a "-" right
// after the last number.
std::optional<BufferRangeValue> parseBufferRange(const std::string& text);
// Decimal numbers separated by ","; "" is the empty set.
std::optional<std::set<int>> parseTrackSet(const std::string& text);
// Decimal numbers: int with stoi rules (the leading number), int64 and float of the whole text.
std::optional<int32_t> parseIntValue(const std::string& text);
std::optional<int64_t> parseInt64Value(const std::string& text);
std::optional<float> parseFloatValue(const std::string& text);
// A decimal integer compared with 0.
std::optional<bool> parseBoolValue(const std::string& text);
// Split at every ",", empty items kept; "" is the empty list.
std::vector<std::string> parseNameList(const std::string& text);

// The channel-mix graph of a matrix of outputs rows and inputs columns: "pan=Nc|c0=a*c0+b*c1|...".
std::string panFilterText(const float* matrix, int outputs, int inputs);
// "a, b, c".
std::string joinNames(const std::vector<std::string>& names, const char* separator = ", ");
std::string joinTracks(const std::set<int>& tracks);

}  // namespace zel
