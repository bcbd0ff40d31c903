// Media fixtures for the Media Foundation decoder tests and benchmark, made at run time with the host's
// ffmpeg tool (under Wine through the runner's host shell): an H.264 Annex B clip split into access
// units with ffmpeg's NV12 frames beside it, and an AAC clip as raw frames with its AudioSpecificConfig
// and ffmpeg's float samples; packets of their bytes.
//
// Threads: any test thread; each call makes its own files in a directory of its own, removed with the
// fixture object.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/mem_buffer.h"
#include "support/host_shell.h"
#include "zel/packet.h"

namespace zel::test {

class MFFixtureDirectory {
 public:
  MFFixtureDirectory() {
    std::error_code error;
    const auto base = std::filesystem::temp_directory_path(error);
    for (int attempt = 0; !error && attempt < 16 && path_.empty(); ++attempt) {
      const auto candidate = base / ("zel-mf-" + std::to_string(std::random_device{}()));
      if (std::filesystem::create_directory(candidate, error)) path_ = candidate.string();
    }
  }
  ~MFFixtureDirectory() {
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }
  MFFixtureDirectory(const MFFixtureDirectory&) = delete;
  MFFixtureDirectory& operator=(const MFFixtureDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A packet of the bytes (an access unit, an AAC frame) at pts.
inline abi::Packet packetOf(const std::vector<uint8_t>& bytes, double pts, bool key) {
  abi::Packet p;
  p.buffer = MemBuffer::create(static_cast<int64_t>(bytes.size()), bytes.data());
  p.pts = pts;
  p.hasKeyFrame = key;
  return p;
}

inline std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct H264Fixture {
  int width = 0, height = 0;
  std::vector<std::vector<uint8_t>> accessUnits;  // decode order, each from its access unit delimiter
  std::vector<std::vector<uint8_t>> nv12Frames;   // ffmpeg's frames, display order
};

// A clip of frames frames of testsrc2 (B-frames included), Annex B with access unit delimiters.
inline bool makeH264Fixture(const MFFixtureDirectory& dir, int width, int height, int frames, H264Fixture* out) {
  const std::string clip = dir.file("clip.h264");
  const std::string raw = dir.file("clip.nv12");
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string ff = "ffmpeg -nostdin -v error -y ";
  if (hostShell(ff + "-f lavfi -i testsrc2=size=" + size + ":rate=25 -frames:v " + std::to_string(frames) +
                " -c:v libx264 -preset veryfast -x264-params aud=1 -pix_fmt yuv420p -f h264 '" + clip + "'") != 0 ||
      hostShell(ff + "-i '" + clip + "' -f rawvideo -pix_fmt nv12 '" + raw + "'") != 0)
    return false;
  const std::vector<uint8_t> stream = readBytes(clip);
  const std::vector<uint8_t> pictures = readBytes(raw);
  out->width = width;
  out->height = height;
  // Split before every access unit delimiter (00 00 00 01 09).
  size_t start = 0;
  for (size_t i = 4; i + 4 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1 && (stream[i + 4] & 0x1F) == 9) {
      out->accessUnits.emplace_back(stream.begin() + start, stream.begin() + i);
      start = i;
    }
  }
  if (start < stream.size()) out->accessUnits.emplace_back(stream.begin() + start, stream.end());
  const size_t frameBytes = static_cast<size_t>(width) * height * 3 / 2;
  for (size_t at = 0; at + frameBytes <= pictures.size(); at += frameBytes)
    out->nv12Frames.emplace_back(pictures.begin() + at, pictures.begin() + at + frameBytes);
  return static_cast<int>(out->accessUnits.size()) == frames && static_cast<int>(out->nv12Frames.size()) == frames;
}

struct AacFixture {
  int sampleRate = 0, channels = 0;
  std::vector<uint8_t> audioSpecificConfig;
  std::vector<std::vector<uint8_t>> frames;  // raw AAC frames (ADTS headers removed)
  std::vector<float> samples;                // ffmpeg's decoding, interleaved
};

// seconds of a sine in AAC-LC at the rate and channel count, read from ADTS.
inline bool makeAacFixture(const MFFixtureDirectory& dir, int sampleRate, int channels, double seconds, AacFixture* out) {
  const std::string clip = dir.file("clip.aac");
  const std::string pcm = dir.file("clip.f32");
  const std::string ff = "ffmpeg -nostdin -v error -y ";
  if (hostShell(ff + "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(sampleRate) + ":duration=" +
                std::to_string(seconds) + " -ac " + std::to_string(channels) + " -c:a aac -b:a 128k -f adts '" + clip +
                "'") != 0 ||
      hostShell(ff + "-i '" + clip + "' -f f32le '" + pcm + "'") != 0)
    return false;
  const std::vector<uint8_t> adts = readBytes(clip);
  int profile = -1, rateIndex = -1, channelConfig = -1;
  for (size_t at = 0; at + 7 <= adts.size();) {
    if (adts[at] != 0xFF || (adts[at + 1] & 0xF0) != 0xF0) return false;
    const bool noCrc = adts[at + 1] & 1;
    profile = adts[at + 2] >> 6;
    rateIndex = adts[at + 2] >> 2 & 0xF;
    channelConfig = (adts[at + 2] & 1) << 2 | adts[at + 3] >> 6;
    const size_t length = (adts[at + 3] & 3) << 11 | adts[at + 4] << 3 | adts[at + 5] >> 5;
    const size_t header = noCrc ? 7 : 9;
    if (length < header || at + length > adts.size()) return false;
    out->frames.emplace_back(adts.begin() + at + header, adts.begin() + at + length);
    at += length;
  }
  if (profile < 0) return false;
  const int objectType = profile + 1;
  out->audioSpecificConfig = {static_cast<uint8_t>(objectType << 3 | rateIndex >> 1),
                              static_cast<uint8_t>((rateIndex & 1) << 7 | channelConfig << 3)};
  out->sampleRate = sampleRate;
  out->channels = channels;
  const std::vector<uint8_t> bytes = readBytes(pcm);
  out->samples.resize(bytes.size() / sizeof(float));
  std::memcpy(out->samples.data(), bytes.data(), out->samples.size() * sizeof(float));
  return !out->frames.empty();
}

}  // namespace zel::test
