#include "core/ass_text.h"

#include <cctype>
#include <optional>

namespace zel {
namespace {

std::string stripMarkup(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  bool inBlock = false;
  bool drawing = false;
  size_t blockStart = 0;
  const size_t n = line.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = line[i];
    const char next = i + 1 < n ? line[i + 1] : '\0';
    if (inBlock) {
      if (c == '}') {
        inBlock = false;
      } else if (c == '\\' && next == 'p' && (i + 2 >= n || line[i + 2] != 'o')) {
        // \p<digits>: drawing mode is on for any non-zero digit (\p0 ends it); \pos is not a drawing tag.
        drawing = false;
        i += 2;
        while (i < n && std::isdigit(static_cast<unsigned char>(line[i]))) {
          if (line[i] != '0') drawing = true;
          ++i;
        }
        --i;
      }
      continue;
    }
    if (c == '\\' && (next == 'N' || next == 'n' || next == 'h')) {
      out += next == 'h' ? ' ' : '\n';
      ++i;
    } else if (c == '{') {
      inBlock = true;
      blockStart = i;
    } else if (!drawing) {
      out += c;
    }
  }
  // An unclosed block is text after all.
  if (inBlock) out.append(line.substr(blockStart));
  return out;
}

// Reads the fixed head of a Dialogue line by hand, the way a scanf pattern would match it: a blank in
// the pattern matches any run of white space, a number skips white space first and takes an optional
// sign and at least one digit.
class HeadReader {
public:
  explicit HeadReader(std::string_view s) : s_(s) {}

  bool literal(std::string_view text) {
    for (char c : text) {
      if (std::isspace(static_cast<unsigned char>(c))) {
        skipSpace();
      } else if (pos_ < s_.size() && s_[pos_] == c) {
        ++pos_;
      } else {
        return false;
      }
    }
    return true;
  }
  bool number() {
    skipSpace();
    if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
    const size_t digits = pos_;
    while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    return pos_ > digits;
  }
  // h:mm:ss.cc
  bool time() { return number() && literal(":") && number() && literal(":") && number() && literal(".") && number(); }
  // The rest of the first line; at least one character.
  std::optional<std::string_view> restOfLine() const {
    const std::string_view rest = s_.substr(pos_);
    const std::string_view line = rest.substr(0, rest.find_first_of("\r\n"));
    if (line.empty()) return std::nullopt;
    return line;
  }

private:
  void skipSpace() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  std::string_view s_;
  size_t pos_ = 0;
};

// The fields after the end time ("," Style, Name, MarginL, MarginR, MarginV, Effect, Text) of a Dialogue
// line, with or without the old "Marked=" layer field.
std::optional<std::string_view> dialogueFields(std::string_view s, bool marked) {
  HeadReader reader(s);
  if (!reader.literal("Dialogue: ")) return std::nullopt;
  if (marked && !reader.literal("Marked=")) return std::nullopt;
  if (!reader.number() || !reader.literal(",") || !reader.time() || !reader.literal(",") || !reader.time())
    return std::nullopt;
  return reader.restOfLine();
}

// The Text field of an event as FFmpeg's decoders give it, without the "Dialogue:" head and times:
// "ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text". The numeric fields must be numbers,
// so a plain line that merely has commas is not taken for one.
std::optional<std::string_view> eventText(std::string_view s) {
  const std::string_view line = s.substr(0, s.find_first_of("\r\n"));
  size_t at = 0;
  const auto field = [&](bool numeric) {
    const size_t comma = line.find(',', at);
    if (comma == std::string_view::npos) return false;
    std::string_view value = line.substr(at, comma - at);
    at = comma + 1;
    if (!numeric) return true;
    if (!value.empty() && (value[0] == '-' || value[0] == '+')) value.remove_prefix(1);
    if (value.empty()) return false;
    for (char c : value)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
  };
  // ReadOrder, Layer, Style, Name, MarginL, MarginR, MarginV, Effect.
  for (bool numeric : {true, true, false, false, true, true, true, false})
    if (!field(numeric)) return std::nullopt;
  return line.substr(at);
}

// Everything after the seventh comma of rest (the Text field).
std::string_view textField(std::string_view rest) {
  size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return rest;
  for (int i = 0; i < 6; ++i) {
    size_t next = rest.find(',', comma + 1);
    if (next == std::string_view::npos) {
      // Too few fields: take the text after the style when it is the default one.
      const size_t style = rest.find("Default,");
      if (style == std::string_view::npos) return rest.substr(0, 1) == "," ? rest.substr(1) : rest;
      next = style + 7;
    }
    comma = next;
  }
  return rest.substr(comma + 1);
}

// Where the line break at s[at] ends: CR LF is one break, and so are a lone CR and a lone LF.
size_t breakEnd(std::string_view s, size_t at) {
  return s[at] == '\r' && at + 1 < s.size() && s[at + 1] == '\n' ? at + 2 : at + 1;
}

// Appends lines with each of their line breaks as one '\n'.
void appendWithNewlines(std::string& out, std::string_view lines) {
  for (size_t i = 0; i < lines.size();) {
    if (lines[i] == '\r' || lines[i] == '\n') {
      out += '\n';
      i = breakEnd(lines, i);
    } else {
      out += lines[i++];
    }
  }
}

}  // namespace

std::string assToPlainText(std::string_view line) {
  const std::string s = stripMarkup(line);
  std::optional<std::string_view> rest = dialogueFields(s, true);
  if (!rest) rest = dialogueFields(s, false);
  std::string text;
  if (rest) {
    text = textField(*rest);
  } else if (std::optional<std::string_view> event = eventText(s)) {
    text = *event;
  } else {
    return s;
  }
  const size_t lineBreak = s.find_first_of("\r\n");
  if (lineBreak == std::string::npos) return text;
  const size_t next = breakEnd(s, lineBreak);
  if (next < s.size()) {
    text += '\n';
    appendWithNewlines(text, std::string_view(s).substr(next));
  }
  return text;
}

}  // namespace zel
