// The ffmpeg tool's decoding of a clip's first video stream as the reference for decoded frames: the
// container times (ffprobe) and a hash of each picture's bytes in the rawvideo layout. Linux only; include
// under __has_include(<libavformat/avformat.h>).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/ffmpeg/media_fixture.h"
#include "zel/video_frame.h"

namespace ffmpeg::test {

using zel::abi::VideoFrame;

// The picture bytes of a frame, rows packed, planes in order (the rawvideo layout).
inline uint64_t pictureHash(const VideoFrame& f) {
  uint64_t h = 1469598103934665603ull;
  for (int p = 0; p < f.format().planeCount(); ++p) {
    const auto buf = f.buffer(p);
    if (!buf) return 0;
    const int row = f.format().bytesPerLine(f.width(), p);
    for (int y = 0; y < f.height(p); ++y) h = fnv1a64(buf->constData() + y * buf->stride(), row, h);
  }
  return h;
}

struct Reference {
  std::vector<double> times;
  std::vector<uint64_t> hashes;
};

// The tool's decoding of the first video stream with decoder (empty: its default) in the native format.
inline Reference referenceFrames(const std::string& path, const std::string& decoder, const std::string& pixFmt, int width,
                          int height, const VideoFrame& layoutOf) {
  Reference ref;
  std::string out;
  const std::string dec = decoder.empty() ? "" : "-c:v " + decoder + " ";
  // The container's times; ffprobe decodes with the default decoder of the codec.
  runCommand("ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time -of csv=p=0 '" +
                 path + "'",
             &out);
  for (const std::string& l : lines(out)) ref.times.push_back(std::atof(l.c_str()));
  const std::string raw = path + "." + pixFmt + ".raw";
  runCommand("ffmpeg -nostdin -v error -y " + dec + "-i '" + path + "' -f rawvideo -pix_fmt " + pixFmt + " '" + raw + "'");
  const std::string bytes = readFile(raw);
  size_t frameSize = 0;
  for (int p = 0; p < layoutOf.format().planeCount(); ++p)
    frameSize += static_cast<size_t>(layoutOf.format().bytesPerLine(width, p)) * layoutOf.height(p);
  (void)height;
  for (size_t at = 0; frameSize && at + frameSize <= bytes.size(); at += frameSize)
    ref.hashes.push_back(fnv1a64(reinterpret_cast<const uint8_t*>(bytes.data()) + at, frameSize));
  return ref;
}

}  // namespace ffmpeg::test
