/*
 * Runs ffmpeg and ffprobe as child processes and turns ffprobe's text report into a ProbedStream.
 * probeVideo walks the report line by line, tracking the open section and, after a data or
 * extradata key, the byte vector that the following hex lines fill.
 */
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/child_process.h"
#include "support/media_tool.h"
#include "support/scratch_directory.h"

namespace zel::test {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One line of ffprobe's hex dump, "00000010: 0001 0203 ...  ascii", appended to out; false for a line
// that is not one.
bool appendHexLine(const std::string& line, std::vector<uint8_t>& out) {
  // Eight address digits, a colon and a space put the first byte at column 10.
  if (line.size() < 11 || line[8] != ':' || line[9] != ' ') return false;
  for (size_t i = 0; i < 8; ++i)
    if (hexValue(line[i]) < 0) return false;
  // Eight groups of four digits, each with its space, take 40 columns, so a full line of 16 bytes
  // stops short of the text column.
  const std::string hex = line.substr(10, 40);
  int high = -1;
  for (size_t i = 0; i < hex.size(); ++i) {
    if (hex[i] == ' ') {
      if (i + 1 < hex.size() && hex[i + 1] == ' ') break;  // the text column follows
      continue;
    }
    const int v = hexValue(hex[i]);
    if (v < 0) break;
    if (high < 0) {
      high = v;
    } else {
      // The pair "1f" gives 1 * 16 + 15 = 31.
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return true;
}

}  // namespace

bool mediaToolsAvailable() { return access("/usr/bin/ffmpeg", X_OK) == 0 && access("/usr/bin/ffprobe", X_OK) == 0; }

bool runMediaTool(const std::string& tool, const std::vector<std::string>& args, std::string* output) {
  std::vector<std::string> all{tool, "-hide_banner", "-loglevel", "error"};
  // Lets ffmpeg overwrite an existing output file instead of asking.
  if (tool == "ffmpeg") all.push_back("-y");
  all.insert(all.end(), args.begin(), args.end());
  const ChildResult r = runProcess("/usr/bin/" + tool, all, currentEnvironment());
  if (output) *output = r.output;
  return r.exitCode == 0;
}

std::string fixtureDirectory() {
  static const ScratchDirectory dir("zel-fixtures-");  // the fixtures go with the program
  return dir.path().string();
}

ProbedStream probeVideo(const std::string& path) {
  ProbedStream stream;
  std::string text;
  if (!runMediaTool("ffprobe", {"-select_streams", "v:0", "-show_streams", "-show_packets", "-show_data", path},
                    &text))
    return stream;
  std::istringstream lines(text);
  std::string line;
  enum { None, Stream, Packet } section = None;
  std::vector<uint8_t>* dump = nullptr;
  while (std::getline(lines, line)) {
    // Hex lines are tried first because their text column may contain '=' and would otherwise pass
    // for a field. The first other line ends the dump and is parsed normally.
    if (dump && appendHexLine(line, *dump)) continue;
    // Must be reset before a new packet is added: growing the vector can move the packets and
    // leave this pointer dangling.
    dump = nullptr;
    if (line == "[STREAM]") {
      section = Stream;
    } else if (line == "[PACKET]") {
      section = Packet;
      stream.packets.emplace_back();
    } else if (line.rfind("[/", 0) == 0) {
      section = None;
    } else if (const size_t eq = line.find('='); eq != std::string::npos && section != None) {
      // Splits at the first '=', so a value may contain more of them.
      const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      if (section == Stream) {
        if (key == "extradata") dump = &stream.extradata;
        else stream.fields[key] = value;
      } else if (key == "data") {
        dump = &stream.packets.back().data;
      } else if (key == "pts_time") {
        // A value that is no number, such as "N/A", gives 0.
        stream.packets.back().pts = std::strtod(value.c_str(), nullptr);
      } else if (key == "flags") {
        stream.packets.back().key = !value.empty() && value[0] == 'K';
      }
    }
  }
  return stream;
}

}  // namespace zel::test
