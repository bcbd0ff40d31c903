// The clip of the seek tests and the seek benchmark: 16 s of 1080p H.264 at 25 fps with a key frame
// every 250 frames and B-frames, made once by the ffmpeg tool and kept in the build tree
// (ZEL_TEST_BINARY_DIR/fixtures, else the temporary directory), with the frame and key-frame times
// ffprobe reports for it. Linux (the tools).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/wait_until.h"
#include "tests/ffmpeg/media_demux.h"

namespace ffmpeg::test {

struct SeekClip {
  std::string path;           // empty when the tool failed
  std::vector<double> times;  // presentation times of all frames, ascending
  std::vector<double> keys;   // those of the key frames
  double fps = 25;
  int64_t durationMs = 16000;
};

inline const SeekClip& seekClip() {
  static const SeekClip clip = [] {
    namespace fs = std::filesystem;
    SeekClip c;
    const char* root = std::getenv("ZEL_TEST_BINARY_DIR");
    const fs::path dir = root && *root ? fs::path(root) / "fixtures" : fs::temp_directory_path() / "zel_fixtures";
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::path path = dir / "seek_h264_1080p_gop250.mp4";
    if (!fs::exists(path)) {
      // Made under a name of its own and renamed, so a program running at the same time never opens half a file.
      const fs::path part = dir / ("seek_h264_1080p_gop250." + std::to_string(::getpid()) + ".mp4");
      if (!runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 16 -c:v libx264 "
                      "-preset veryfast -bf 2 -g 250 -keyint_min 250 -sc_threshold 0 -pix_fmt yuv420p '" +
                      part.string() + "'"))
        return c;
      fs::rename(part, path, ec);
      if (ec) return c;
    }
    std::string out;
    if (!runCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags -of csv=p=0 '" +
                        path.string() + "'",
                    &out))
      return c;
    for (size_t at = 0; at < out.size();) {
      size_t end = out.find('\n', at);
      if (end == std::string::npos) end = out.size();
      const std::string line = out.substr(at, end - at);
      at = end + 1;
      const size_t comma = line.find(',');
      if (comma == std::string::npos) continue;
      const double t = std::atof(line.c_str());
      c.times.push_back(t);
      if (line.find('K', comma) != std::string::npos) c.keys.push_back(t);
    }
    std::sort(c.times.begin(), c.times.end());
    std::sort(c.keys.begin(), c.keys.end());
    if (!c.times.empty()) c.path = path.string();
    return c;
  }();
  return clip;
}

// `count` positions (ms) spread at random over the clip, the same for a seed; none without the clip.
inline std::vector<int64_t> randomPositions(const SeekClip& clip, int count, unsigned seed) {
  std::vector<int64_t> positions;
  if (clip.path.empty()) return positions;
  std::mt19937 random(seed);
  std::uniform_int_distribution<int64_t> at(0, clip.durationMs - 300);
  for (int i = 0; i < count; ++i) positions.push_back(at(random));
  return positions;
}

// Decoding a group of pictures of the clip back from its key frame takes many seconds under the sanitizers
// on a loaded machine: waits on a reader of the clip only end a hang, so they are long.
template <typename Pred>
bool waitForClip(Pred pred) {
  return zel::test::waitUntil(pred, std::chrono::seconds(90));
}

}  // namespace ffmpeg::test
