// The ffmpeg tool's `-f framemd5` hashes of a clip's decoded frames, and the same hash of our frames (MD5
// of the picture rows packed, planes in order, or of the samples interleaved), to compare decoders frame by
// frame. Linux only (the tools); include under __has_include(<libavformat/avformat.h>).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/ffmpeg/media_fixture.h"
#include "zel/audio_frame.h"
#include "zel/video_frame.h"

namespace ffmpeg::test {

// MD5 (RFC 1321), fed in pieces.
class Md5 {
 public:
  void add(const uint8_t* data, size_t size) {
    length_ += size;
    while (size > 0) {
      const size_t take = std::min(size, sizeof block_ - used_);
      std::memcpy(block_ + used_, data, take);
      used_ += take;
      data += take;
      size -= take;
      if (used_ == sizeof block_) {
        round(block_);
        used_ = 0;
      }
    }
  }
  // The digest as 32 lower-case hex digits; ends the hash.
  std::string hex() {
    const uint64_t bits = length_ * 8;
    const uint8_t one = 0x80, zero = 0;
    add(&one, 1);
    while (used_ != 56) add(&zero, 1);
    uint8_t tail[8];
    for (int i = 0; i < 8; ++i) tail[i] = static_cast<uint8_t>(bits >> (8 * i));
    add(tail, 8);
    std::string out;
    char digit[3];
    for (uint32_t word : state_)
      for (int i = 0; i < 4; ++i) {
        std::snprintf(digit, sizeof digit, "%02x", static_cast<unsigned>((word >> (8 * i)) & 0xFF));
        out += digit;
      }
    return out;
  }

 private:
  static uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }
  void round(const uint8_t* b) {
    static constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                       5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                       4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                       6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    static const std::array<uint32_t, 64> kSine = [] {
      std::array<uint32_t, 64> k{};
      for (int i = 0; i < 64; ++i) k[i] = static_cast<uint32_t>(std::fabs(std::sin(i + 1.0)) * 4294967296.0);
      return k;
    }();
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
      m[i] = b[4 * i] | (b[4 * i + 1] << 8) | (b[4 * i + 2] << 16) | (static_cast<uint32_t>(b[4 * i + 3]) << 24);
    uint32_t a = state_[0], bb = state_[1], c = state_[2], d = state_[3];
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      if (i < 16) {
        f = (bb & c) | (~bb & d);
        g = i;
      } else if (i < 32) {
        f = (d & bb) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = bb ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (bb | ~d);
        g = (7 * i) % 16;
      }
      const uint32_t next = d;
      d = c;
      c = bb;
      bb = bb + rotl(a + f + kSine[i] + m[g], kShift[i]);
      a = next;
    }
    state_[0] += a;
    state_[1] += bb;
    state_[2] += c;
    state_[3] += d;
  }

  uint32_t state_[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  uint8_t block_[64] = {};
  size_t used_ = 0;
  uint64_t length_ = 0;
};

inline std::string md5Of(const zel::abi::VideoFrame& f) {
  Md5 md5;
  for (int p = 0; p < f.format().planeCount(); ++p) {
    const auto buf = f.buffer(p);
    if (!buf) return {};
    const int row = f.format().bytesPerLine(f.width(), p);
    for (int y = 0; y < f.height(p); ++y) md5.add(buf->constData() + y * buf->stride(), row);
  }
  return md5.hex();
}

// Float samples interleaved, as pcm_f32le packs them; empty for other sample formats.
inline std::string md5OfFloatSamples(const zel::abi::AudioFrame& f) {
  const zel::abi::AudioFormat& format = f.format();
  const int channels = format.channels();
  const int samples = f.samplesPerChannel();
  if (format.sampleFormat() != zel::abi::AudioFormat::F32 && format.sampleFormat() != zel::abi::AudioFormat::F32P)
    return {};
  std::vector<float> packed(static_cast<size_t>(channels) * samples);
  if (format.isPlanar()) {
    for (int c = 0; c < channels; ++c) {
      const auto buf = f.buffer(c);
      if (!buf) return {};
      const float* plane = reinterpret_cast<const float*>(buf->constData());
      for (int s = 0; s < samples; ++s) packed[static_cast<size_t>(s) * channels + c] = plane[s];
    }
  } else {
    const auto buf = f.buffer(0);
    if (!buf) return {};
    std::memcpy(packed.data(), buf->constData(), packed.size() * sizeof(float));
  }
  Md5 md5;
  md5.add(reinterpret_cast<const uint8_t*>(packed.data()), packed.size() * sizeof(float));
  return md5.hex();
}

struct FrameMd5 {
  int64_t pts = 0;
  int size = 0;
  std::string hash;
};

// The tool's hashes of stream `stream` ("v:0", "a:0") decoded and written with `output` (e.g. "-c:a
// pcm_f32le"), in the order written, with the time base's denominator (numerator 1 expected); empty when
// the tool failed.
struct FrameMd5List {
  int64_t tbNum = 1, tbDen = 1;
  std::vector<FrameMd5> frames;
  // The frame at a time in seconds (nearest pts); null when none lies within half a tick of it.
  const FrameMd5* at(double seconds) const {
    for (const FrameMd5& f : frames)
      if (std::llabs(f.pts * tbNum * 2 - static_cast<int64_t>(std::llround(seconds * tbDen * 2))) <= tbNum)
        return &f;
    return nullptr;
  }
};

inline FrameMd5List toolFrameMd5(const std::string& path, const std::string& stream, const std::string& output) {
  FrameMd5List list;
  std::string out;
  if (!runCommand("ffmpeg -nostdin -v error -i '" + path + "' -map 0:" + stream + " " + output + " -f framemd5 -",
                  &out))
    return list;
  for (const std::string& line : lines(out)) {
    if (line.rfind("#tb 0:", 0) == 0) {
      std::sscanf(line.c_str(), "#tb 0: %lld/%lld", reinterpret_cast<long long*>(&list.tbNum),
                  reinterpret_cast<long long*>(&list.tbDen));
      continue;
    }
    if (line[0] == '#') continue;
    // stream, dts, pts, duration, size, hash
    long long dts = 0, pts = 0, duration = 0;
    int index = 0, size = 0;
    char hash[64] = {};
    if (std::sscanf(line.c_str(), "%d, %lld, %lld, %lld, %d, %63s", &index, &dts, &pts, &duration, &size, hash) == 6)
      list.frames.push_back({pts, size, hash});
  }
  return list;
}

}  // namespace ffmpeg::test
