// Media fixtures for the decoder tests, made at test time with the ffmpeg tool. Linux only (real FFmpeg and
// its headers); include under __has_include(<libavformat/avformat.h>).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/ffmpeg/media_demux.h"
#include "tests/ffmpeg/real_ffmpeg.h"
#include "tests/support/scratch_directory.h"

namespace ffmpeg::test {

namespace fs = std::filesystem;

// A directory of fixtures shared by the tests of one process, removed at exit.
inline const fs::path& fixtureDirectory() {
  static const zel::test::ScratchDirectory dir("zel_decoder_fixtures_");
  return dir.path();
}

// The file made by `ffmpeg -v error -y <args> <file>` once per process; empty when the tool failed.
inline std::string makeFixture(const std::string& file, const std::string& args) {
  const fs::path path = fixtureDirectory() / file;
  if (fs::exists(path)) return path.string();
  if (!runCommand("ffmpeg -nostdin -v error -y " + args + " '" + path.string() + "'")) return {};
  return path.string();
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline uint64_t fnv1a64(const uint8_t* data, size_t size, uint64_t h = 1469598103934665603ull) {
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}

}  // namespace ffmpeg::test
