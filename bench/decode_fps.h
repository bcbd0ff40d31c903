// Frames per second of one decode of every packet of a demuxed stream, each picture dropped as soon as it
// is taken; for the decode benchmarks. Linux (the tests' demuxer helper).
#pragma once

#include <chrono>
#include <climits>

#include "tests/ffmpeg/media_demux.h"
#include "zel/packet.h"
#include "zel/video_decoder.h"

namespace zel::bench {

// d: opened. frames: the pictures taken.
inline double decodeFps(abi::VideoDecoder& d, const ffmpeg::test::DemuxedStream& s, int* frames) {
  int n = 0;
  abi::VideoFrame f;
  const auto start = std::chrono::steady_clock::now();
  for (const abi::Packet& p : s.packets) {
    int rc = d.decode(p);
    while (rc > 0 && rc != INT_MAX) {
      while (d.take(&f) > 0) ++n;
      rc = d.decode(p);
    }
    while (d.take(&f) > 0) ++n;
  }
  d.decode(abi::Packet::make(abi::Packet::End));
  while (d.take(&f) > 0) ++n;
  f = abi::VideoFrame();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *frames = n;
  return seconds > 0 ? n / seconds : 0;
}

}  // namespace zel::bench
