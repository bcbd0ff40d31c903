// An H.264 + AAC clip in MP4 for the Media Foundation decoders' media tests, made at run time with the host's
// ffmpeg tool (under Wine through the runner's host shell): 320x240 testsrc2 at 25 pictures a second with a
// key frame a second (B-frames included), a 440 Hz stereo tone at 48 kHz, and the tool's decodings of both
// streams beside it.
//
// Threads: any test thread; the files lie in the caller's fixture directory.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/host_shell.h"
#include "support/mf_fixtures.h"

namespace zel::test {

struct MFTMediaClip {
  static constexpr int kWidth = 320, kHeight = 240, kFps = 25, kRate = 48000;

  std::string path;
  std::vector<std::vector<uint8_t>> pictures;  // NV12, display order
  std::vector<float> samples;                  // interleaved stereo, priming left out

  // The index of the tool's picture at a time (-1 off the frame grid).
  static int pictureAt(double seconds) {
    const double k = seconds * kFps;
    return std::fabs(k - std::round(k)) < 0.025 ? static_cast<int>(std::lround(k)) : -1;
  }
};

// A clip of `seconds` in dir; false when the tool failed.
inline bool makeMFTMediaClip(const MFFixtureDirectory& dir, int seconds, MFTMediaClip* out) {
  using Clip = MFTMediaClip;
  out->path = dir.file("clip.mp4");
  const std::string raw = dir.file("clip.nv12"), pcm = dir.file("clip.f32");
  const std::string ff = "ffmpeg -nostdin -v error -y ";
  if (hostShell(ff + "-f lavfi -i testsrc2=size=" + std::to_string(Clip::kWidth) + "x" + std::to_string(Clip::kHeight) +
                ":rate=" + std::to_string(Clip::kFps) + " -f lavfi -i sine=frequency=440:sample_rate=" +
                std::to_string(Clip::kRate) + " -t " + std::to_string(seconds) +
                " -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p -c:a aac -ac 2 -b:a 128k '" + out->path + "'") != 0 ||
      hostShell(ff + "-i '" + out->path + "' -map 0:v -f rawvideo -pix_fmt nv12 '" + raw + "'") != 0 ||
      hostShell(ff + "-i '" + out->path + "' -map 0:a -f f32le '" + pcm + "'") != 0)
    return false;
  out->pictures.clear();
  const std::vector<uint8_t> pictures = readBytes(raw);
  const size_t size = static_cast<size_t>(Clip::kWidth) * Clip::kHeight * 3 / 2;
  for (size_t at = 0; at + size <= pictures.size(); at += size)
    out->pictures.emplace_back(pictures.begin() + at, pictures.begin() + at + size);
  const std::vector<uint8_t> bytes = readBytes(pcm);
  out->samples.resize(bytes.size() / sizeof(float));
  std::memcpy(out->samples.data(), bytes.data(), out->samples.size() * sizeof(float));
  return !out->pictures.empty() && !out->samples.empty();
}

}  // namespace zel::test
