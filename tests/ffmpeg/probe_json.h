// Just enough JSON for ffprobe's output: objects, arrays, strings, numbers, true/false/null.
#pragma once

#include <cctype>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace ffmpeg::test {

// Parses JSON text by recursive descent into a tree of nodes. The helpers share one cursor, passed
// by reference: value looks at the first character to choose a kind and calls itself for nested
// values, while string and skip move the cursor on. The kind tells which field holds the payload:
// text, items, members, or number, which booleans also use as 1 or 0.
struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> members;

  // An absent key gives a shared Null node that has no members itself, so a chain such as
  // j["a"]["b"] needs no checks and inserts nothing.
  const Json& operator[](const std::string& key) const {
    static const Json none;
    const auto it = members.find(key);
    return it == members.end() ? none : it->second;
  }
  bool has(const std::string& key) const { return members.count(key) > 0; }
  // Numbers and numeric strings ("2.000000") alike.
  double asNumber() const { return kind == Number ? number : std::strtod(text.c_str(), nullptr); }

  static Json parse(const std::string& s) {
    size_t at = 0;
    return value(s, at);
  }

 private:
  static void skip(const std::string& s, size_t& at) {
    while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
  }
  // Expects the cursor on the opening quote and leaves it past the closing one.
  static std::string string(const std::string& s, size_t& at) {
    std::string out;
    for (++at; at < s.size() && s[at] != '"'; ++at) {
      if (s[at] == '\\' && at + 1 < s.size()) {
        const char c = s[++at];
        if (c == 'u') {
          at += 4;  // ffprobe escapes only control characters this way
          out += '?';
        } else {
          out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        }
      } else {
        out += s[at];
      }
    }
    ++at;
    return out;
  }
  static Json value(const std::string& s, size_t& at) {
    Json j;
    skip(s, at);
    if (at >= s.size()) return j;
    const char c = s[at];
    if (c == '{' || c == '[') {
      const bool object = c == '{';
      j.kind = object ? Object : Array;
      const char close = object ? '}' : ']';
      ++at;
      for (skip(s, at); at < s.size() && s[at] != close; skip(s, at)) {
        if (s[at] == ',') {
          ++at;
          continue;
        }
        if (!object) {
          j.items.push_back(value(s, at));
          continue;
        }
        const std::string key = string(s, at);
        skip(s, at);
        ++at;  // ':'
        j.members[key] = value(s, at);
      }
      ++at;
    } else if (c == '"') {
      j.kind = String;
      j.text = string(s, at);
    } else if (s.compare(at, 4, "true") == 0 || s.compare(at, 5, "false") == 0) {
      j.kind = Bool;
      j.number = s[at] == 't' ? 1 : 0;
      at += s[at] == 't' ? 4 : 5;
    } else if (s.compare(at, 4, "null") == 0) {
      at += 4;
    } else {
      j.kind = Number;
      char* end = nullptr;
      j.number = std::strtod(s.c_str() + at, &end);
      // The end pointer becomes an index again: in "[12,3]" the number at 1 ends at 3, on the
      // comma, where the array loop goes on.
      at = static_cast<size_t>(end - s.c_str());
    }
    return j;
  }
};

}  // namespace ffmpeg::test
