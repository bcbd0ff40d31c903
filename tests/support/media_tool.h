// Media fixtures made at test time with Debian's ffmpeg and ffprobe tools, and ffprobe's reports read
// back: stream fields and packets with their bytes (-show_packets -show_data).
//
// Threads: any test thread. The tools are Linux programs: under Wine mediaToolsAvailable() is false.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zel::test {

bool mediaToolsAvailable();
// Runs "ffmpeg" or "ffprobe" with args; true when it exited with 0. output gets its standard output and
// error.
bool runMediaTool(const std::string& tool, const std::vector<std::string>& args, std::string* output = nullptr);
// A directory for this program's fixtures (created; removed when the program exits).
std::string fixtureDirectory();

struct ProbedPacket {
  double pts = 0;
  bool key = false;
  std::vector<uint8_t> data;
};
struct ProbedStream {
  std::map<std::string, std::string> fields;  // -show_streams key=value
  std::vector<uint8_t> extradata;
  std::vector<ProbedPacket> packets;
};
// The first video stream of a file, with its packets; empty fields when ffprobe fails.
ProbedStream probeVideo(const std::string& path);

}  // namespace zel::test
