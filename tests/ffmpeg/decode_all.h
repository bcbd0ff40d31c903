// Feeds every packet of a demuxed stream to a video decoder, then the end marker, collecting the frames
// it gives in their order. Linux only (media_demux.h); include under __has_include(<libavformat/avformat.h>).
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "tests/ffmpeg/media_demux.h"
#include "zel/video_decoder.h"

namespace ffmpeg::test {

// *endResult: the decoder's answer to the end marker.
inline std::vector<zel::abi::VideoFrame> decodeAll(zel::abi::VideoDecoder& d, const DemuxedStream& s, int* endResult) {
  std::vector<zel::abi::VideoFrame> frames;
  auto drainOutput = [&] {
    zel::abi::VideoFrame f;
    while (d.take(&f) > 0) frames.push_back(f);
  };
  for (const zel::abi::Packet& p : s.packets) {
    int rc = d.decode(p);
    for (int tries = 0; rc > 0 && rc != INT_MAX && tries < 100; ++tries) {
      drainOutput();
      rc = d.decode(p);
    }
    EXPECT_GE(rc, 0);
    drainOutput();
  }
  *endResult = d.decode(zel::abi::Packet::make(zel::abi::Packet::End));
  drainOutput();
  return frames;
}

}  // namespace ffmpeg::test
